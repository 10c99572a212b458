// The sync queue: first in first out with duplicates and the request types, the request event,
// removal of one store's requests or of all, and the manager's sync count that follows the queue
// through the two named events an observer watches; no queued sync while the client is offline
// unless forced; the store's timer that the sync thread takes without a queued request.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

#include "ChildProcess.h"
#include "Context/StoreContextManager.h"
#include "Context/SyncQueue.h"
#include "Account/StubCallLog.h"
#include "Environment/ProcessIdentity.h"
#include "KvxOfflineTestSwitch.h"
#include "LogCapture.h"
#include "OutlookHost.h"
#include "ProfileSandbox.h"
#include "RegistrySandbox.h"
#include "Rpc/UserSession.h"
#include "StoreContextFixture.h"
#include "Sync/Synchronizer.h"
#include "TestServer.h"

namespace Korvex::Test {
namespace SyncQueueTestFile {

using namespace StoreContexts;
using Store::SRT_BES_CONFIG_SYNC;
using Store::SRT_BES_CONFIG_SYNC_REQUEST_SERVER_UPDATE;
using Store::SRT_NORMAL;
using Store::SyncQueue;
using Store::SyncQueueRequest;

bool Signalled(HANDLE event)
{
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// The queue takes over the reference it is given.
void AddWithReference(SyncQueue &queue, Store::SyncRequestType type, IStoreContext *context)
{
    if (context) {
        context->AddRef();
    }
    queue.Add(type, context);
}

TEST_F(StoreContextTest, SyncQueueRunsRequestsInArrivalOrderWithDuplicatesAndRemovesByStore)
{
    IStoreContext *first = Setup(m_first, Params(TRUE, L"Ann", L"ann@example.test", 1), L"Work");
    IStoreContext *second = Setup(m_second, Params(FALSE, L"Bob", L"bob@example.test", 2), L"Work");
    ASSERT_TRUE(first && second);
    const LONG firstRefs = first->GetRefCount();
    const LONG secondRefs = second->GetRefCount();
    {
        SyncQueue queue;
        EXPECT_FALSE(Signalled(queue.RequestEvent()));
        AddWithReference(queue, SRT_NORMAL, nullptr);
        EXPECT_FALSE(Signalled(queue.RequestEvent()));

        const SyncQueueRequest added[] = {
            {SRT_NORMAL, first}, {SRT_BES_CONFIG_SYNC, second}, {SRT_NORMAL, first},
            {SRT_BES_CONFIG_SYNC_REQUEST_SERVER_UPDATE, first}, {SRT_NORMAL, second},
        };
        for (const SyncQueueRequest &request : added) {
            AddWithReference(queue, request.type, request.context);
        }
        EXPECT_TRUE(Signalled(queue.RequestEvent()));
        EXPECT_EQ(first->GetRefCount(), firstRefs + 3);
        EXPECT_EQ(queue.Requests().size(), 5u);

        SyncQueueRequest taken{};
        ASSERT_TRUE(queue.TakeFirst(taken));
        EXPECT_EQ(taken.type, SRT_NORMAL);
        EXPECT_EQ(taken.context, first);
        taken.context->Release();

        // Three of the first store's left, two of them normal; the second store's stay in order.
        EXPECT_EQ(queue.DeleteStoreSyncRequests(first), 1);
        EXPECT_EQ(first->GetRefCount(), firstRefs);
        EXPECT_TRUE(Signalled(queue.RequestEvent()));
        std::vector<SyncQueueRequest> left = queue.Requests();
        ASSERT_EQ(left.size(), 2u);
        EXPECT_EQ(left[0].type, SRT_BES_CONFIG_SYNC);
        EXPECT_EQ(left[1].type, SRT_NORMAL);
        EXPECT_EQ(left[1].context, second);
        EXPECT_TRUE(LogHas(L"Deleting old sync request for store: '"));

        EXPECT_EQ(queue.DeleteStoreSyncRequests(second), 1);
        EXPECT_FALSE(Signalled(queue.RequestEvent()));
        EXPECT_FALSE(queue.TakeFirst(taken));
        EXPECT_EQ(second->GetRefCount(), secondRefs);

        AddWithReference(queue, SRT_NORMAL, second);
        AddWithReference(queue, SRT_BES_CONFIG_SYNC, first);
        EXPECT_EQ(queue.DeleteAllSyncRequests(), 1);
        EXPECT_FALSE(Signalled(queue.RequestEvent()));
        EXPECT_TRUE(queue.Requests().empty());
    }
    EXPECT_EQ(first->GetRefCount(), firstRefs);
    EXPECT_EQ(second->GetRefCount(), secondRefs);
    EXPECT_TRUE(LogHas(L"Queueing SyncRequest type 2 for store '"));
    first->Release();
    second->Release();
}

TEST_F(StoreContextTest, QueueSyncWithoutSyncConsumesTheReferenceAndQueuesNothing)
{
    ASSERT_FALSE(Util::IsSyncEnabledForThisProcess());
    IStoreContext *context = Setup(m_first, Params(TRUE, L"Ann", L"ann@example.test", 1), L"Work");
    ASSERT_TRUE(context);
    const LONG refs = context->GetRefCount();
    context->AddRef();
    EXPECT_TRUE(g_StoreContextManager.QueueSync(context, 1));
    EXPECT_EQ(context->GetRefCount(), refs);
    EXPECT_TRUE(g_StoreContextManager.QueuedSyncs().empty());
    context->Release();
}

TEST_F(StoreContextTest, SyncAllTriggersEveryStoreAndClearsTheNonWaitsetFlag)
{
    ASSERT_EQ(Rpc::UserSession::GetInstance(), nullptr);
    IStoreContext *first = Setup(m_first, Params(TRUE, L"Ann", L"ann@example.test", 1), L"Work");
    IStoreContext *second = Setup(m_second, Params(FALSE, L"Bob", L"bob@example.test", 2), L"Work");
    ASSERT_TRUE(first && second);
    const LONG refs[2] = {first->GetRefCount(), second->GetRefCount()};
    g_StoreContextManager.SetNeedNonWaitsetSync(true);
    g_StoreContextManager.SyncAll(0, 0);
    EXPECT_TRUE(LogHas(L"Scheduling sync for store: 1 of 2"));
    EXPECT_TRUE(LogHas(L"Scheduling sync for store: 2 of 2"));
    EXPECT_FALSE(LogHas(L"No token - aborting sync"));
    EXPECT_FALSE(g_StoreContextManager.GetNeedNonWaitsetSync());
    EXPECT_EQ(first->GetRefCount(), refs[0]);
    EXPECT_EQ(second->GetRefCount(), refs[1]);
    first->Release();
    second->Release();
}

TEST_F(StoreContextTest, ConfigurationRequestsRunOnOpenStoresAndLeaveThemNotSyncing)
{
    IStoreContext *context = Setup(m_first, Params(TRUE, L"Ann", L"ann@example.test", 1), L"Work");
    ASSERT_TRUE(context);
    using Process = HRESULT (StoreContextManager::*)(IStoreContext *);
    // The configuration manager asks the context for its synchronizer, which a context of this
    // process has none of: the manager's refusal is the sign that the request reached it.
    const struct {
        Process process;
        const wchar_t *call;
    } cases[] = {
        {&StoreContextManager::ProcessBESConfigSyncRequest, L"BESConfigSyncManager::UploadToServer"},
        {&StoreContextManager::ProcessBESConfigDownloadRequest, L"BESConfigSyncManager::DownloadFromServer"},
    };
    LogCapture log;
    auto reached = [&log](const wchar_t *call) {
        size_t count = 0;
        for (const Util::LogLine &line : log.Lines()) {
            count += line.function.find(call) != std::wstring::npos && line.text == L"Failed to get synchronizer";
        }
        return count;
    };
    for (const auto &c : cases) {
        const size_t before = reached(c.call);
        EXPECT_EQ(S_OK, (g_StoreContextManager.*c.process)(context));
        EXPECT_EQ(before + 1, reached(c.call));
        EXPECT_FALSE(context->IsSyncInProgress());
        EXPECT_EQ(E_FAIL, (g_StoreContextManager.*c.process)(nullptr));
    }
    context->StoreClosed();
    for (const auto &c : cases) {
        const size_t before = reached(c.call);
        EXPECT_EQ(E_FAIL, (g_StoreContextManager.*c.process)(context));
        EXPECT_EQ(before, reached(c.call));
    }
    EXPECT_TRUE(LogHas(L"Not initiating sync as the context is closed"));
    EXPECT_EQ(E_FAIL, g_StoreContextManager.ProcessSyncRequest(nullptr));
    EXPECT_TRUE(LogHas(L"Invalid store pointer"));
    context->Release();
}

// With sync enabled: queued normal syncs hold the complete event reset and the started event set;
// removing them from the queue ends them, so the complete event is set again. BES configuration
// requests leave both as they are; null stores queue nothing.
KVX_CHILD_ROLE(sync_count_follows_queue)
{
    if (!StartSyncEnabledChild()) {
        return 10;
    }
    HANDLE started = OpenEventW(SYNCHRONIZE, FALSE, L"KorvexHarness_SyncStartedEvent");
    HANDLE complete = OpenEventW(SYNCHRONIZE, FALSE, L"KorvexHarness_SyncCompleteEvent");
    int code = 0;
    {
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(std::filesystem::path(args.at(0)) / L"queue.kdb");
        IMsgStore *store = logon.store.Get();
        IStoreContext *context = SetupInChild(logon, Params(TRUE, L"Ann", L"ann@example.test", 1));
        const LONG refs = context->GetRefCount();
        const bool idle = !Signalled(started) && Signalled(complete);
        const bool nullStore = g_StoreContextManager.QueueSync(static_cast<IMsgStore *>(nullptr), 1) ||
                               g_StoreContextManager.InitiateBESConfigSync(nullptr, false);
        const bool config = g_StoreContextManager.InitiateBESConfigSync(store, true);
        const bool configIdle = !Signalled(started) && Signalled(complete);
        const bool queued = g_StoreContextManager.QueueSync(store, 1) && g_StoreContextManager.QueueSync(store, 1);
        const bool busy = Signalled(started) && !Signalled(complete);
        std::vector<Store::SyncQueueRequest> requests = g_StoreContextManager.QueuedSyncs();
        const LONG queuedRefs = context->GetRefCount();
        g_StoreContextManager.DeleteStoreSyncRequests(context);
        const bool done = !Signalled(started) && Signalled(complete);
        if (!started || !complete || !idle) code = 1;
        else if (nullStore || !config || !configIdle) code = 2;
        else if (!queued || !busy) code = 3;
        else if (requests.size() != 3 || requests[0].type != SRT_BES_CONFIG_SYNC_REQUEST_SERVER_UPDATE ||
                 requests[1].type != SRT_NORMAL || requests[2].type != SRT_NORMAL || queuedRefs != refs + 3) code = 4;
        else if (!done || context->GetRefCount() != refs || !g_StoreContextManager.QueuedSyncs().empty()) code = 5;
        // A second round through the removal of every request.
        if (code == 0) {
            g_StoreContextManager.QueueSync(store, 1);
            const bool again = !Signalled(complete);
            g_StoreContextManager.DeleteAllSyncRequests();
            if (!again || !Signalled(complete) || Signalled(started)) code = 6;
        }
        g_StoreContextManager.RemoveStoreContext(store);
        context->Release();
    }
    CloseHandle(started);
    CloseHandle(complete);
    EndSyncEnabledChild();
    return code;
}

TEST_F(StoreContextTest, SyncCountFollowsTheQueueThroughTheNamedEvents)
{
    EXPECT_EQ(0, RunChild("sync_count_follows_queue", {m_dir.Path().wstring()}));
}

// The synchronisers' inner stores in the order their TrySync ran; the sync of one store can be
// held until it is released.
std::mutex g_syncedLock;
std::vector<IMsgStore *> g_synced;
HANDLE g_holdSync = nullptr;     // set: the next sync waits for g_releaseSync
HANDLE g_syncHeld = nullptr;
HANDLE g_releaseSync = nullptr;

void RecordSync(Sync::Synchronizer *synchronizer)
{
    {
        std::lock_guard<std::mutex> guard(g_syncedLock);
        g_synced.push_back(synchronizer->GetInnerStore());
    }
    if (WaitForSingleObject(g_holdSync, 0) == WAIT_OBJECT_0) {
        ResetEvent(g_holdSync);
        SetEvent(g_syncHeld);
        WaitForSingleObject(g_releaseSync, 30000);
    }
}

std::vector<IMsgStore *> Synced()
{
    std::lock_guard<std::mutex> guard(g_syncedLock);
    return g_synced;
}

// With sync enabled: the sync thread starts once; two syncs queued before it wakes both run, in
// order, and the complete event is set after the second; a request removed before it runs is
// never dispatched; the shutdown event, signalled while a sync runs, ends the loop right after
// that sync (a request queued meanwhile stays queued) and is left reset.
KVX_CHILD_ROLE(sync_thread_dispatch)
{
    if (!StartSyncEnabledChild()) {
        return 10;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HANDLE complete = OpenEventW(SYNCHRONIZE, FALSE, L"KorvexHarness_SyncCompleteEvent");
    g_holdSync = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_syncHeld = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_releaseSync = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int code = 0;
    {
        TestServer server;
        LogCapture log;
        KvxPstTest::Logon first = KvxPstTest::Provider::Open(std::filesystem::path(args.at(0)) / L"first.kdb");
        KvxPstTest::Logon second = KvxPstTest::Provider::Open(std::filesystem::path(args.at(0)) / L"second.kdb");
        IStoreContext *contexts[2] = {};
        KvxPstTest::Logon *logons[2] = {&first, &second};
        contexts[0] = SetupInChild(first, Params(TRUE, L"Ann", L"ann@example.test", 1));
        contexts[1] = SetupInChild(second, Params(FALSE, L"Bob", L"bob@example.test", 2));
        if (!Rpc::UserSession::CreateInstance(L"Work", L"ann@example.test", L"secret", server.Host().c_str(),
                                              server.Port(), FALSE, 1, nullptr, false, 0, FALSE)) {
            return 11;
        }
        // The hook stands for the whole run: no stage runs.
        Sync::Synchronizer::SetTrySyncResult(S_OK);
        Sync::Synchronizer::SetTrySyncHook(&RecordSync);
        const bool started = g_StoreContextManager.InitializeStartThreads() &&
                             g_StoreContextManager.GetDoneInitializeStartThreads() &&
                             g_StoreContextManager.InitializeStartThreads();
        g_StoreContextManager.QueueSync(first.store.Get(), 1);
        g_StoreContextManager.QueueSync(second.store.Get(), 1);
        g_StoreContextManager.QueueSync(first.store.Get(), 1);
        g_StoreContextManager.DeleteStoreSyncRequests(contexts[1]);
        const bool waiting = WaitForSingleObject(complete, 0) == WAIT_TIMEOUT;
        const bool done = WaitForSingleObject(complete, 20000) == WAIT_OBJECT_0;
        std::vector<std::wstring> stores;
        for (const Util::LogLine &line : log.Lines()) {
            if (line.text.rfind(L"Store: '", 0) == 0) {
                stores.push_back(line.text);
            }
        }
        const std::vector<IMsgStore *> synced = Synced();
        const size_t returned = log.Count(Util::LogBits::General, L"ProcessSyncRequest returned 0x0");
        const std::wstring firstName = std::wstring(L"Store: '") + contexts[0]->GetStoreDisplayName() + L"'";

        SetEvent(g_holdSync);
        g_StoreContextManager.QueueSync(first.store.Get(), 1);
        const bool held = WaitForSingleObject(g_syncHeld, 20000) == WAIT_OBJECT_0;
        HANDLE shutdown = CreateEventW(nullptr, TRUE, FALSE, L"Korvex_OutlookShutdownInitiated");
        SetEvent(shutdown);
        g_StoreContextManager.QueueSync(second.store.Get(), 1);
        Sleep(100);
        const bool notYet = log.Count(Util::LogBits::General, L"WAIT_OBJECT_0: OL shutdown event signalled") == 0;
        SetEvent(g_releaseSync);
        bool ended = false;
        for (int i = 0; i < 500 && !ended; ++i) {
            Sleep(10);
            ended = log.Count(Util::LogBits::General, L"WAIT_OBJECT_0: OL shutdown event signalled") == 1;
        }
        Sleep(50);
        const bool reset = WaitForSingleObject(shutdown, 0) == WAIT_TIMEOUT;
        CloseHandle(shutdown);
        g_StoreContextManager.StopSyncThread();
        Sync::Synchronizer::SetTrySyncHook(nullptr);
        const std::vector<IMsgStore *> all = Synced();
        const std::vector<Store::SyncQueueRequest> left = g_StoreContextManager.QueuedSyncs();
        if (!started) code = 1;
        else if (!waiting || !done) code = 2;
        else if (stores.size() != 2 || stores[0] != firstName || stores[1] != firstName) code = 3;
        else if (returned != 2 || synced != std::vector<IMsgStore *>{first.store.Get(), first.store.Get()}) code = 4;
        else if (!held || !notYet || !ended || !reset) code = 5;
        else if (all.size() != 3 || left.size() != 1 || left[0].context != contexts[1]) code = 6;
        else if (g_StoreContextManager.GetDoneInitializeStartThreads()) code = 7;
        g_StoreContextManager.DeleteAllSyncRequests();
        for (int i = 0; i < 2; ++i) {
            g_StoreContextManager.RemoveStoreContext(logons[i]->store.Get());
            contexts[i]->Release();
        }
        Rpc::UserSession::ReleaseSharedSessions();
        Rpc::UserSession::SetGlobalProfileName(L"");
    }
    for (HANDLE event : {complete, g_holdSync, g_syncHeld, g_releaseSync}) {
        CloseHandle(event);
    }
    CoUninitialize();
    EndSyncEnabledChild();
    return code;
}

TEST_F(StoreContextTest, SyncThreadRunsQueuedSyncsInOrderAndEndsOnTheShutdownEvent)
{
    EXPECT_EQ(0, RunChild("sync_thread_dispatch", {m_dir.Path().wstring()}));
}

// With sync enabled: of 20 triggers at once exactly one queues a sync; a trigger while the store
// syncs queues nothing and wakes the synchroniser's delta sync once.
KVX_CHILD_ROLE(trigger_sync_race)
{
    if (!StartSyncEnabledChild()) {
        return 10;
    }
    int code = 0;
    {
        KvxPstTest::Logon primary = KvxPstTest::Provider::Open(std::filesystem::path(args.at(0)) / L"primary.kdb");
        KvxPstTest::Logon delegate = KvxPstTest::Provider::Open(std::filesystem::path(args.at(0)) / L"delegate.kdb");
        Rpc::UserSession::SetGlobalProfileName(L"Work");
        Rpc::UserSession::SetSupportObject(L"Work", primary.support);
        IMsgStore *store = delegate.store.Get();
        static IStoreContext *context = nullptr;
        context = SetupInChild(delegate, Params(FALSE, L"Bob", L"bob@example.test", 2));

        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        static HANDLE s_go = go;
        static std::atomic<int> answeredTrue{0};
        std::vector<HANDLE> threads;
        for (int i = 0; i < 20; ++i) {
            threads.push_back(CreateThread(
                nullptr, 0,
                [](LPVOID) WINAPI -> DWORD {
                    WaitForSingleObject(s_go, INFINITE);
                    if (context->TriggerSync(TRUE)) {
                        ++answeredTrue;
                    }
                    return 0;
                },
                nullptr, 0, nullptr));
        }
        SetEvent(go);
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 10000);
        for (HANDLE thread : threads) {
            CloseHandle(thread);
        }
        CloseHandle(go);
        const size_t queued = g_StoreContextManager.QueuedSyncs().size();

        Sync::Synchronizer *synchronizer = context->GetSynchronizer();
        Sleep(600);
        context->SetSyncInProgress(true);
        const LONG woken = Sync::Synchronizer::GetCalls().initiateDeltaSyncDuringInitialSync;
        const bool during = context->TriggerSync(FALSE);
        const LONG wokenAfter = Sync::Synchronizer::GetCalls().initiateDeltaSyncDuringInitialSync;
        context->SetSyncInProgress(false);
        if (queued != 1 || answeredTrue != 1) code = 1;
        else if (!synchronizer) code = 2;
        else if (!during || wokenAfter != woken + 1 || g_StoreContextManager.QueuedSyncs().size() != 1) code = 3;
        if (synchronizer) {
            synchronizer->Release();
        }
        g_StoreContextManager.DeleteStoreSyncRequests(context);
        g_StoreContextManager.RemoveStoreContext(store);
        context->Release();
    }
    EndSyncEnabledChild();
    return code;
}

TEST_F(StoreContextTest, TriggersRacingInsideTheWindowQueueOneSync)
{
    EXPECT_EQ(0, RunChild("trigger_sync_race", {m_dir.Path().wstring()}));
}

// Lines for the summary log that hold the fragment.
size_t SummaryLines(const LogCapture &log, const std::wstring &fragment)
{
    size_t count = 0;
    for (const Util::LogLine &line : log.Lines()) {
        if (line.toSummary && line.text.find(fragment) != std::wstring::npos) {
            ++count;
        }
    }
    return count;
}

constexpr wchar_t kOfflineProfile[] = L"KvxQueueOffline";

// In the client (a host process) with the profile offline: a sync that is not forced is refused,
// gives the context's reference back and queues nothing; a forced one queues; online again, one
// that is not forced queues too.
KVX_CHILD_ROLE(queue_sync_offline)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (!Util::IsSyncEnabledForThisProcess() || MAPIInitialize(nullptr) != S_OK) {
        return 10;
    }
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    int code = 0;
    {
        OutlookHost host;
        host.UseProfile("KvxQueueOffline");
        LogCapture log;
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(std::filesystem::path(args.at(0)) / L"offline.kdb");
        IMsgStore *store = logon.store.Get();
        Mapi::NamedPropsManager::SetNamedProps(store);
        g_StoreContextManager.SetupContextForStore(store, store, kOfflineProfile);
        IStoreContext *context = nullptr;
        g_StoreContextManager.GetContextForStore(store, &context, 0);
        if (!context || !context->InitStoreContext(logon.support, kOfflineProfile,
                                                   Params(FALSE, L"Bob", L"bob@example.test", 2))) {
            return 11;
        }
        const LONG refs = context->GetRefCount();
        auto queue = [&](int force) {
            context->AddRef();
            return g_StoreContextManager.QueueSync(context, force);
        };
        if (host.GoOffline() != S_OK) {
            code = 1;
        } else if (queue(0) || context->GetRefCount() != refs || !g_StoreContextManager.QueuedSyncs().empty() ||
                   log.Count(Util::LogBits::Warning, L"Not syncing because Outlook is OFFLINE") != 1) {
            code = 2;
        } else if (!queue(1) || g_StoreContextManager.QueuedSyncs().size() != 1 || context->GetRefCount() != refs + 1) {
            code = 3;
        } else if (host.GoOnline() != S_OK || !queue(0) || g_StoreContextManager.QueuedSyncs().size() != 2) {
            code = 4;
        }
        g_StoreContextManager.DeleteStoreSyncRequests(context);
        g_StoreContextManager.RemoveStoreContext(store);
        context->Release();
    }
    MAPIUninitialize();
    CoUninitialize();
    return code;
}

TEST_F(StoreContextTest, OfflineClientQueuesOnlyForcedSyncs)
{
    ProfileSandbox profiles;
    RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(KVX_OFFLINE_SWITCH_KEY) + L"\\" + kOfflineProfile).c_str());
    const ProcessResult run =
        RunProgram(BinDir() + L"\\outlook.exe", {L"--child=queue_sync_offline", m_dir.Path().wstring()}, 60000);
    RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(KVX_OFFLINE_SWITCH_KEY) + L"\\" + kOfflineProfile).c_str());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode);
}

