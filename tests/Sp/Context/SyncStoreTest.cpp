// One sync of one store on the calling thread: when it is not started, the session's permission to
// connect while Outlook is offline for the sync's duration only (exceptions included), the
// synchroniser made when it is missing, the stop request, the chats folder check and the
// completion event.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "ChildProcess.h"
#include "Context/StoreContextManager.h"
#include "LogCapture.h"
#include "Logging/KVXLogging.h"
#include "Mapi/FolderCreation.h"
#include "Rpc/Connection.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/UserSession.h"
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

UserSession *NewSession(const TestServer &server, int connectionless)
{
    return UserSession::CreateInstance(L"Work", L"ann@example.test", L"secret", server.Host().c_str(), server.Port(),
                                       FALSE, 1, nullptr, false, 0, connectionless);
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
    kChatsOnce, kClosed
};

#define KVX_STEP(step, condition)                                     \
    if (!(condition)) {                                               \
        std::fprintf(stderr, "step %d failed: %s\n", step, #condition); \
        return step;                                                  \
    }

int SyncSteps(IStoreContext *context, IMsgStore *store, const LogCapture &log, const TestServer &server)
{
    const LONG before = TrySyncs();
    KVX_STEP(kNoSession, context->SyncStoreSynchronous() == S_FALSE && TrySyncs() == before);

    KVX_STEP(kNoSession, NewSession(server, FALSE) && UserSession::GetInstance());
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
    KVX_STEP(kChatsHidden, log.Count(Util::LogBits::General, L"Setting hidden attribute on Chats folder to TRUE") == 1 &&
                               log.Count(Util::LogBits::General, L"Save Changes on Chats folder returned 0x0") == 1);
    ComPtr<IMAPIFolder> reopened = Pst::OpenFolder(store, Pst::EntryIdOf(chats.Get()));
    SPropValue *hidden = nullptr;
    const bool isHidden = reopened && SUCCEEDED(HrGetOneProp(reopened.Get(), kAttrHidden, &hidden)) && hidden->Value.b;
    MAPIFreeBuffer(hidden);
    KVX_STEP(kChatsHidden, isHidden);
    KVX_STEP(kChatsOnce, context->SyncStoreSynchronous() == S_OK &&
                             log.Count(Util::LogBits::General, L"Checking CHATS...") == looked + 1);

    const LONG open = TrySyncs();
    context->StoreClosed();
    KVX_STEP(kClosed, context->SyncStoreSynchronous() == S_FALSE && TrySyncs() == open &&
                          log.Count(Util::LogBits::General, L"Not initiating sync as the context is closed") == 1);
    return 0;
}

KVX_CHILD_ROLE(sync_store_synchronous)
{
    if (!StartSyncEnabledChild()) {
        return 100;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int code = 0;
    {
        TestServer server;
        LogCapture log;
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(std::filesystem::path(args.at(0)) / L"sync.kdb");
        IStoreContext *context = SetupInChild(logon, Params(FALSE, L"Bob", L"bob@example.test", 2));
        if (!context) {
            return 101;
        }
        g_syncing = context;
        Sync::Synchronizer::SetTrySyncHook(&SeeTheSync);
        code = SyncSteps(context, logon.store.Get(), log, server);
        Sync::Synchronizer::SetTrySyncHook(nullptr);
        g_syncing = nullptr;
        g_StoreContextManager.RemoveStoreContext(logon.store.Get());
        context->Release();
        EndSessions();
    }
    EndSyncEnabledChild();
    CoUninitialize();
    return code;
}

TEST_F(StoreContextTest, SyncOfOneStoreHoldsTheOfflinePermissionOnlyWhileItRuns)
{
    EXPECT_EQ(0, RunChild("sync_store_synchronous", {m_dir.Path().wstring()}));
}

// Without sync for the process there is no synchroniser to run; a session without a token syncs
// no store at all.
TEST_F(StoreContextTest, WithoutSynchroniserOrTokenNothingSyncs)
{
    ASSERT_FALSE(Util::IsSyncEnabledForThisProcess());
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    TestServer server;
    IStoreContext *context = Setup(m_first, Params(TRUE, L"Ann", L"ann@example.test", 1), L"Work");
    ASSERT_NE(nullptr, context);
    ASSERT_NE(nullptr, NewSession(server, FALSE));
    EXPECT_EQ(E_FAIL, context->SyncStoreSynchronous());
    EXPECT_TRUE(LogHas(L"Synchronizer unavailable in store context. Cannot sync at this time"));
    EXPECT_FALSE(OfflineConnectAllowed());
    EndSessions();

    // A session that cannot sign in has no token.
    ASSERT_NE(nullptr, NewSession(server, TRUE));
    g_StoreContextManager.SyncAll(0, 0);
    EXPECT_TRUE(LogHas(L"No token - aborting sync"));
    EXPECT_FALSE(LogHas(L"Scheduling sync for store"));
    EndSessions();
    context->Release();
    CoUninitialize();
}

}  // namespace SyncStoreTestFile
}  // namespace Korvex::Test
