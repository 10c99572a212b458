// A display table handed to the sheet the way a configuration library hands it: a wrapper that
// forwards every call to the table, counts Advise and Unadvise, and puts a sink between the
// table and the sheet's that names a modified row by its PR_CONTROL_ID instead of its PR_ROWID.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapiguid.h>
#include <mapiutil.h>

#include "common/ComObject.h"
#include "common/ComPtr.h"

namespace KvxMapiUiTest {

using KvxPlatform::ComPtr;

class ControlIdSink final : public KvxPlatform::ComObject<ControlIdSink, IMAPIAdviseSink> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIAdviseSink; }
    explicit ControlIdSink(IMAPIAdviseSink *inner) : m_inner(ComPtr<IMAPIAdviseSink>::Share(inner)) {}

    STDMETHODIMP_(ULONG) OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications) override
    {
        if (cNotif == 1 && lpNotifications->ulEventType == fnevTableModified &&
            lpNotifications->info.tab.ulTableEvent == TABLE_ROW_MODIFIED &&
            lpNotifications->info.tab.propIndex.ulPropTag == PR_ROWID) {
            const SRow &row = lpNotifications->info.tab.row;
            if (const SPropValue *id = PpropFindProp(row.lpProps, row.cValues, PR_CONTROL_ID)) {
                lpNotifications->info.tab.propIndex = *id;
            }
        }
        return m_inner->OnNotify(cNotif, lpNotifications);
    }

private:
    ComPtr<IMAPIAdviseSink> m_inner;
};

class TableWrapper final : public KvxPlatform::ComObject<TableWrapper, IMAPITable> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPITable; }
    explicit TableWrapper(IMAPITable *inner) : m_inner(ComPtr<IMAPITable>::Share(inner)) {}

    int advised = 0;
    int unadvised = 0;

    STDMETHODIMP GetLastError(HRESULT a, ULONG b, LPMAPIERROR *c) override { return m_inner->GetLastError(a, b, c); }
    STDMETHODIMP Advise(ULONG mask, LPMAPIADVISESINK sink, ULONG *connection) override
    {
        ++advised;
        ComPtr<IMAPIAdviseSink> wrapped(new ControlIdSink(sink));
        return m_inner->Advise(mask, wrapped.Get(), connection);
    }
    STDMETHODIMP Unadvise(ULONG connection) override
    {
        ++unadvised;
        return m_inner->Unadvise(connection);
    }
    STDMETHODIMP GetStatus(ULONG *a, ULONG *b) override { return m_inner->GetStatus(a, b); }
    STDMETHODIMP SetColumns(LPSPropTagArray a, ULONG b) override { return m_inner->SetColumns(a, b); }
    STDMETHODIMP QueryColumns(ULONG a, LPSPropTagArray *b) override { return m_inner->QueryColumns(a, b); }
    STDMETHODIMP GetRowCount(ULONG a, ULONG *b) override { return m_inner->GetRowCount(a, b); }
    STDMETHODIMP SeekRow(BOOKMARK a, LONG b, LONG *c) override { return m_inner->SeekRow(a, b, c); }
    STDMETHODIMP SeekRowApprox(ULONG a, ULONG b) override { return m_inner->SeekRowApprox(a, b); }
    STDMETHODIMP QueryPosition(ULONG *a, ULONG *b, ULONG *c) override { return m_inner->QueryPosition(a, b, c); }
    STDMETHODIMP FindRow(LPSRestriction a, BOOKMARK b, ULONG c) override { return m_inner->FindRow(a, b, c); }
    STDMETHODIMP Restrict(LPSRestriction a, ULONG b) override { return m_inner->Restrict(a, b); }
    STDMETHODIMP CreateBookmark(BOOKMARK *a) override { return m_inner->CreateBookmark(a); }
    STDMETHODIMP FreeBookmark(BOOKMARK a) override { return m_inner->FreeBookmark(a); }
    STDMETHODIMP SortTable(LPSSortOrderSet a, ULONG b) override { return m_inner->SortTable(a, b); }
    STDMETHODIMP QuerySortOrder(LPSSortOrderSet *a) override { return m_inner->QuerySortOrder(a); }
    STDMETHODIMP QueryRows(LONG a, ULONG b, LPSRowSet *c) override { return m_inner->QueryRows(a, b, c); }
    STDMETHODIMP Abort() override { return m_inner->Abort(); }
    STDMETHODIMP ExpandRow(ULONG a, LPBYTE b, ULONG c, ULONG d, LPSRowSet *e, ULONG *f) override
    {
        return m_inner->ExpandRow(a, b, c, d, e, f);
    }
    STDMETHODIMP CollapseRow(ULONG a, LPBYTE b, ULONG c, ULONG *d) override { return m_inner->CollapseRow(a, b, c, d); }
    STDMETHODIMP WaitForCompletion(ULONG a, ULONG b, ULONG *c) override { return m_inner->WaitForCompletion(a, b, c); }
    STDMETHODIMP GetCollapseState(ULONG a, ULONG b, LPBYTE c, ULONG *d, LPBYTE *e) override
    {
        return m_inner->GetCollapseState(a, b, c, d, e);
    }
    STDMETHODIMP SetCollapseState(ULONG a, ULONG b, LPBYTE c, BOOKMARK *d) override
    {
        return m_inner->SetCollapseState(a, b, c, d);
    }

private:
    ComPtr<IMAPITable> m_inner;
};

}  // namespace KvxMapiUiTest
