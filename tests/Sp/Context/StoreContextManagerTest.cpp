// The store contexts in their first form over stores of the personal-folders stand-in: the
// registry keyed by the store's entry id, usage counts, one primary context per profile, the
// minimal context's answers, its sync trigger, the special folders and the offline state.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ProfileSandbox.h"
#include "Context/MapiStoreFolders.h"
#include "Context/OutlookOfflineState.h"
#include "Context/StoreContext.h"
#include "Context/StoreContextManager.h"
#include "Environment/ProcessIdentity.h"
#include "LoggingFixture.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ProfileParams.h"
#include "PstFixture.h"
#include "StoreContextFixture.h"
#include "RegistrySandbox.h"
#include "Sync/Synchronizer.h"
#include "Sync/GalSynchronizer.h"
#include "Account/StubCallLog.h"
#include "Rpc/UserSession.h"

#include <atomic>
#include <filesystem>

namespace Korvex::Test {
namespace StoreContextManagerTestFile {

using namespace StoreContexts;
using KvxPstTest::ComPtr;
using Store::g_StoreContextManager;
using Store::IStoreContext;
using Store::MapiSpecialFolders;
using Store::StoreContextManager;

TEST(StoreContextNames, CreateStoreEntryIdLockNameCarriesTheProfile)
{
    EXPECT_EQ(L"KORVEX_CREATE_STORE_ENTRY_ID_Work", Store::MakeCreateStoreEntryIdLockName(L"Work"));
    EXPECT_EQ(L"KORVEX_CREATE_STORE_ENTRY_ID_", Store::MakeCreateStoreEntryIdLockName(nullptr));
}

TEST_F(StoreContextTest, ContextIsFoundByEveryFormOfTheStoreKey)
{
    IStoreContext *context = Setup(m_first, Params(TRUE, L"Ann Example", L"ann@example.test", 1), L"Work");
    ASSERT_NE(nullptr, context);
    std::vector<BYTE> key = KeyOf(m_first.store.Get());
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(key, StoreContextManager::EntryId(m_first.store.Get()));
    SBinary bin{static_cast<ULONG>(key.size()), key.data()};

    IStoreContext *byKey = nullptr;
    IStoreContext *byBinary = nullptr;
    EXPECT_TRUE(g_StoreContextManager.GetContextForStore(key, &byKey, 0));
    EXPECT_TRUE(g_StoreContextManager.GetContextForStore(bin, &byBinary, 0));
    EXPECT_EQ(context, byKey);
    EXPECT_EQ(context, byBinary);
    // The registry's reference, the set-up's lookup and these two.
    EXPECT_EQ(4, context->GetRefCount());
    byKey->Release();
    byBinary->Release();

    IStoreContext *other = nullptr;
    EXPECT_FALSE(g_StoreContextManager.GetContextForStore(m_second.store.Get(), &other, 0));
    EXPECT_EQ(nullptr, other);
    EXPECT_FALSE(g_StoreContextManager.GetContextForStore(m_first.store.Get(), nullptr, 0));
    EXPECT_TRUE(LogHas(L"Invalid return pointer"));
    EXPECT_FALSE(g_StoreContextManager.GetContextForStore(static_cast<IMAPIProp *>(nullptr), &other, 0));

    // A second set-up of the same store only adds a reference; one removal still erases it.
    EXPECT_TRUE(g_StoreContextManager.SetupContextForStore(m_first.store.Get(), m_first.store.Get(), L"Work"));
    EXPECT_EQ(3, context->GetRefCount());
    EXPECT_TRUE(g_StoreContextManager.RemoveStoreContext(m_first.store.Get()));
    EXPECT_FALSE(g_StoreContextManager.GetContextForStore(m_first.store.Get(), &other, 0));
    EXPECT_FALSE(g_StoreContextManager.RemoveStoreContext(m_first.store.Get()));
    EXPECT_TRUE(g_StoreContextManager.IsAllContextReleased());
    context->Release();  // the extra set-up reference
    context->Release();
}

TEST_F(StoreContextTest, MinimalContextKeepsWhatTheLogonGaveIt)
{
    IStoreContext *context = Setup(m_first, Params(FALSE, L"Bob Delegate", L"bob@example.test", 2), L"Work");
    ASSERT_NE(nullptr, context);
    EXPECT_FALSE(context->IsPrimaryStore());
    EXPECT_FALSE(context->IsEmbeddedStore());
    EXPECT_STREQ(L"Bob Delegate", context->GetStoreOwnerDisplayName());
    EXPECT_STREQ(L"bob@example.test", context->GetStoreOwnerEmail());
    GUID guid{};
    EXPECT_TRUE(context->GetStoreOwnerGuid(guid));
    EXPECT_EQ(0x22222222u, guid.Data1);
    std::wstring profile;
    context->GetProfileName(profile);
    EXPECT_EQ(L"Work", profile);
    Mapi::MapiWString server;
    EXPECT_TRUE(context->GetServerName(server));
    EXPECT_STREQ(L"mail.example.test", server.c_str());
    EXPECT_EQ(m_first.store.Get(), context->GetInnerStore());
    EXPECT_NE(nullptr, context->GetIdMapper());
    EXPECT_EQ(nullptr, context->GetSynchronizer()) << "sync is not enabled for this process";
    EXPECT_FALSE(context->InitialSyncStarted());
    EXPECT_FALSE(context->IsSyncInProgress());
    EXPECT_EQ(1u, context->IncrementServerErrorCount());
    context->SetLastKDBError(MAPI_E_CORRUPT_DATA);
    EXPECT_EQ(S_OK, context->GetLastKDBError()) << "there is no profile Work to keep it in";
    EXPECT_TRUE(LogHas(L"AdminServices failed : 0x"));
    EXPECT_NE(std::wstring(context->GetIdText()).find(L"StoreContext  #"), std::wstring::npos);

    // Without a support object the initialisation fails.
    EXPECT_FALSE(context->InitStoreContext(nullptr, L"Work", Params(TRUE, L"x", L"y", 3)));
    EXPECT_TRUE(LogHas(L"Invalid IMAPISupport pointer passed in"));
    context->Release();
}

TEST_F(StoreContextTest, OnePrimaryContextPerProfile)
{
    IStoreContext *first = Setup(m_first, Params(TRUE, L"Ann", L"ann@example.test", 1), L"Work");
    IStoreContext *second = Setup(m_second, Params(TRUE, L"Ann", L"ann@example.test", 1), L"Work");
    ASSERT_TRUE(first && second);
    IStoreContext *primary = nullptr;
    ASSERT_TRUE(g_StoreContextManager.GetPrimaryStoreContext(L"Work", &primary));
    EXPECT_EQ(second, primary);
    primary->Release();
    // The displaced one is parked among the closed contexts: it no longer syncs, its holders keep
    // it, and the registry still owns one reference that the teardown drops.
    IStoreContext *found = nullptr;
    EXPECT_FALSE(g_StoreContextManager.GetContextForStore(m_first.store.Get(), &found, 0));
    ASSERT_TRUE(g_StoreContextManager.GetContextForStore(m_first.store.Get(), &found, 1));
    EXPECT_EQ(first, found);
    EXPECT_TRUE(first->IsStoreClosed());
    EXPECT_FALSE(second->IsStoreClosed());
    EXPECT_EQ(3, first->GetRefCount()) << "the closed map's, the set-up's and this lookup's";
    found->Release();
    EXPECT_FALSE(g_StoreContextManager.GetPrimaryStoreContext(L"Home", &found));
    EXPECT_FALSE(g_StoreContextManager.GetPrimaryStoreContext(L"Work", nullptr));
    first->Release();
    second->Release();
}

TEST_F(StoreContextTest, PrimaryStoreOfAnotherProfileIsKept)
{
    IStoreContext *work = Setup(m_first, Params(TRUE, L"Ann", L"ann@example.test", 1), L"Work");
    IStoreContext *home = Setup(m_second, Params(TRUE, L"Ann", L"ann@home.test", 4), L"Home");
    IStoreContext *found = nullptr;
    ASSERT_TRUE(g_StoreContextManager.GetPrimaryStoreContext(L"Work", &found));
    EXPECT_EQ(work, found);
    found->Release();
    ASSERT_TRUE(g_StoreContextManager.GetPrimaryStoreContext(L"Home", &found));
    EXPECT_EQ(home, found);
    found->Release();
    work->Release();
    home->Release();
}

TEST_F(StoreContextTest, LastUsageShutsEveryContextDown)
{
    IStoreContext *context = Setup(m_first, Params(TRUE, L"Ann", L"ann@example.test", 1), L"Work");
    ASSERT_NE(nullptr, context);
    bool unpatchedWithoutLock = false;
    static bool *s_flag = nullptr;
    s_flag = &unpatchedWithoutLock;
    g_StoreContextManager.SetUnpatchAddrBookHook([](bool withoutLock) { *s_flag = *s_flag || withoutLock; });
    g_StoreContextManager.AddStoreContextUsage(m_first.store.Get());
    g_StoreContextManager.AddStoreContextUsage(m_first.store.Get());
    g_StoreContextManager.RemoveStoreContextUsageWithHandler(m_first.store.Get());
    EXPECT_FALSE(g_StoreContextManager.IsAllContextReleased());
    EXPECT_TRUE(LogHas(L"1 store(s) still using context"));
    g_StoreContextManager.RemoveStoreContextUsageWithHandler(m_first.store.Get());
    EXPECT_TRUE(g_StoreContextManager.IsAllContextReleased());
    EXPECT_TRUE(LogHas(L"No StoreContexts remain in use. Shut them down"));
    EXPECT_EQ(nullptr, context->GetInnerStore()) << "the context let go of its store";
    EXPECT_TRUE(unpatchedWithoutLock);
    EXPECT_FALSE(g_StoreContextManager.UninitStoreContextManager());
    EXPECT_TRUE(LogHas(L"StoreContextManager already uninitialized"));
    context->Release();
}

TEST_F(StoreContextTest, OneContextPerStoreAndNoneLeftAfterTheLastRelease)
{
    const LONG before = Store::StoreContext::LiveContexts();
    IStoreContext *context = Setup(m_first, Params(TRUE, L"Ann", L"ann@example.test", 1), L"Work");
    ASSERT_NE(nullptr, context);
    IMsgStore *first = m_first.store.Get();
    IMsgStore *second = m_second.store.Get();
    EXPECT_TRUE(g_StoreContextManager.SetupContextForStore(first, first, L"Work"));
    EXPECT_TRUE(LogHas(L"Context for store already exists. Incrementing refcount"));
    context->Release();  // the second set-up's reference is its caller's
    IStoreContext *delegate = Setup(m_second, Params(FALSE, L"Bob", L"bob@example.test", 2), L"Work");
    ASSERT_NE(nullptr, delegate);
    EXPECT_EQ(before + 2, Store::StoreContext::LiveContexts());
    g_StoreContextManager.AddStoreContextUsage(first);
    g_StoreContextManager.AddStoreContextUsage(first);
    g_StoreContextManager.AddStoreContextUsage(second);

    // One line per used store: usage count, references (the registry's and the test's), tag.
    g_StoreContextManager.DumpStoreContexts();
    EXPECT_TRUE(LogHas(std::wstring(L"uc:2  rc:2  ") + context->GetIdText()));
    EXPECT_TRUE(LogHas(std::wstring(L"uc:1  rc:2  ") + delegate->GetIdText()));
    EXPECT_TRUE(LogHas(L"#1  uc:"));
    EXPECT_TRUE(LogHas(L"#2  uc:"));
    context->Release();
    delegate->Release();

    g_StoreContextManager.RemoveStoreContextUsageWithHandler(first);
    g_StoreContextManager.RemoveStoreContextUsageWithHandler(first);
    EXPECT_TRUE(LogHas(L"1 StoreContext(s) still in use"));
    {
        // From Outlook 2010 on, the delegate store's last usage shuts nothing down.
        ProfileSandbox sandbox;  // puts the client's version back at the end
        ProfileSandbox::SetClientVersion(L"Outlook.Application.14");
        g_StoreContextManager.RemoveStoreContextUsageWithHandler(second);
        EXPECT_TRUE(LogHas(L"0 StoreContext(s) still in use"));
        EXPECT_EQ(before + 2, Store::StoreContext::LiveContexts());
    }
    // The primary store's release (usage already 0) shuts everything down.
    g_StoreContextManager.RemoveStoreContextUsageWithHandler(first);
    EXPECT_TRUE(LogHas(L"No StoreContexts remain in use. Shut them down"));
    EXPECT_TRUE(LogHas(L"All StoreContexts are down -> closing StoreContextManager"));
    EXPECT_TRUE(g_StoreContextManager.IsAllContextReleased());
    EXPECT_EQ(before, Store::StoreContext::LiveContexts());
    EXPECT_FALSE(g_StoreContextManager.UninitStoreContextManager());
    EXPECT_TRUE(LogHas(L"StoreContextManager already uninitialized"));
}

TEST_F(StoreContextTest, ClosedStoreIsFoundOnlyWhenAskedFor)
{
    IStoreContext *context = Setup(m_first, Params(FALSE, L"Bob", L"Bob@Example.test", 2), L"Work");
    ASSERT_NE(nullptr, context);
    EXPECT_FALSE(g_StoreContextManager.OnStoreClosed(nullptr));
    EXPECT_TRUE(g_StoreContextManager.OnStoreClosed(L"bob@example.TEST"));
    EXPECT_TRUE(context->IsStoreClosed());
    IStoreContext *found = nullptr;
    EXPECT_FALSE(g_StoreContextManager.GetContextForStore(m_first.store.Get(), &found, 0));
    ASSERT_TRUE(g_StoreContextManager.GetContextForStore(m_first.store.Get(), &found, 1));
    EXPECT_EQ(context, found);
    found->Release();
    EXPECT_FALSE(g_StoreContextManager.RemoveStoreContext(m_first.store.Get()));  // found among the closed
    EXPECT_FALSE(g_StoreContextManager.GetContextForStore(m_first.store.Get(), &found, 1));
    context->Release();
}

TEST_F(StoreContextTest, MailboxEntryIdComesFromTheOwnersContext)
{
    IStoreContext *context = Setup(m_first, Params(FALSE, L"Bob", L"bob@example.test", 2), L"Work");
    ASSERT_NE(nullptr, context);
    SBinary eid{};
    ASSERT_TRUE(g_StoreContextManager.GetMailboxEidForUser(L"BOB@example.test", eid));
    EXPECT_EQ(Pst::EntryIdOf(m_first.store.Get()), std::vector<BYTE>(eid.lpb, eid.lpb + eid.cb));
    Mapi::Memory::FreeBuffer(eid.lpb);
    SBinary none{};
    EXPECT_FALSE(g_StoreContextManager.GetMailboxEidForUser(L"carol@example.test", none));
    EXPECT_FALSE(g_StoreContextManager.GetMailboxEidForUser(nullptr, none));
    EXPECT_EQ(nullptr, none.lpb);
    EXPECT_EQ(context->GetIdMapper(),
              g_StoreContextManager.GetIdMapperFromAccountGuid(L"22222222-2222-3333-0205-060708090a0b"));
    EXPECT_EQ(nullptr, g_StoreContextManager.GetIdMapperFromAccountGuid(L"not a guid"));
    context->Release();
}

// Sync is decided once per process from the settings, so the trigger runs in a child whose
// settings enable it.
KVX_CHILD_ROLE(trigger_sync)
{
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"SyncEnabledProcesses", L"sp_test.exe");
    if (!Util::IsSyncEnabledForThisProcess() || MAPIInitialize(nullptr) != S_OK) {
        return 10;
    }
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    int code = 0;
    {
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(std::filesystem::path(args.at(0)) / L"sync.kdb");
        IMsgStore *store = logon.store.Get();
        g_StoreContextManager.SetupContextForStore(store, store, L"Work");
        IStoreContext *context = nullptr;
        g_StoreContextManager.GetContextForStore(store, &context, 0);
        context->InitStoreContext(logon.support, L"Work", Params(TRUE, L"Ann", L"ann@example.test", 1));
        bool first = context->TriggerSync(FALSE);
        bool soon = context->TriggerSync(FALSE);
        size_t queued = g_StoreContextManager.QueuedSyncs().size();
        Sleep(600);
        bool later = context->TriggerSync(TRUE);
        std::vector<Store::SyncQueueRequest> requests = g_StoreContextManager.QueuedSyncs();
        context->SetSyncInProgress(true);
        Sleep(600);
        bool running = context->TriggerSync(FALSE);
        if (!first) code = 1;
        else if (soon) code = 2;
        else if (queued != 1) code = 3;
        else if (!later || requests.size() != 2) code = 4;
        else if (requests[0].context != context || requests[1].context != context || requests[1].type != Store::SRT_NORMAL) code = 5;
        else if (running || g_StoreContextManager.QueuedSyncs().size() != 2) code = 6;
        g_StoreContextManager.DeleteStoreSyncRequests(context);
        if (code == 0 && !g_StoreContextManager.QueuedSyncs().empty()) code = 7;
        g_StoreContextManager.RemoveStoreContext(store);
        context->Release();
    }
    MAPIUninitialize();
    RegistrySandbox::Clean();
    return code;
}

TEST_F(StoreContextTest, TriggerSyncQueuesAtMostOneSyncPer500Ms)
{
    EXPECT_EQ(0, RunChild("trigger_sync", {m_dir.Path().wstring()}));
}

// The event the GAL sync signals is made by the program that waits for it, here the parent
// ("made") or nobody ("none"): the context opens it, never makes it, and starts without it.
KVX_CHILD_ROLE(gal_completion_event)
{
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"SyncEnabledProcesses", L"sp_test.exe");
    if (!Util::IsSyncEnabledForThisProcess() || MAPIInitialize(nullptr) != S_OK) {
        return 10;
    }
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    const bool made = args.at(1) == L"made";
    int code = 0;
    {
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(std::filesystem::path(args.at(0)) / L"gal.kdb");
        IMsgStore *store = logon.store.Get();
        Mapi::NamedPropsManager::SetNamedProps(store);
        Rpc::UserSession::SetGlobalProfileName(L"Work");
        Rpc::UserSession::SetSupportObject(L"Work", logon.support);
        g_StoreContextManager.SetupContextForStore(store, store, L"Work");
        IStoreContext *context = nullptr;
        g_StoreContextManager.GetContextForStore(store, &context, 0);
        if (!context || !context->InitStoreContext(logon.support, L"Work", Params(TRUE, L"Ann", L"ann@example.test", 1))) {
            code = 1;
        } else if (Sync::GalSynchronizer *gal = context->GetGalSynchronizer()) {
            gal->Release();
            HANDLE held = static_cast<Store::StoreContext *>(context)->GetGalSyncCompletedEvent();
            HANDLE named = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, L"Korvex_OLGalSyncCompleted");
            if (made != (held != nullptr) || made != (named != nullptr)) {
                code = 3;
            } else if (made && !SetEvent(held)) {
                code = 4;  // the parent sees it set
            }
            if (named) {
                CloseHandle(named);
            }
        } else {
            code = 2;
        }
        if (context) {
            g_StoreContextManager.RemoveStoreContext(store);
            context->Release();
        }
        Rpc::UserSession::ReleaseSupportObject(L"Work");
    }
    MAPIUninitialize();
    RegistrySandbox::Clean();
    return code;
}

