// The display table handed to the configuration sheet: a forwarding table wrapper whose Advise puts
// a CAdviseSinkWrapper between the table and the sheet's sink, so that row notifications name the
// row by its control id.
//   auto *table = new CDisplayTableWrapper(displayTable);  // adds a reference
//   table->AddRef();
#pragma once

#include "Provider/IMAPITableWrapperImpl.h"

class CDisplayTableWrapper : public Korvex::Store::Wrappers::IMAPITableWrapperImpl {
public:
    explicit CDisplayTableWrapper(IMAPITable *table);
    ~CDisplayTableWrapper() override;

    // A null sink is refused with E_FAIL.
    STDMETHODIMP Advise(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection) override;
};