// With sync enabled and a delay of 2 s: a local change arms the account's timer, and the sync
// thread runs the store's sync when it fires, without a queued request and without counting it as
// a queued sync. The thread looks at the timers with its log switched off, so only the summary
// log tells of it.
KVX_CHILD_ROLE(timer_sync)
{
    if (!StartSyncEnabledChild()) {
        return 10;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HANDLE complete = OpenEventW(SYNCHRONIZE, FALSE, L"KorvexHarness_SyncCompleteEvent");
    int code = 0;
    {
        TestServer server;
        LogCapture log;
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(std::filesystem::path(args.at(0)) / L"timer.kdb");
        IStoreContext *context = SetupInChild(logon, Params(TRUE, L"Ann", L"ann@example.test", 7));
        if (!context ||
            !Rpc::UserSession::CreateInstance(L"Work", L"ann@example.test", L"secret", server.Host().c_str(),
                                              server.Port(), FALSE, 1, nullptr, false, 0, FALSE)) {
            return 11;
        }
        const LONG before = Sync::Synchronizer::GetCalls().trySync;
        const bool started = g_StoreContextManager.InitializeStartThreads();
        context->ScheduleStoreSync();
        bool synced = false;
        bool queued = false;
        for (int waited = 0; !synced && waited < 20000; waited += 50) {
            Sleep(50);
            queued = queued || !g_StoreContextManager.QueuedSyncs().empty();
            synced = Sync::Synchronizer::GetCalls().trySync == before + 1;
        }
        g_StoreContextManager.StopSyncThread();
        if (!started) code = 1;
        else if (!synced || queued) code = 2;
        else if (SummaryLines(log, L"'ann@example.test' was signaled to sync due to local change") != 1) code = 3;
        else if (!complete || WaitForSingleObject(complete, 0) != WAIT_OBJECT_0) code = 4;
        g_StoreContextManager.RemoveStoreContext(logon.store.Get());
        context->Release();
        Rpc::UserSession::ReleaseSharedSessions();
        Rpc::UserSession::SetGlobalProfileName(L"");
    }
    if (complete) {
        CloseHandle(complete);
    }
    CoUninitialize();
    EndSyncEnabledChild();
    return code;
}

// This process holds the same account's timer open: the child's sync took it, so it is not
// signalled here any more.
TEST_F(StoreContextTest, StoreTimerSyncsOnceAcrossTheProcessesOfTheAccount)
{
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"PreSyncDelaySecsAfterLocalChange", 2);
    IStoreContext *context = Setup(m_first, Params(TRUE, L"Ann", L"ann@example.test", 7), L"Work");
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(0, RunChild("timer_sync", {m_dir.Path().wstring()}));
    EXPECT_FALSE(context->IsStoreSyncScheduled());
    RegistrySandbox::Clean();
    context->Release();
}

}  // namespace SyncQueueTestFile
}  // namespace Korvex::Test