TEST_F(StoreContextTest, TheGalCompletionEventIsOpenedWhenItsProgramMadeItAndNeverMade)
{
    ASSERT_EQ(0, RunChild("gal_completion_event", {m_dir.Path().wstring(), L"none"}));
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, L"Korvex_OLGalSyncCompleted");
    ASSERT_NE(nullptr, event);
    ASSERT_NE(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError()) << "the child left it behind";
    EXPECT_EQ(0, RunChild("gal_completion_event", {m_dir.Path().wstring(), L"made"}));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    CloseHandle(event);
}

// Set by the shutdown hook: whether another thread could take the manager lock while a
// synchroniser was being shut down (0 not asked, 1 yes, 2 it waited in vain).
std::atomic<int> g_lockFreeDuringShutdown{0};

void TakeTheManagerLockElsewhere(Sync::Synchronizer *)
{
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID) WINAPI -> DWORD {
            delete g_StoreContextManager.GetStoreContextsAsVector();
            return 0;
        },
        nullptr, 0, nullptr);
    const bool done = thread && WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0;
    if (g_lockFreeDuringShutdown != 2) {
        g_lockFreeDuringShutdown = done ? 1 : 2;
    }
    if (thread) {
        CloseHandle(thread);
    }
}

// With sync enabled: a delegate store closed by its owner's address in other letter case stops
// syncing and is found only with the also-closed flag; the last usage then leaves no context,
// synchroniser or GAL synchroniser alive, and never holds the manager lock while it stops them.
KVX_CHILD_ROLE(closed_store_and_teardown)
{
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"SyncEnabledProcesses", L"sp_test.exe");
    if (!Util::IsSyncEnabledForThisProcess() || MAPIInitialize(nullptr) != S_OK) {
        return 10;
    }
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    const LONG contexts = Store::StoreContext::LiveContexts();
    const LONG synchronizers = Sync::Synchronizer::GetCalls().alive;
    int code = 0;
    {
        const std::filesystem::path dir(args.at(0));
        KvxPstTest::Logon primary = KvxPstTest::Provider::Open(dir / L"primary.kdb");
        KvxPstTest::Logon delegate = KvxPstTest::Provider::Open(dir / L"delegate.kdb");
        Rpc::UserSession::SetGlobalProfileName(L"Work");
        Rpc::UserSession::SetSupportObject(L"Work", primary.support);
        IStoreContext *contextsOf[2] = {};
        KvxPstTest::Logon *logons[2] = {&primary, &delegate};
        const Mapi::ProfileParams params[2] = {Params(TRUE, L"Ann", L"ann@example.test", 1),
                                               Params(FALSE, L"Bob", L"Bob@Example.test", 2)};
        for (int i = 0; i < 2; ++i) {
            IMsgStore *store = logons[i]->store.Get();
            Mapi::NamedPropsManager::SetNamedProps(store);
            g_StoreContextManager.LockStoreContextManager();
            g_StoreContextManager.SetupContextForStore(store, store, L"Work");
            g_StoreContextManager.GetContextForStore(store, &contextsOf[i], 0);
            contextsOf[i]->InitStoreContext(logons[i]->support, L"Work", params[i]);
            g_StoreContextManager.EnsureSinglePrimaryContext(contextsOf[i]);
            g_StoreContextManager.UnlockStoreContextManager();
            g_StoreContextManager.AddStoreContextUsage(store);
        }
        Sync::Synchronizer *delegateSync = contextsOf[1]->GetSynchronizer();
        Sync::GalSynchronizer *gal = contextsOf[0]->GetGalSynchronizer();
        if (!delegateSync || !gal || Sync::StubCallLog::Alive("GalSynchronizer") != 1 ||
            Sync::StubCallLog::Alive("CSignatureSync") != 1 || contextsOf[1]->GetGalSynchronizer()) {
            code = 1;
        }
        if (gal) {
            gal->Release();
        }
        Sync::Synchronizer::ResetCalls();
        IStoreContext *found = nullptr;
        IMsgStore *delegateStore = delegate.store.Get();
        if (code == 0 && !g_StoreContextManager.OnStoreClosed(L"bob@EXAMPLE.test")) {
            code = 2;
        } else if (code == 0 && (g_StoreContextManager.GetContextForStore(delegateStore, &found, 0) ||
                                 !g_StoreContextManager.GetContextForStore(delegateStore, &found, 1) ||
                                 found != contextsOf[1] || !found->IsStoreClosed())) {
            code = 3;
        } else if (code == 0 && (Sync::Synchronizer::GetCalls().abortSync != 1 || !delegateSync->IsAbortRequested())) {
            code = 4;
        }
        if (found) {
            found->Release();
        }
        if (delegateSync) {
            delegateSync->Release();
        }
        for (IStoreContext *context : contextsOf) {
            context->Release();
        }
        g_lockFreeDuringShutdown = 0;
        Sync::Synchronizer::SetRequestShutdownHook(&TakeTheManagerLockElsewhere);
        g_StoreContextManager.RemoveStoreContextUsageWithHandler(delegateStore);
        if (code == 0 && g_StoreContextManager.IsAllContextReleased()) {
            code = 5;  // the primary store is still in use
        }
        g_StoreContextManager.RemoveStoreContextUsageWithHandler(primary.store.Get());
        Sync::Synchronizer::SetRequestShutdownHook(nullptr);
        if (code == 0 && !g_StoreContextManager.IsAllContextReleased()) {
            code = 6;
        } else if (code == 0 && Store::StoreContext::LiveContexts() != contexts) {
            code = 7;
        } else if (code == 0 && (Sync::Synchronizer::GetCalls().alive != synchronizers ||
                                 Sync::StubCallLog::Alive("GalSynchronizer") != 0 ||
                                 Sync::StubCallLog::Alive("CSignatureSync") != 0)) {
            code = 8;
        } else if (code == 0 && g_lockFreeDuringShutdown != 1) {
            code = 9;
        }
        Rpc::UserSession::ReleaseSupportObject(L"Work");
    }
    MAPIUninitialize();
    RegistrySandbox::Clean();
    return code;
}

