// The contents table of a contacts address-book container. Every overriding call holds the
// table's lock, including its inner call. Outside the BES edition the rows get the extended
// display type (users, lists, rooms and equipment, told apart by a name suffix that is cut off);
// in the BES edition an e-mail equality search becomes an ambiguous-name search narrowed to the
// exact matches in a view of its own, and the rows get the SMTP address and the directory names.
//   auto *table = new KorvexABContTable(inner, container->Identity());   // takes over inner
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>

#include "Provider/KorvexBESABHierTable.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Store {

class KorvexABContTable : public KorvexBESABHierTable {
public:
    KorvexABContTable(IMAPITable *inner, const std::wstring &identity);
    ~KorvexABContTable() override;

    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) override;
    STDMETHODIMP QueryColumns(ULONG ulFlags, LPSPropTagArray *lpPropTagArray) override;
    STDMETHODIMP GetRowCount(ULONG ulFlags, ULONG *lpulCount) override;
    STDMETHODIMP SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG *lplRowsSought) override;
    STDMETHODIMP SeekRowApprox(ULONG ulNumerator, ULONG ulDenominator) override;
    STDMETHODIMP QueryPosition(ULONG *lpulRow, ULONG *lpulNumerator, ULONG *lpulDenominator) override;
    STDMETHODIMP Restrict(LPSRestriction lpRestriction, ULONG ulFlags) override;
    STDMETHODIMP CreateBookmark(BOOKMARK *lpbkPosition) override;
    STDMETHODIMP FreeBookmark(BOOKMARK bkPosition) override;
    STDMETHODIMP SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) override;
    STDMETHODIMP QuerySortOrder(LPSSortOrderSet *lppSortCriteria) override;
    STDMETHODIMP QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet *lppRows) override;
    STDMETHODIMP Abort() override;
    STDMETHODIMP ExpandRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount, ULONG ulFlags,
                           LPSRowSet *lppRows, ULONG *lpulMoreRows) override;
    STDMETHODIMP CollapseRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulFlags, ULONG *lpulRowCount) override;
    STDMETHODIMP WaitForCompletion(ULONG ulFlags, ULONG ulTimeout, ULONG *lpulTableStatus) override;
    STDMETHODIMP GetCollapseState(ULONG ulFlags, ULONG cbInstanceKey, LPBYTE lpbInstanceKey, ULONG *lpcbCollapseState,
                                  LPBYTE *lppbCollapseState) override;
    STDMETHODIMP SetCollapseState(ULONG ulFlags, ULONG cbCollapseState, LPBYTE pbCollapseState,
                                  BOOKMARK *lpbkLocation) override;

    // The rows of the wrapped table whose e-mail address equals address apart from letter case,
    // with PR_COMPANY_NAME_W as one more column, become the replacement view. The wrapped table's
    // columns are restored on every path.
    HRESULT BuildEmailRestrictedView(const std::wstring &address);
    // Fills the directory columns of the rows in place (see the class comment).
    HRESULT PostProcessRows(SRowSet *rows);

    bool HasView() const { return m_pView != nullptr; }

private:
    void DropView();

    Util::CriticalSection m_csTable;
    IMAPITable *m_pView = nullptr;
};

}  // namespace Korvex::Store
