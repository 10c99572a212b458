// The configuration sheet's advise sink on its display table. A notification is only noted here
// (what it names, and the row's new flags) and the sheet is posted a message; the sheet looks at
// the notes once the call that notified has returned, so an object that notifies from inside its
// own SetProps or Activate is not called again before that.
// - TABLE_ROW_MODIFIED names a row by its index: PR_ROWID, or PR_CONTROL_ID where an advise sink
//   between the table and this one put the row's control id there; any other index names the row
//   by the row's own PR_ROWID.
// - TABLE_RELOAD and TABLE_CHANGED name every row.
#pragma once

#include "common/ComObject.h"

#include <mapidefs.h>
#include <mapiguid.h>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace KvxMapi::Ui {

class SheetAdviseSink final : public KvxPlatform::ComObject<SheetAdviseSink, IMAPIAdviseSink> {
public:
    struct Change {
        bool all = false;
        bool byControlId = false;
        LONG rowId = 0;
        std::vector<BYTE> controlId;
        std::optional<ULONG> flags;  // the row's PR_CONTROL_FLAGS
    };

    static bool Answers(REFIID riid) { return riid == IID_IMAPIAdviseSink; }
    // What a notification names; nothing for one the sheet does not follow.
    static std::optional<Change> Read(const NOTIFICATION &notification);

    explicit SheetAdviseSink(UINT message) : m_message(message) {}

    STDMETHODIMP_(ULONG) OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications) override;

    // The window the message goes to (null: none, notes are dropped); notes taken so far are
    // posted for at once.
    void Attach(HWND sheet);
    std::vector<Change> Take();

private:
    void PostLocked();

    const UINT m_message;
    std::mutex m_lock;
    HWND m_sheet = nullptr;
    bool m_posted = false;
    std::vector<Change> m_changes;
};

}  // namespace KvxMapi::Ui