TEST_F(StoreContextTest, ClosedStoreStopsSyncingAndTheLastUsageLeavesNothingAlive)
{
    EXPECT_EQ(0, RunChild("closed_store_and_teardown", {m_dir.Path().wstring()}));
}

TEST_F(StoreContextTest, QueueSyncRefusesWhatItCannotQueue)
{
    EXPECT_FALSE(g_StoreContextManager.QueueSync(static_cast<IStoreContext *>(nullptr), 0));
    EXPECT_TRUE(LogHas(L"Invalid store context pointer"));
}

TEST_F(StoreContextTest, SpecialFoldersFollowTheStoreAndItsInbox)
{
    IMsgStore *store = m_first.store.Get();
    // Calendar and Junk E-mail as Outlook records them on the Inbox.
    ULONG cb = 0;
    LPENTRYID inboxEid = nullptr;
    ASSERT_EQ(S_OK, store->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"")), MAPI_UNICODE, &cb,
                                            &inboxEid, nullptr));
    std::vector<BYTE> inboxId(reinterpret_cast<BYTE *>(inboxEid), reinterpret_cast<BYTE *>(inboxEid) + cb);
    MAPIFreeBuffer(inboxEid);
    ComPtr<IMAPIFolder> inbox = Pst::OpenFolder(store, inboxId);
    ComPtr<IMAPIFolder> calendar = Pst::NewFolder(Pst::Ipm(store).Get(), L"Calendar");
    ComPtr<IMAPIFolder> junk = Pst::NewFolder(Pst::Ipm(store).Get(), L"Junk E-mail");
    ComPtr<IMAPIFolder> outbox = Pst::NewFolder(Pst::Ipm(store).Get(), L"Outbox");
    std::vector<BYTE> outboxId = Pst::EntryIdOf(outbox.Get());
    std::vector<BYTE> calendarId = Pst::EntryIdOf(calendar.Get());
    std::vector<BYTE> junkId = Pst::EntryIdOf(junk.Get());
    SPropValue value{};
    value.ulPropTag = PROP_TAG(PT_BINARY, 0x36D0);
    value.Value.bin = {static_cast<ULONG>(calendarId.size()), calendarId.data()};
    Pst::Set(inbox.Get(), value);
    SBinary ren[5] = {{0, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr}, {static_cast<ULONG>(junkId.size()), junkId.data()}};
    value.ulPropTag = PROP_TAG(PT_MV_BINARY, 0x36D8);
    value.Value.MVbin = {5, ren};
    Pst::Set(inbox.Get(), value);
    value.ulPropTag = PR_IPM_OUTBOX_ENTRYID;
    value.Value.bin = {static_cast<ULONG>(outboxId.size()), outboxId.data()};
    Pst::Set(store, value);

    MapiSpecialFolders folders(store);
    folders.InitSF(TRUE);
    auto bytes = [](const SBinary &bin) { return std::vector<BYTE>(bin.lpb, bin.lpb + bin.cb); };
    EXPECT_EQ(inboxId, bytes(folders.GetSpecialFolderEid(MapiSpecialFolders::Inbox)));
    EXPECT_EQ(Pst::Binary(store, PR_IPM_SUBTREE_ENTRYID), bytes(folders.GetSpecialFolderEid(MapiSpecialFolders::IpmSubtree)));
    EXPECT_EQ(outboxId, bytes(folders.GetSpecialFolderEid(MapiSpecialFolders::Outbox)));
    EXPECT_EQ(calendarId, bytes(folders.GetSpecialFolderEid(MapiSpecialFolders::Calendar)));
    EXPECT_EQ(junkId, bytes(folders.GetSpecialFolderEid(MapiSpecialFolders::JunkEmail)));
    EXPECT_EQ(0u, folders.GetSpecialFolderEid(MapiSpecialFolders::Conflicts).cb) << "an empty element stays unknown";
    EXPECT_EQ(0u, folders.GetSpecialFolderEid(17).cb);
    EXPECT_EQ(0u, folders.GetSpecialFolderEid(400).cb);

    for (ULONG id : {MapiSpecialFolders::Inbox, MapiSpecialFolders::Calendar, MapiSpecialFolders::Outbox,
                     MapiSpecialFolders::JunkEmail, MapiSpecialFolders::RootFolder}) {
        ComPtr<IMAPIFolder> folder(folders.GetSpecialFolder(id, nullptr, nullptr));
        ASSERT_TRUE(folder) << id;
        if (id != MapiSpecialFolders::RootFolder) {
            EXPECT_EQ(bytes(folders.GetSpecialFolderEid(id)), Pst::EntryIdOf(folder.Get())) << id;
        }
    }
    EXPECT_FALSE(ComPtr<IMAPIFolder>(folders.GetSpecialFolder(MapiSpecialFolders::Tasks, nullptr, nullptr)));

    // A delegate store reads nothing from its Inbox and opens only its IPM subtree.
    MapiSpecialFolders delegate(store);
    delegate.InitSF(FALSE);
    EXPECT_EQ(0u, delegate.GetSpecialFolderEid(MapiSpecialFolders::Calendar).cb);
    EXPECT_TRUE(ComPtr<IMAPIFolder>(delegate.GetSpecialFolder(MapiSpecialFolders::IpmSubtree, nullptr, nullptr)));
    EXPECT_FALSE(ComPtr<IMAPIFolder>(delegate.GetSpecialFolder(MapiSpecialFolders::Outbox, nullptr, nullptr)));
}

