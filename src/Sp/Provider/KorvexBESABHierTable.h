// The hierarchy table of an address-book container in the BES edition: the agent's search by
// address-book provider id finds the "Global Address List" container. It also serves as the base
// of the contents table wrapper; both log what they are asked and what they return.
//   auto *table = new KorvexBESABHierTable(inner, container->Identity());   // takes over inner
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>

#include "Provider/IMAPITableWrapperImpl.h"

namespace Korvex::Store {

class KorvexBESABHierTable : public Wrappers::IMAPITableWrapperImpl {
public:
    KorvexBESABHierTable(IMAPITable *inner, const std::wstring &identity);
    ~KorvexBESABHierTable() override;

    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) override;
    STDMETHODIMP QueryColumns(ULONG ulFlags, LPSPropTagArray *lpPropTagArray) override;
    STDMETHODIMP FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) override;
    STDMETHODIMP Restrict(LPSRestriction lpRestriction, ULONG ulFlags) override;
    STDMETHODIMP QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet *lppRows) override;

    // AND(PR_AB_PROVIDER_ID = x, <property restriction>), exactly: the agent's provider search.
    static bool IsProviderSearch(const SRestriction *restriction);
};

}  // namespace Korvex::Store
