// One sync of one store on the calling thread: when it is not started, the session's permission to
// connect while Outlook is offline for the sync's duration only (exceptions included), the
// synchroniser made when it is missing, the stop request, the chats folder check and the
// completion event; a sync that throws on the sync thread, and the stop of a sync thread whose
// sync is stuck in a server call; the sync of all stores with and without a token.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "ChildProcess.h"
#include "Context/StoreContextManager.h"
#include "IdMap/IdMapper.h"
#include "LogCapture.h"
#include "Logging/KVXLogging.h"
#include "Mapi/FolderCreation.h"
#include "Rpc/Connection.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/UserSession.h"
#include "ScriptedUi.h"
#include "StoreContextFixture.h"
#include "Sync/Synchronizer.h"
#include "TestServer.h"

namespace Korvex::Test {
namespace SyncStoreTestFile {

using namespace StoreContexts;
using Rpc::UserSession;

constexpr ULONG kAttrHidden = PROP_TAG(PT_BOOLEAN, 0x10F4);

// The process session's permission to connect while Outlook is offline, as its connection holds it.
bool OfflineConnectAllowed()
{
    UserSession *session = UserSession::GetInstance();
    return session && session->GetCurrentConnect() && session->GetCurrentConnect()->GetAllowConnectEvenWhenOLOffline();
}

// The account of the sessions the cases make; a case with chat signs in to an account the test
// server was given.
std::wstring g_account = L"ann@example.test";
constexpr wchar_t kPassword[] = L"secret";

UserSession *NewSession(const TestServer &server, int connectionless)
{
    return UserSession::CreateInstance(L"Work", g_account.c_str(), kPassword, server.Host().c_str(), server.Port(),
                                       FALSE, 1, nullptr, false, 0, connectionless);
}

// A new account of the test server with the password of the cases and these attributes (a JSON
// object); empty when the server did not take it.
std::wstring SeedAccount(const std::string &prefix, const std::string &attrs)
{
    const std::string name = prefix + "-" + std::to_string(GetCurrentProcessId()) + "@example.test";
    const TestServer::Reply seeded = TestServer().Control(
        L"POST", L"/seed",
        "{\"accounts\": [{\"name\": \"" + name + "\", \"password\": \"secret\", \"attrs\": " + attrs + "}]}");
    return seeded.status == 200 ? std::wstring(name.begin(), name.end()) : std::wstring();
}

void EndSessions()
{
    UserSession::ReleaseSharedSessions();
    UserSession::SetGlobalProfileName(L"");
}

// What the synchroniser's TrySync saw of the sync that called it.
struct SeenBySync {
    bool offlineAllowed = false;
    bool syncing = false;
    bool namedSyncMain = false;
};
IStoreContext *g_syncing = nullptr;
SeenBySync g_seen;
bool g_chat = false;
bool g_throwInSync = false;

void SeeTheSync(Sync::Synchronizer *)
{
    g_seen = {OfflineConnectAllowed(), g_syncing && g_syncing->IsSyncInProgress(),
              g_logger.IsThreadName(L"SYNCMAIN") != 0};
    if (g_throwInSync) {
        throw std::runtime_error("sync failed");
    }
}

LONG TrySyncs() { return Sync::Synchronizer::GetCalls().trySync; }

// The steps of the child, in order; the first failing one is its exit code.
enum Step {
    kNoSession = 1, kEmptyMask, kSynced, kThrown, kLockFreeAfterThrow, kStopped, kRemade, kChatsMissing, kChatsHidden,
    kChatsOnce, kTakenDown, kClosed
};

#define KVX_STEP(step, condition)                                     \
    if (!(condition)) {                                               \
        std::fprintf(stderr, "step %d failed: %s\n", step, #condition); \
        return step;                                                  \
    }

// In a child with sync enabled and COM initialised: a delegate store's context and a session on
// the test server for the steps, all let go afterwards; the steps' code is the child's exit code.
using SessionSteps = int (*)(IStoreContext *context, IMsgStore *store, const LogCapture &log);

int WithSyncingStore(const std::vector<std::wstring> &args, const wchar_t *file, SessionSteps steps)
{
    if (!StartSyncEnabledChild()) {
        return 100;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int code = 101;
    {
        TestServer server;
        LogCapture log;
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(std::filesystem::path(args.at(0)) / file);
        IStoreContext *context = SetupInChild(logon, Params(FALSE, L"Bob", L"bob@example.test", 2));
        if (context && NewSession(server, FALSE)) {
            code = steps(context, logon.store.Get(), log);
        }
        g_StoreContextManager.DeleteStoreSyncRequests(context);
        g_StoreContextManager.RemoveStoreContext(logon.store.Get());
        if (context) {
            context->Release();
        }
        EndSessions();
    }
    CoUninitialize();
    EndSyncEnabledChild();
    return code;
}

int SyncSteps(IStoreContext *context, IMsgStore *store, const LogCapture &log)
{
    // Without a session no sync starts.
    const LONG before = TrySyncs();
    EndSessions();
    KVX_STEP(kNoSession, context->SyncStoreSynchronous() == S_FALSE && TrySyncs() == before);
    UserSession *session = NewSession(TestServer(), FALSE);
    KVX_STEP(kNoSession, session && UserSession::GetInstance() == session);
    if (g_chat) {
        // Signed in, the session knows the account's features.
        KVX_STEP(kNoSession, session->AuthToken() && session->GetFeatureIMEnabled());
    }
    context->SetSyncMsgTypes(0, FALSE);
    KVX_STEP(kEmptyMask, context->SyncStoreSynchronous() == S_FALSE && TrySyncs() == before &&
                             !OfflineConnectAllowed() &&
                             log.Count(Util::LogBits::General, L"Not initiating sync because the SyncMsgTypes mask is empty") == 1);

    context->SetSyncMsgTypes(0x1F, FALSE);
    context->NotifyOnSyncDone(true);
    KVX_STEP(kSynced, context->SyncStoreSynchronous() == S_OK && TrySyncs() == before + 1);
    KVX_STEP(kSynced, g_seen.offlineAllowed && g_seen.syncing && g_seen.namedSyncMain);
    KVX_STEP(kSynced, !OfflineConnectAllowed() && !context->IsSyncInProgress());
    KVX_STEP(kSynced, WaitForSingleObject(context->GetSyncCompletedEvent(), 0) == WAIT_OBJECT_0);
    context->NotifyOnSyncDone(false);

    g_throwInSync = true;
    bool threw = false;
    try {
        context->SyncStoreSynchronous();
    } catch (const std::runtime_error &) {
        threw = true;
    }
    g_throwInSync = false;
    KVX_STEP(kThrown, threw && g_seen.offlineAllowed && !OfflineConnectAllowed() && !context->IsSyncInProgress());
    // The store's sync lock went with the exception: another thread syncs at once.
    HANDLE other = CreateThread(
        nullptr, 0, [](LPVOID syncing) WINAPI -> DWORD {
            return static_cast<DWORD>(static_cast<IStoreContext *>(syncing)->SyncStoreSynchronous());
        },
        context, 0, nullptr);
    DWORD otherResult = 1;
    KVX_STEP(kLockFreeAfterThrow, other && WaitForSingleObject(other, 10000) == WAIT_OBJECT_0 &&
                                      GetExitCodeThread(other, &otherResult) && otherResult == S_OK);
    CloseHandle(other);

    // The last user's stop request: no sync is started any more.
    const LONG running = TrySyncs();
    Sync::Synchronizer *synchronizer = context->GetSynchronizer();
    KVX_STEP(kStopped, synchronizer != nullptr);
    synchronizer->RequestShutdown();
    synchronizer->Release();
    KVX_STEP(kStopped, context->SyncStoreSynchronous() == Rpc::E_SYNC_ABORTED && TrySyncs() == running &&
                           !OfflineConnectAllowed() &&
                           log.Count(Util::LogBits::General, L"because shutdown has been requested") == 1);

    // Once stopped and let go, the next sync makes a synchroniser of its own.
    context->StopSynchronizing();
    KVX_STEP(kRemade, context->GetSynchronizer() == nullptr);
    const Sync::Synchronizer::Calls made = Sync::Synchronizer::GetCalls();
    KVX_STEP(kRemade, context->SyncStoreSynchronous() == S_OK);
    const Sync::Synchronizer::Calls after = Sync::Synchronizer::GetCalls();
    KVX_STEP(kRemade, after.initSynchronizer == made.initSynchronizer + 1 && after.addUser == made.addUser + 1 &&
                          after.trySync == made.trySync + 1);

    // Every sync that ran to its end looked for the chats folder and did not find it.
    const size_t looked = log.Count(Util::LogBits::General, L"Checking CHATS...");
    KVX_STEP(kChatsMissing, looked == 3 && log.Count(Util::LogBits::General, L"...CHATS not found") == looked);
    ComPtr<IMAPIFolder> chats = Pst::NewFolder(Pst::Ipm(store).Get(), L"Chats");
    KVX_STEP(kChatsHidden, chats && Mapi::AddKorvexFolderId(chats.Get(), 14) == S_OK);
    context->GetIdMapper()->Put(14, chats.Get(), 1);
    KVX_STEP(kChatsHidden, context->SyncStoreSynchronous() == S_OK);
    const wchar_t *hiding = g_chat ? L"Setting hidden attribute on Chats folder to FALSE"
                                   : L"Setting hidden attribute on Chats folder to TRUE";
    KVX_STEP(kChatsHidden, log.Count(Util::LogBits::General, hiding) == 1 &&
                               log.Count(Util::LogBits::General, L"Save Changes on Chats folder returned 0x0") == 1);
    ComPtr<IMAPIFolder> reopened = Pst::OpenFolder(store, Pst::EntryIdOf(chats.Get()));
    SPropValue *hidden = nullptr;
    const bool read = reopened && SUCCEEDED(HrGetOneProp(reopened.Get(), kAttrHidden, &hidden));
    const bool isHidden = read && hidden->Value.b;
    MAPIFreeBuffer(hidden);
    KVX_STEP(kChatsHidden, read && isHidden == !g_chat);
    KVX_STEP(kChatsOnce, context->SyncStoreSynchronous() == S_OK &&
                             log.Count(Util::LogBits::General, L"Checking CHATS...") == looked + 1);

    // A context taken down (still referenced by a request) makes no synchroniser over no store.
    const Sync::Synchronizer::Calls up = Sync::Synchronizer::GetCalls();
    context->UninitStoreContext();
    KVX_STEP(kTakenDown, context->SyncStoreSynchronous() == S_FALSE);
    const Sync::Synchronizer::Calls down = Sync::Synchronizer::GetCalls();
    KVX_STEP(kTakenDown, down.trySync == up.trySync && down.initSynchronizer == up.initSynchronizer &&
                             log.Count(Util::LogBits::General, L"Not initiating sync as the context is closed") == 1);

    context->StoreClosed();
    KVX_STEP(kClosed, context->SyncStoreSynchronous() == S_FALSE && TrySyncs() == down.trySync &&
                          log.Count(Util::LogBits::General, L"Not initiating sync as the context is closed") == 2);
    return 0;
}

// Arguments: the folder, the account, "chat" for an account with chat.
KVX_CHILD_ROLE(sync_store_synchronous)
{
    g_account = args.at(1);
    g_chat = args.at(2) == L"chat";
    return WithSyncingStore(args, g_chat ? L"chat.kdb" : L"sync.kdb", [](IStoreContext *context, IMsgStore *store,
                                                                       const LogCapture &log) {
        g_syncing = context;
        // The hook stands for the whole run: no stage runs.
        Sync::Synchronizer::SetTrySyncResult(S_OK);
        Sync::Synchronizer::SetTrySyncHook(&SeeTheSync);
        const int code = SyncSteps(context, store, log);
        Sync::Synchronizer::SetTrySyncHook(nullptr);
        g_syncing = nullptr;
        return code;
    });
}

TEST_F(StoreContextTest, SyncOfOneStoreHoldsTheOfflinePermissionOnlyWhileItRuns)
{
    const std::wstring chatAccount = SeedAccount("chat", "{\"korvexFeatureIMEnabled\": \"TRUE\"}");
    ASSERT_FALSE(chatAccount.empty());
    const struct {
        std::wstring account;
        const wchar_t *chat;
    } cases[] = {{L"ann@example.test", L"none"}, {chatAccount, L"chat"}};
    for (const auto &c : cases) {
        EXPECT_EQ(0, RunChild("sync_store_synchronous", {m_dir.Path().wstring(), c.account, c.chat})) << c.chat;
    }
}

// A sync that waits for its server call until the call is cancelled.
HANDLE g_stuckEntered = nullptr;
bool g_releasedByCancel = false;

bool g_throwFirst = false;

void StuckUntilCancelled(Sync::Synchronizer *)
{
    if (g_throwFirst) {
        g_throwFirst = false;
        throw std::runtime_error("sync failed");
    }
    const LONG cancelled = Sync::Synchronizer::GetCalls().closeConnections;
    SetEvent(g_stuckEntered);
    for (int waited = 0; waited < 60000; waited += 10) {
        if (Sync::Synchronizer::GetCalls().closeConnections != cancelled) {
            g_releasedByCancel = true;
            return;
        }
        Sleep(10);
    }
}

// A sync that throws fails alone: the sync thread runs the next one. The sync thread is stopped in
// rounds: a sync stuck in a server call keeps it past the first round, so the calls in flight of
// every store are cancelled before the next; a thread that leaves in the first round cancels
// nothing.
int StopStuckSyncThread(IStoreContext *, IMsgStore *store, const LogCapture &log)
{
    g_stuckEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The hook stands for the whole run: no stage runs.
    Sync::Synchronizer::SetTrySyncResult(S_OK);
    Sync::Synchronizer::SetTrySyncHook(&StuckUntilCancelled);
    const LONG cancelled = Sync::Synchronizer::GetCalls().closeConnections;
    // The first sync throws: the thread goes on to the next.
    g_throwFirst = true;
    const bool started = g_StoreContextManager.InitializeStartThreads();
    g_StoreContextManager.QueueSync(store, 1);
    g_StoreContextManager.QueueSync(store, 1);
    const bool stuck = WaitForSingleObject(g_stuckEntered, 30000) == WAIT_OBJECT_0;
    const bool thrown = log.Count(Util::LogBits::Error, L"Unexpected exception while syncing store 'bob@example.test'") == 1 &&
                        log.Count(Util::LogBits::General, L"ProcessSyncRequest returned 0x80004005") == 1;
    g_StoreContextManager.StopSyncThread(500);
    const LONG cancels = Sync::Synchronizer::GetCalls().closeConnections - cancelled;
    const size_t rounds = log.Count(Util::LogBits::General, L"Waiting for sync thread to exit.");
    const size_t errors = log.Count(Util::LogBits::Error, L"Sync thread still not closed");
    Sync::Synchronizer::SetTrySyncHook(nullptr);
    CloseHandle(g_stuckEntered);

    const bool again = g_StoreContextManager.InitializeStartThreads();
    g_StoreContextManager.StopSyncThread();
    const LONG idleCancels = Sync::Synchronizer::GetCalls().closeConnections - cancelled - cancels;
    const size_t idleRounds = log.Count(Util::LogBits::General, L"Waiting for sync thread to exit.") - rounds;
    int code = 0;
    if (!started || !stuck || !thrown) code = 1;
    else if (!g_releasedByCancel || cancels != 1 || rounds != 2) code = 2;
    else if (errors != 0 || g_StoreContextManager.GetDoneInitializeStartThreads()) code = 3;
    else if (!again || idleCancels != 0 || idleRounds != 1) code = 4;
    if (code) {
        std::fprintf(stderr, "started %d stuck %d released %d cancels %ld rounds %u idle cancels %ld\n", started,
                     stuck, g_releasedByCancel, cancels, static_cast<unsigned>(rounds), idleCancels);
    }
    return code;
}

KVX_CHILD_ROLE(stop_stuck_sync_thread) { return WithSyncingStore(args, L"stuck.kdb", &StopStuckSyncThread); }

TEST_F(StoreContextTest, StoppingTheSyncThreadCancelsAStuckSyncBeforeItsSecondRound)
{
    EXPECT_EQ(0, RunChild("stop_stuck_sync_thread", {m_dir.Path().wstring()}));
}

// Without sync for the process there is no synchroniser to run; a session without a token syncs
// no store at all, one with a token triggers every store.
TEST_F(StoreContextTest, WithoutSynchroniserOrTokenNothingSyncsAndATokenTriggersEveryStore)
{
    ASSERT_FALSE(Util::IsSyncEnabledForThisProcess());
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    TestServer server;
    IStoreContext *context = Setup(m_first, Params(TRUE, L"Ann", L"ann@example.test", 1), L"Work");
    ASSERT_NE(nullptr, context);
    ASSERT_NE(nullptr, NewSession(server, FALSE));
    // On a thread of its own: the sync names its thread for the log.
    HRESULT hr = S_OK;
    std::thread([&] { hr = context->SyncStoreSynchronous(); }).join();
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_TRUE(LogHas(L"Synchronizer unavailable in store context. Cannot sync at this time"));
    EXPECT_FALSE(OfflineConnectAllowed());
    EndSessions();

    // A session that cannot sign in has no token.
    ASSERT_NE(nullptr, NewSession(server, TRUE));
    g_StoreContextManager.SyncAll(0, 0);
    EXPECT_TRUE(LogHas(L"No token - aborting sync"));
    EXPECT_FALSE(LogHas(L"Scheduling sync for store"));
    EndSessions();

    // One the server refuses: the user hears why once, not at every attempt.
    ASSERT_NE(nullptr, NewSession(server, FALSE));
    {
        ScriptedUi ui;
        ui.ExpectMessageBox(L"The server refused the account name or the password.", IDOK);
        g_StoreContextManager.SyncAll(0, 0);
        g_StoreContextManager.SyncAll(0, 0);
        EXPECT_EQ(1u, ui.Requests().size());
    }
    EXPECT_FALSE(LogHas(L"Scheduling sync for store"));
    EndSessions();

    // One that signs in for the token does so while it may connect offline, and no longer.
    const std::wstring account = SeedAccount("syncall", "{}");
    ASSERT_FALSE(account.empty());
    g_account = account;
    UserSession *session = NewSession(server, FALSE);
    ASSERT_NE(nullptr, session);
    g_StoreContextManager.SyncAll(0, 0);
    EXPECT_TRUE(session->GotAuthToken());
    EXPECT_TRUE(LogHas(L"Scheduling sync for store: 1 of 1"));
    EXPECT_FALSE(OfflineConnectAllowed());
    EndSessions();
    g_account = L"ann@example.test";
    context->Release();
    CoUninitialize();
}

}  // namespace SyncStoreTestFile
}  // namespace Korvex::Test