TEST_F(StoreContextTest, ShortcutsFolderIsRecordedOnTheStoreOnce)
{
    IMsgStore *store = m_first.store.Get();
    Mapi::NamedPropsManager::Cleanup();
    Mapi::NamedPropsManager::SetNamedProps(store);  // as the logon does
    MapiSpecialFolders folders(store);
    folders.InitSF(TRUE);
    ASSERT_EQ(S_OK, folders.CreateFavoritesSpecialFolder());
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    ASSERT_NE(nullptr, names);
    ULONG tag = NAMED_PROP(Mapi::NamedProps::PR_KORVEX_FAVORITES_FOLDER_ENTRYID, PT_BINARY, names);
    std::vector<BYTE> recorded = Pst::Binary(store, tag);
    ASSERT_FALSE(recorded.empty());
    ComPtr<IMAPIFolder> shortcuts = Pst::OpenFolder(store, recorded);
    EXPECT_EQ(L"Shortcuts", Pst::Text(shortcuts.Get(), PR_DISPLAY_NAME_W));
    ASSERT_EQ(S_OK, folders.CreateFavoritesSpecialFolder());
    EXPECT_EQ(recorded, Pst::Binary(store, tag));
}

TEST_F(StoreContextTest, OfflineStateIsOnlyAskedInOutlook)
{
    EXPECT_FALSE(Store::IsOutlookOffline(L"Work"));
    EXPECT_FALSE(Store::SetOutlookOffline(L"Work"));
    Store::IMAPIOfflineMgr *offline = nullptr;
    EXPECT_EQ(E_INVALIDARG, Store::GetOfflineMgr(nullptr, &offline));
    EXPECT_EQ(E_POINTER, Store::GetOfflineMgr(L"Work", nullptr));
}

