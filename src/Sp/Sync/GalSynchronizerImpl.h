// What a GAL synchroniser works with: the inner store, its own connection, the profile, the stop
// event, the run lock and the cross-process GAL lock, the start flags of the next run and the
// throttle-retry schedule (GalSynchronizerImpl.cpp); and one run, GALSyncLoop, with its reset,
// deletion pass and answer checks (GalSyncLoop.cpp). The flags that runs share across the
// synchronisers of a process live beside the loop.
//   impl.GALSyncLoop();   // on the worker thread, holding the run lock and the GAL lock
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <memory>
#include <string>
#include <unordered_set>

#include "Mapi/ProfileParams.h"
#include "ScopedInterface.h"
#include "Threading/CriticalSection.h"
#include "Threading/CrossProcessLock.h"

namespace Korvex::Rpc {
class KorvexConnection;
class Request;
}  // namespace Korvex::Rpc
namespace Korvex::Store {
class IStoreContext;
}
namespace Korvex::Util {
class ProgressTask;
}
namespace Korvex::Sync::SaxHandlers {
class GalSyncSAXHandler;
}

namespace Korvex::Sync {

class GalSynchronizer;

// The GAL folder's token and initial-sync flag, the store's id-map state (0 server ids, 1 upgrade
// begun, 2 unique ids); each logs its failure.
std::wstring GetSyncToken(IMAPIFolder *gal);
HRESULT SetSyncToken(IMAPIFolder *gal, const std::wstring &token);
bool IsGALInitialSynced(IMAPIFolder *gal);
HRESULT SetGALIsInitialSynced(IMAPIFolder *gal);
short GetGalIdState(IMsgStore *store);
HRESULT SetGalIdState(IMsgStore *store, short state);

class GalSynchronizerImpl {
public:
    // Retry delays by the count of throttled runs, in seconds.
    static constexpr int kRetryDelays[] = {30, 30, 60, 120, 480, 960};
    static constexpr DWORD kLockLevel = 3000;
    static constexpr ULONG kContactBatch = 100;
    static constexpr ULONG kMemberPage = 100;
    static constexpr ULONG kDeleteBatch = 100;
    static constexpr ULONG kTableBatch = 500;
    static constexpr unsigned kMaxMemberPages = 1000;

    // The flags of the process's runs.
    struct ProcessFlags {
        bool upgradePromptShown;
        bool throttledFullPending;
        bool resyncRecommendationShown;
        bool userRequestedResync;
    };
    struct ThrottleState {
        unsigned count;
        bool scheduled;
        DWORD due;
        bool full;
        bool prompted;
    };

    // idText: the synchroniser's object text, for the log and the connection's owner text.
    GalSynchronizerImpl(IMAPIProp *store, const std::wstring &idText);
    ~GalSynchronizerImpl();
    GalSynchronizerImpl(const GalSynchronizerImpl &) = delete;
    GalSynchronizerImpl &operator=(const GalSynchronizerImpl &) = delete;

    // ---- The schedule of throttle retries, under the throttle lock.
    void ScheduleThrottleRetry(int seconds, bool full, bool prompted);
    void ClearScheduleThrottleRetry();
    // The retry is due: its full flag and true (the schedule is cleared); else false.
    bool IsThrottleRetryDue(bool &full);
    // An automatic retry by the delay table, or the user's choice once the count reached the cap.
    void HandleThrottledSync(bool full);
    ThrottleState GetThrottleState();

    // This process's own request value: the GALSYNCF timer then starts a manual run.
    void RequestResync(bool full);
    bool IsStopRequested() const;
    // Sets the completion event when some other program made it.
    void SignalGalSyncCompleted();
    void ReportOutOfService();
    // Asks the account's message service to compact the local store file.
    HRESULT CompactKDB();

    // ---- One run (GalSyncLoop.cpp).
    void GALSyncLoop();
    HRESULT EmptyGAL(IMAPIFolder *gal);
    bool PrepGALContactsForGalReset(IMAPIFolder *gal);
    HRESULT DeleteEntries(IMAPIFolder *gal, ENTRYLIST *entries);
    void HandleGALSyncError(HRESULT parseResult, int &certificateFlag);
    void HandleFullResyncRecommended();
    void SetGalSyncInProgress(bool inProgress);

    Util::ScopedInterface<Store::IStoreContext> FindContext() const;
    Rpc::KorvexConnection *GetConnection() const { return m_pConnection; }
    HANDLE GetStopEvent() const { return m_hStopEvent; }
    bool IsFullRun() const { return m_bSyncEntireGAL; }
    // Whether the last worker thread has not ended yet (it may not hold the run lock yet).
    bool IsWorkerRunning() const { return m_hThread && WaitForSingleObject(m_hThread, 0) == WAIT_TIMEOUT; }

    // Test switches: the process's flags, and the cap on the member pages of one list.
    static ProcessFlags GetProcessFlags();
    static void ResetProcessFlags();
    static void SetMaxMemberPagesForTesting(unsigned pages);
    // Called with the number of each row the deletion pass looks at, before it looks (null: none).
    using RowHook = void (*)(ULONG row);
    static void SetDeletionRowHookForTesting(RowHook hook);
    // The executable's file name, as the request values carry it.
    static std::wstring ExecutableName();

private:
    friend class GalSynchronizer;
    struct Run;

    // Names the GAL lock from the profile; false when it cannot be made.
    bool NameGalLock(const std::wstring &profile);
    // The connection of the parameters (none without a server).
    void MakeConnection();
    void FailProgress(const wchar_t *messageKey);
    void RunLoop(Run &run);
    void UpgradeIdMap(Run &run, Store::IStoreContext &context, IMAPIFolder *gal);
    // Sends the request and parses its answer into the handler as it arrives.
    void Exchange(Run &run, std::unique_ptr<Rpc::Request> request, LONG state);
    void FillDistributionLists(Run &run);
    void DeletionPass(Run &run, Store::IStoreContext &context, IMAPIFolder *gal);
    void Complete(Run &run, IMAPIFolder *gal);
    // The common part of the run's exception handlers.
    void EndFailedRun(Run &run, bool failProgress, const wchar_t *messageKey);

    IMsgStore *m_pStore = nullptr;
    Rpc::KorvexConnection *m_pConnection = nullptr;
    Mapi::ProfileParams m_profileParams;
    HANDLE m_hThread = nullptr;
    HANDLE m_hStopEvent = nullptr;
    Util::CriticalSection m_csRun;
    bool m_bSyncEntireGAL = false;
    bool m_bManual = false;
    bool m_bThrottleRetry = false;
    Util::CrossProcessLock m_cplGalSyncLock;
    bool m_bGalLockReady = false;
    std::wstring m_profileName;
    Util::ProgressTask *m_pProgressTask = nullptr;
    // The handler of the run under way, for the answer checks.
    SaxHandlers::GalSyncSAXHandler *m_pRunHandler = nullptr;
    Util::CriticalSection m_csThrottle;
    unsigned m_uThrottleCount = 0;
    bool m_bRetryScheduled = false;
    DWORD m_dwRetryDue = 0;
    bool m_bRetryFull = false;
    bool m_bRetryPrompted = false;
    std::wstring m_idText;
};

}  // namespace Korvex::Sync
