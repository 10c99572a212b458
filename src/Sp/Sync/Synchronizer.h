// The sync engine of one store, counted like a store context. Only the operations the store
// provider and the contexts call so far exist; each call is counted in Synchronizer::Calls so that
// tests see what the callers did, and test switches choose the answers.
//   Synchronizer *sync = new Synchronizer(innerStore);   // count 0: the creator takes a reference
//   sync->AddRef();
//   sync->AddUser();
//   HRESULT hr = sync->TrySync();
//   sync->RequestShutdown();   // the last user sets the abort event
//   sync->Release();
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "Com/ComRefCounted.h"
#include "IRefCountedObject.h"
#include "Threading/CriticalSection.h"
#include "Threading/CrossProcessLock.h"

namespace Korvex::Mapi {
struct ProfileParams;
}

namespace Korvex::Sync {

class Synchronizer : public Util::ComRefCounted<Util::IRefCountedObject> {
public:
    // What the callers did, over all synchronisers of the process.
    struct Calls {
        LONG alive;
        LONG initSynchronizer;
        LONG addUser;
        LONG requestShutdown;
        LONG abortSync;
        LONG trySync;
        LONG initiateDeltaSyncDuringInitialSync;
        LONG closeConnections;
        LONG setReloadAccountInfo;
        LONG initialSyncDelegateHierarchy;
        LONG createSpecialFolders;
    };
    static Calls GetCalls();
    static void ResetCalls();
    // Test switches: the answers of TrySync and InitialSyncDelegateHierarchy (S_OK by default).
    static void SetTrySyncResult(HRESULT hr);
    static void SetInitialSyncDelegateHierarchyResult(HRESULT hr);
    // Test switch: called at the start of every RequestShutdown (null: none), on the caller's thread.
    using ShutdownHook = void (*)(Synchronizer *synchronizer);
    static void SetRequestShutdownHook(ShutdownHook hook);
    // Test switch: called at the start of every TrySync (null: none), on the caller's thread; it may
    // hold the sync or throw.
    using TrySyncHook = void (*)(Synchronizer *synchronizer);
    static void SetTrySyncHook(TrySyncHook hook);

    explicit Synchronizer(IMsgStore *innerStore);

    BOOL InitSynchronizer(const Mapi::ProfileParams &params);
    void AddUser();
    // One user less; the last one aborts the sync.
    void RequestShutdown();
    void AbortSync();
    bool IsAbortRequested();
    // One sync attempt of the store, under the store's cross-process sync lock.
    HRESULT TrySync();
    void InitiateDeltaSyncDuringInitialSync();
    void CloseConnections();
    void SetReloadAccountInfo(bool reload);
    bool ShouldReloadAccountInfo();
    // The folder hierarchy of a delegate store from the server.
    HRESULT InitialSyncDelegateHierarchy();
    // Creates the special folders the store lacks.
    void CreateSpecialFolders(IMsgStore *store);

    LONG GetUserCount();
    HANDLE GetAbortEvent() const { return m_hAbortEvent; }
    IMsgStore *GetInnerStore() const { return m_pInnerStore; }

protected:
    ~Synchronizer() override;

private:
    IMsgStore *m_pInnerStore;
    Util::CriticalSection m_csSynchronizer;
    Util::CrossProcessLock m_cplSyncLock;
    LONG m_lUserCount = 0;
    HANDLE m_hAbortEvent = nullptr;
    volatile LONG m_lReloadAccountInfo = 0;
};

}  // namespace Korvex::Sync
