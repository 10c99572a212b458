#include "SheetAdviseSink.h"

#include <mapitags.h>
#include <mapiutil.h>

namespace KvxMapi::Ui {

std::optional<SheetAdviseSink::Change> SheetAdviseSink::Read(const NOTIFICATION &notification)
{
    if (notification.ulEventType != fnevTableModified) {
        return std::nullopt;
    }
    const TABLE_NOTIFICATION &table = notification.info.tab;
    Change change;
    if (table.ulTableEvent == TABLE_RELOAD || table.ulTableEvent == TABLE_CHANGED) {
        change.all = true;
        return change;
    }
    if (table.ulTableEvent != TABLE_ROW_MODIFIED) {
        return std::nullopt;
    }
    const SRow &row = table.row;
    const SPropValue *flags = row.lpProps ? PpropFindProp(row.lpProps, row.cValues, PR_CONTROL_FLAGS) : nullptr;
    if (flags) {
        change.flags = flags->Value.ul;
    }
    if (table.propIndex.ulPropTag == PR_ROWID) {
        change.rowId = table.propIndex.Value.l;
        return change;
    }
    if (table.propIndex.ulPropTag == PR_CONTROL_ID && table.propIndex.Value.bin.lpb) {
        change.byControlId = true;
        const SBinary &id = table.propIndex.Value.bin;
        change.controlId.assign(id.lpb, id.lpb + id.cb);
        return change;
    }
    const SPropValue *rowId = row.lpProps ? PpropFindProp(row.lpProps, row.cValues, PR_ROWID) : nullptr;
    if (!rowId) {
        return std::nullopt;
    }
    change.rowId = rowId->Value.l;
    return change;
}

STDMETHODIMP_(ULONG) SheetAdviseSink::OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications)
{
    try {
        std::lock_guard guard(m_lock);
        for (ULONG i = 0; lpNotifications && i < cNotif; ++i) {
            if (auto change = Read(lpNotifications[i])) {
                m_changes.push_back(std::move(*change));
            }
        }
        PostLocked();
    } catch (...) {
        // a note that cannot be kept is lost; the sink never throws into its table
    }
    return 0;
}

void SheetAdviseSink::PostLocked()
{
    if (m_sheet && !m_posted && !m_changes.empty()) {
        m_posted = PostMessageW(m_sheet, m_message, 0, 0) != FALSE;
    }
}

void SheetAdviseSink::Attach(HWND sheet)
{
    std::lock_guard guard(m_lock);
    m_sheet = sheet;
    m_posted = false;
    if (!sheet) {
        m_changes.clear();
    }
    PostLocked();
}

std::vector<SheetAdviseSink::Change> SheetAdviseSink::Take()
{
    std::lock_guard guard(m_lock);
    m_posted = false;
    return std::exchange(m_changes, {});
}

}  // namespace KvxMapi::Ui
