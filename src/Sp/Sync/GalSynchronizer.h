// The GAL synchroniser of a primary store, counted like the store's synchronizer: it keeps the
// store's "Global Address List" folder equal to the server's GAL. One run at a time works on a
// worker thread "GALSYNC " of its own, over the synchroniser's own connection, under the run lock
// and the profile's cross-process GAL lock (GalSynchronizerImpl, GalSyncLoop.cpp). Runs start from
// the store context, from the per-process requests of the log settings program and the throttle
// retries (both found by the GALSYNCF timer every 10 s) and, in the BES edition, from the periodic
// GALSYNCT timer.
//   GalSynchronizer *gal = new GalSynchronizer(innerStore);   // count 0: the creator takes one
//   gal->AddRef();
//   gal->InitGalSync(params);
//   gal->RequestStartup(FALSE, FALSE, FALSE);
//   gal->RequestShutdown();                                   // stops the worker and waits for it
//   gal->Release();
// A timer callback holds a reference while it runs; when it drops the last one the synchroniser
// is deleted on a thread of its own, never on the timer thread whose queue it deletes.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <memory>

#include "Com/ComRefCounted.h"
#include "IRefCountedObject.h"

namespace Korvex::Mapi {
struct ProfileParams;
}

namespace Korvex::Sync {

class GalSynchronizerImpl;

class GalSynchronizer : public Util::ComRefCounted<Util::IRefCountedObject> {
public:
    // The delays of the timers, the retries and the shutdown wait; tests shorten them.
    struct Timing {
        DWORD deltaFirstMs = 1000;    // the GALSYNCT timer's first call (BES edition)
        DWORD minuteMs = 60000;       // one minute of "GalDeltaSync"
        DWORD pollFirstMs = 30000;    // the GALSYNCF timer
        DWORD pollPeriodMs = 10000;
        DWORD secondMs = 1000;        // one second of a throttle retry's delay
        DWORD shutdownWaitMs = 60000; // how long RequestShutdown waits for the worker
        DWORD promptTimeoutMs = 30000;
    };
    // Applies to synchronisers made afterwards (the retry delays also to runs under way); returns
    // the previous timing.
    static Timing SetTiming(const Timing &timing);
    static Timing GetTiming();
    // Test switch: called at the start of every timer tick, on the timer's thread (null: none).
    using TickHook = void (*)(GalSynchronizer *synchronizer);
    static void SetTickHookForTesting(TickHook hook);

    explicit GalSynchronizer(IMAPIProp *innerStore);

    ULONG STDMETHODCALLTYPE Release() override;

    // The connection, the stop event and the timers.
    void InitGalSync(const Mapi::ProfileParams &params);
    // Starts one run on a new worker thread: true when it started or when Outlook is offline (no
    // run then), false while a run is in progress.
    bool RequestStartup(BOOL full, BOOL manual, BOOL throttleRetry);
    // RequestStartup unless a stop was asked and no run has ended since.
    void SyncGAL(BOOL full, BOOL manual, BOOL throttleRetry);
    // Stops the worker and waits for it (at most a minute); true.
    bool RequestShutdown();
    // Aborts the request in flight on the synchroniser's connection.
    void CloseConnections();
    // Signals the worker's stop event without waiting.
    void StopGalSync();
    // The last worker thread, owned here; null when none was started.
    HANDLE GetGalSyncThreadHandle() const;
    bool IsStopRequested() const;

    // The timers' work, one tick each (tests call them directly).
    void OnGalSyncTimer();
    void OnCheckForceGalSyncTimer();

    GalSynchronizerImpl *GetImpl() const { return m_pImpl.get(); }

protected:
    ~GalSynchronizer() override;

private:
    static DWORD WINAPI GalSyncThreadProc(LPVOID parameter);
    static VOID CALLBACK GalSyncTimerProc(PVOID parameter, BOOLEAN fired);
    static VOID CALLBACK ForceGalSyncTimerProc(PVOID parameter, BOOLEAN fired);
    static DWORD WINAPI DeferredDelete(LPVOID parameter);
    // A reference for a timer callback; false once the count has reached 0.
    bool AddRefIfAlive();
    void RunTimerCallback(void (GalSynchronizer::*tick)());
    void RunWorker();
    // The BES edition's periodic timer (every minutes) and the request-poll timer.
    void CreateTimers(DWORD minutes);
    void DeleteTimers();

    std::unique_ptr<GalSynchronizerImpl> m_pImpl;
    // A queue of null is the process's default one; -1 for queue and timer while there is none.
    HANDLE m_hGalSyncTimerQueue = INVALID_HANDLE_VALUE;
    HANDLE m_hGalSyncTimer = INVALID_HANDLE_VALUE;
    HANDLE m_hForceGalSyncTimerQueue = INVALID_HANDLE_VALUE;
    HANDLE m_hForceGalSyncTimer = INVALID_HANDLE_VALUE;
};

}  // namespace Korvex::Sync
