// The thread that runs delta syncs of a store while its long initial sync still goes on: at least
// once a minute, and at once when the store context wakes it. It ends when the initial sync
// completes (its owner deletes it, which stops the thread) or the synchronizer is aborted.
//   auto *dsdi = new CSyncDSDI(synchronizer, L"initial sync of x", [&] { return DeltaSync() != E_FAIL; });
//   dsdi->StartThread();
//   dsdi->Wake();          // InitiateDeltaSyncDuringInitialSync
//   delete dsdi;           // StopDSDIThread
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "Context/CEvent.h"
#include "Context/CThread.h"
#include "Logging/KorObj.h"

namespace Korvex::Sync {

class Synchronizer;

class CSyncDSDI : public CThread, public Util::KorObj {
public:
    static constexpr DWORD kDeltaSyncIntervalMs = 60000;

    // deltaSync runs one delta sync on the thread (false ends it); the synchronizer is not owned.
    CSyncDSDI(Synchronizer *synchronizer, const wchar_t *text, std::function<bool()> deltaSync);
    // Stops the thread first.
    ~CSyncDSDI() override;

    DWORD ThreadMain() override;

    // True when the thread's loop should end: the stop event (the initial sync is complete) or the
    // abort event; false after the wake event or a minute without either.
    bool WaitForNextDeltaSync(HANDLE abortEvent);
    void Wake() { m_wakeEvent.Set(); }
    HANDLE WakeEvent() const { return m_wakeEvent.Handle(); }
    // How many delta syncs the thread ran.
    LONG DeltaSyncCount() const { return m_lDeltaSyncs; }

private:
    Synchronizer *m_pSynchronizer;
    std::wstring m_text;
    CEvent m_wakeEvent;
    std::function<bool()> m_deltaSync;
    volatile LONG m_lDeltaSyncs = 0;
};

}  // namespace Korvex::Sync