TEST(StoreLogonRequests, AnEventIsHandedOutAndWithdrawnOnce)
{
    BYTE id[] = {1, 2, 3};
    SBinary parent{sizeof(id), id};
    HANDLE event = nullptr;
    ASSERT_EQ(S_OK, g_StoreContextManager.InitiateStoreLogon(L"Work", parent, &event));
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event, 0));  // no logon thread
    EXPECT_EQ(S_OK, g_StoreContextManager.RemoveStoreLogon(event));
    EXPECT_EQ(MAPI_E_NOT_FOUND, g_StoreContextManager.RemoveStoreLogon(event));
    SBinary empty{0, nullptr};
    EXPECT_EQ(E_INVALIDARG, g_StoreContextManager.InitiateStoreLogon(L"Work", empty, &event));
}

TEST_F(StoreContextTest, SynchronizerStubCountsItsUsersAndAbortsAtTheLast)
{
    Sync::Synchronizer::ResetCalls();
    LONG alive = Sync::Synchronizer::GetCalls().alive;
    auto *sync = new Sync::Synchronizer(m_first.store.Get());
    sync->AddRef();
    sync->AddUser();
    sync->AddUser();
    sync->RequestShutdown();
    EXPECT_FALSE(sync->IsAbortRequested());
    sync->RequestShutdown();
    EXPECT_TRUE(sync->IsAbortRequested());
    sync->RequestShutdown();  // no user left: nothing more
    EXPECT_EQ(0, sync->GetUserCount());
    Sync::Synchronizer::SetTrySyncResult(S_OK);
    EXPECT_EQ(S_OK, sync->TrySync());
    Sync::Synchronizer::SetTrySyncResult(MAPI_E_NETWORK_ERROR);
    Sync::Synchronizer::SetInitialSyncDelegateHierarchyResult(E_FAIL);
    EXPECT_EQ(MAPI_E_NETWORK_ERROR, sync->TrySync());
    EXPECT_EQ(E_FAIL, sync->InitialSyncDelegateHierarchy());
    Sync::Synchronizer::Calls calls = Sync::Synchronizer::GetCalls();
    EXPECT_EQ(alive + 1, calls.alive);
    EXPECT_EQ(1, calls.abortSync);
    EXPECT_EQ(2, calls.trySync);
    EXPECT_EQ(3, calls.requestShutdown);
    sync->Release();
    EXPECT_EQ(alive, Sync::Synchronizer::GetCalls().alive);
    Sync::Synchronizer::ResetCalls();
}

}  // namespace StoreContextManagerTestFile
}  // namespace Korvex::Test
