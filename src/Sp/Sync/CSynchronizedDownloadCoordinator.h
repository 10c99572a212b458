// Hands one item to download on demand from a store's objects to the synchroniser's
// single-message thread: a request event, a done event (both auto-reset, unnamed) and the id of
// the item asked for.
#pragma once

#include <windows.h>

namespace Korvex::Sync {

class CSynchronizedDownloadCoordinator {
public:
    CSynchronizedDownloadCoordinator()
        : m_hRequestEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          m_hDoneEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
    }
    ~CSynchronizedDownloadCoordinator()
    {
        for (HANDLE event : {m_hRequestEvent, m_hDoneEvent}) {
            if (event) {
                CloseHandle(event);
            }
        }
    }
    CSynchronizedDownloadCoordinator(const CSynchronizedDownloadCoordinator &) = delete;
    CSynchronizedDownloadCoordinator &operator=(const CSynchronizedDownloadCoordinator &) = delete;

    HANDLE GetRequestEvent() const { return m_hRequestEvent; }
    HANDLE GetDoneEvent() const { return m_hDoneEvent; }
    LONG GetRequestedItemId() const { return InterlockedCompareExchange(const_cast<volatile LONG *>(&m_lItemId), 0, 0); }
    void SetRequestedItemId(LONG id) { InterlockedExchange(&m_lItemId, id); }

private:
    HANDLE m_hRequestEvent;
    HANDLE m_hDoneEvent;
    volatile LONG m_lItemId = 0;
};

}  // namespace Korvex::Sync
