// The BES agent's side of the store contexts, run in a copy of the tests named BLACKBERRYAGENT.EXE:
// background parent-store logons sharing the session of "BlackBerryServer" until it has been idle
// for thirty seconds, their withdrawal, the pool's store sync jobs on "JOB_EXEC" threads, and a
// server change that becomes such a job unless "BESThreadPoolDisabled" is set, and the delegate
// message's user-removal trigger. Also a device-server user's removal: its refusals, and an
// embedded user's stores leaving the profile, its folders and its ids.
#include <gtest/gtest.h>

#include <mapix.h>

#include <cstring>
#include <filesystem>
#include <list>
#include <memory>

#include "../Sync/ChangeStoreFixture.h"
#include "ChildProcess.h"
#include "Context/WaitSet.h"
#include "EmbeddedWrappers/IMsgStoreEmbeddedWrapperImpl.h"
#include "IdMap/IdMapper.h"
#include "Environment/ProcessIdentity.h"
#include "LogCapture.h"
#include "Mapi/ClientSwitches.h"
#include "Logging/KVXLogging.h"
#include "Objects/KorvexMessage.h"
#include "Pool/CJobsPrototype.h"
#include "Pool/CPriorityThreadPool.h"
#include "Pool/CStoreSyncJob.h"
#include "ProfileSandbox.h"
#include "ProfileServices.h"
#include "Provider/KorvexMSProvider.h"
#include "Rpc/Dom.h"
#include "Rpc/Response.h"
#include "ScriptedUi.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using Store::g_StoreContextManager;
using Util::LogBits::Error;
using Util::LogBits::General;
using Prototype = CMultiThreadedSingleton<CJobsPrototype<CStoreSyncJob>>;

// Notes the thread it ran on.
struct ThreadNoting : Store::IExecutionBridge {
    void Execute() override
    {
        onJobThread = g_logger.IsThreadName(L"JOB_EXEC") != 0;
        SetEvent(done);
    }
    ~ThreadNoting() override { CloseHandle(done); }
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool onJobThread = false;
};

bool WaitForCompleted(int count)
{
    for (int i = 0; i < 1000 && Prototype::Instance().CompletedJobs() < count; ++i) {
        Sleep(10);
    }
    return Prototype::Instance().CompletedJobs() >= count;
}

// An administration answer in which the account changed.
Rpc::Response *ChangedAnswer(const std::wstring &id, IXMLDOMDocument2 *&document)
{
    const std::wstring xml = L"<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
                             L"<AdminWaitSetResponse xmlns=\"urn:korvexAdmin\" waitSet=\"ws-1\" seq=\"2\"><a id=\"" +
                             id + L"\"/></AdminWaitSetResponse></soap:Body></soap:Envelope>";
    if (FAILED(Rpc::Dom::CreateDocument(&document)) || !document) {
        return nullptr;
    }
    document->put_async(VARIANT_FALSE);
    BSTR text = SysAllocString(xml.c_str());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    document->loadXML(text, &loaded);
    SysFreeString(text);
    return Rpc::Response::Manager::NewResponse(document);
}

#define CHILD_CHECK(condition, code)                                                                                 \
    if (!(condition)) {                                                                                              \
        fprintf(stderr, "failed: %s\n", #condition);                                                                 \
        return code;                                                                                                 \
    }

int LogonsShareTheAgentsSession()
{
    LogCapture log;
    {
        ComPtr<IProfAdmin> admin;
        CHILD_CHECK(SUCCEEDED(MAPIAdminProfiles(0, admin.Put())), 10);
        admin->CreateProfile(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"BlackBerryServer")), nullptr, 0,
                             MAPI_UNICODE);
    }
    BYTE unknownStore[24] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 0, 0, 0};
    const SBinary parent{sizeof(unknownStore), unknownStore};
    HANDLE events[3] = {};
    CHILD_CHECK(g_StoreContextManager.InitiateStoreLogon(L"BlackBerryServer", parent, &events[0]) == S_OK, 11);
    CHILD_CHECK(g_StoreContextManager.InitiateStoreLogon(L"BlackBerryServer", parent, &events[1]) == S_OK, 12);
    CHILD_CHECK(g_StoreContextManager.InitiateStoreLogon(L"NoSuchProfile", parent, &events[2]) == S_OK, 13);
    for (HANDLE event : events) {
        CHILD_CHECK(event && WaitForSingleObject(event, 30000) == WAIT_OBJECT_0, 14);
    }
    CHILD_CHECK(g_StoreContextManager.HasSharedLogonSession(), 15);
    CHILD_CHECK(log.Count(General, L"Created shared store logon session") == 1, 16);
    CHILD_CHECK(log.Count(General, L"starting thread pool..") == 1, 17);
    CHILD_CHECK(log.Count(Error, L"Failed to open parent store: 0x") == 2, 18);
    CHILD_CHECK(log.Count(Error, L"Failed to logon onto parent store: 0x") == 1, 19);
    HANDLE unknown = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CHILD_CHECK(g_StoreContextManager.RemoveStoreLogon(unknown) == MAPI_E_NOT_FOUND, 20);
    CloseHandle(unknown);
    for (HANDLE event : events) {
        CHILD_CHECK(g_StoreContextManager.RemoveStoreLogon(event) == S_OK, 21);
    }
    CHILD_CHECK(g_StoreContextManager.RemoveStoreLogon(events[0]) == MAPI_E_NOT_FOUND, 22);
    // Thirty idle seconds later the logon thread's next time-out lets the session go; the next
    // request makes a new one.
    for (int i = 0; i < 450 && g_StoreContextManager.HasSharedLogonSession(); ++i) {
        Sleep(100);
    }
    CHILD_CHECK(!g_StoreContextManager.HasSharedLogonSession(), 23);
    CHILD_CHECK(log.Count(General, L"Released shared store logon session") == 1, 24);
    HANDLE again = nullptr;
    CHILD_CHECK(g_StoreContextManager.InitiateStoreLogon(L"BlackBerryServer", parent, &again) == S_OK, 25);
    CHILD_CHECK(WaitForSingleObject(again, 30000) == WAIT_OBJECT_0, 26);
    CHILD_CHECK(log.Count(General, L"Created shared store logon session") == 2, 27);
    CHILD_CHECK(g_StoreContextManager.RemoveStoreLogon(again) == S_OK, 28);
    g_StoreContextManager.ReleaseStoreLogonSessionWithHandler();
    CHILD_CHECK(!g_StoreContextManager.HasSharedLogonSession(), 29);
    return 0;
}

int StoreSyncsRunAsPoolJobs()
{
    ThreadNoting bridge;
    const int before = Prototype::Instance().CompletedJobs();
    CHILD_CHECK(g_StoreContextManager.QueueStoreSyncJob(&bridge), 30);
    CHILD_CHECK(WaitForSingleObject(bridge.done, 10000) == WAIT_OBJECT_0 && bridge.onJobThread, 31);
    CHILD_CHECK(WaitForCompleted(before + 1), 32);

    TempDir dir;
    KvxPstTest::Logon pst;
    Store::IStoreContext *context = nullptr;
    ComPtr<IMAPIFolder> ipm;
    CHILD_CHECK(OpenChangeStore(dir.Path() / L"agent.kdb", pst, context, ipm), 33);
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"PreSyncDelaySecsAfterRemoteChange", 0);
    const std::wstring id = L"{0000002A-0000-4000-8000-00000000002A}";
    std::list<Store::AccountWaitsetInfo> copy(1);
    copy.front().name = L"agent.user@example.test";
    copy.front().id = id;
    const Bytes key = P::Binary(pst.store.Get(), PR_STORE_ENTRYID);
    copy.front().SetMailboxEid(Bin(key));
    IXMLDOMDocument2 *document = nullptr;
    Rpc::Response *response = ChangedAnswer(id, document);
    CHILD_CHECK(response, 34);
    Store::CWaitSet waitSet(L"Agent", L"mail.example.test", TRUE);
    int failures = 2;
    LogCapture log;
    const int queued = Prototype::Instance().CompletedJobs();
    waitSet.ProcessWaitSetResponse(copy, response, nullptr, failures);
    CHILD_CHECK(WaitForCompleted(queued + 1), 35);
    CHILD_CHECK(log.Count(General, L"Finished syncing") == 0, 36);
    CHILD_CHECK(failures == 0, 37);

    // A queued job holds a reference of the context until it has run; a refused twin gives its back.
    const auto refs = [context] {
        context->AddRef();
        return context->Release();
    };
    const ULONG base = refs();
    const int held = Prototype::Instance().CompletedJobs();
    g_StoreContextManager.Pool().Suspend();
    waitSet.ProcessWaitSetResponse(copy, response, nullptr, failures);
    const ULONG whileQueued = refs();
    waitSet.ProcessWaitSetResponse(copy, response, nullptr, failures);
    const ULONG withTwin = refs();
    g_StoreContextManager.Pool().Resume();
    CHILD_CHECK(whileQueued == base + 1 && withTwin == base + 1, 43);
    CHILD_CHECK(WaitForCompleted(held + 2), 44);
    CHILD_CHECK(refs() == base, 45);

    // With the pool switched off the sync runs on the caller's thread and no job completes.
    const int pooled = Prototype::Instance().CompletedJobs();
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"BESThreadPoolDisabled", 1);
    waitSet.ProcessWaitSetResponse(copy, response, nullptr, failures);
    CHILD_CHECK(log.Count(General, L"Finished syncing 'agent.user@example.test'") == 1, 38);
    CHILD_CHECK(Prototype::Instance().CompletedJobs() == pooled, 39);
    Rpc::Response::Manager::DeleteResponse(response);
    document->Release();
    CloseChangeStore(pst, context, ipm);
    return 0;
}

// The agent's zeroed handheld configuration marks the user for removal; anything else, or a write that
// failed, does not.
int TheShutdownTriggerNeedsEveryValueZeroed()
{
    TempDir dir;
    OpenedStore store;
    CHILD_CHECK(store.Open(dir.Path() / L"trigger.kdb"), 40);
    BYTE none = 0;
    struct Case {
        const wchar_t *messageClass;
        LONG last;
        bool removes;
        bool written;
    };
    for (const Case c : {Case{L"RIM.BlackBerry.Handheld.Config", 0, true, true},
                         Case{L"rim.blackberry.handheld.config", 0, true, true},
                         Case{L"RIM.BlackBerry.Handheld.Config", 1, false, true}, Case{L"IPM.Note", 0, false, true},
                         Case{L"RIM.BlackBerry.Handheld.Config", 0, false, false}}) {
        // Without an inner message the write fails.
        IMessage *inner = c.written ? P::NewMessage(store.ipm.Get()).Detach() : nullptr;
        auto *message = new Store::KorvexDelegateMessage(inner, nullptr);
        message->AddRef();
        SPropValue values[6] = {};
        const ULONG tags[] = {0x602C0003, 0x602E0003, 0x60370102, 0x60380003, 0x603F0003};
        for (int i = 0; i < 5; ++i) {
            values[i].ulPropTag = tags[i];
            if (PROP_TYPE(tags[i]) == PT_BINARY) {
                values[i].Value.bin = {0, &none};
            }
        }
        values[4].Value.l = c.last;
        values[5].ulPropTag = PR_MESSAGE_CLASS_W;
        values[5].Value.lpszW = const_cast<wchar_t *>(c.messageClass);
        const HRESULT hr = message->SetProps(6, values, nullptr);
        const bool removes = message->RemovesBESUser();
        message->Release();
        CHILD_CHECK(SUCCEEDED(hr) == c.written, 42);
        CHILD_CHECK(removes == c.removes, 41);
    }
    return 0;
}

KVX_CHILD_ROLE(bes_agent_contexts)
{
    RegistrySandbox::Clean();
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"isBES", 1);
    CHILD_CHECK(Mapi::IsBESKVX() && Util::GetApplicationType() == Util::AppTypeBlackBerryAgent, 2);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CHILD_CHECK(StartChangeMapi(), 3);
    int code = LogonsShareTheAgentsSession();
    if (code == 0) {
        code = StoreSyncsRunAsPoolJobs();
    }
    if (code == 0) {
        code = TheShutdownTriggerNeedsEveryValueZeroed();
    }
    g_StoreContextManager.Pool().Stop();
    g_StoreContextManager.RemoveAllStoreLogons();
    MAPIUninitialize();
    return code;
}

TEST(StoreContextAgent, LogonsShareTheAgentsSessionAndStoreSyncsRunAsPoolJobs)
{
    ProfileSandbox profiles;
    const ProcessResult result = RunProgram(BinDir() + L"\\blackberryagent.exe", {L"--child=bes_agent_contexts"}, 240000);
    RegistrySandbox::Clean();
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(0u, result.exitCode);
}

class RemoveBESUser : public ChangeStoreTest {};

TEST_F(RemoveBESUser, RefusesWithoutAStoreItsContextOrTheProfilesLockAndEditsNothingThen)
{
    LogCapture log;
    EXPECT_EQ(E_INVALIDARG, g_StoreContextManager.RemoveBESUser(nullptr));
    KvxPstTest::Logon other = KvxPstTest::Provider::Open(m_dir.Path() / L"other.kdb");
    ASSERT_TRUE(other.store);
    EXPECT_EQ(E_FAIL, g_StoreContextManager.RemoveBESUser(other.store.Get()));
    EXPECT_EQ(1u, log.Count(Error, L"Failed to get context for store. Error 0x80004005"));

    // A profile name no mutex can be named after: the lock cannot be set up.
    m_context->SetSyncMsgTypes(0x3F, FALSE);
    ASSERT_TRUE(g_StoreContextManager.SetupContextForStore(StoreP(), StoreP(), L"Bad\\Profile"));
    EXPECT_EQ(E_FAIL, g_StoreContextManager.RemoveBESUser(StoreP()));
    EXPECT_EQ(1u, log.Count(Error, L"ERROR - could not init global sync lock. no global protection"));
    EXPECT_EQ(0u, log.Count(General, L" trying to get the sync lock..."));
    EXPECT_EQ(0x3Fu, m_context->GetSyncMsgTypes());

    // With the lock: a store the profile does not list answers the cache's miss.
    ASSERT_TRUE(g_StoreContextManager.SetupContextForStore(StoreP(), StoreP(), kProfile));
    EXPECT_TRUE(FAILED(g_StoreContextManager.RemoveBESUser(StoreP())));
    EXPECT_EQ(1u, log.Count(General, L" got the sync lock..."));
    EXPECT_EQ(1u, log.Count(General, L"Parent store does not have embedded stores."));
    EXPECT_EQ(0x3Fu, m_context->GetSyncMsgTypes());
    // The two extra set-ups took references of their own.
    m_context->Release();
    m_context->Release();
}

// The fixture's store is the parent of device-server users' embedded stores: the profile lists the
// parent's service and theirs, each store provider's section holding its store's entry id and each
// embedded id naming the parent's provider section, and every embedded store is open over the
// parent's local store with a context of its own.
class EmbeddedUserRemoval : public ChangeStoreTest {
protected:
    static constexpr ULONG kAddressTag = PROP_TAG(PT_UNICODE, 0x6650);

    struct Embedded {
        MAPIUID service{};
        Store::Wrappers::IMsgStoreEmbeddedWrapperImpl *store = nullptr;  // one reference, the test's
        Store::IStoreContext *context = nullptr;
        Bytes key;
    };

    void SetUp() override
    {
        ChangeStoreTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ComPtr<IProfAdmin> admin;
        ASSERT_EQ(S_OK, MAPIAdminProfiles(0, admin.Put()));
        ASSERT_EQ(S_OK, admin->CreateProfile(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(kProfile)), nullptr, 0,
                                             MAPI_UNICODE));
        m_services = std::make_unique<ProfileServices>(kProfile);
        ASSERT_TRUE(m_services->Ready());
    }
    void TearDown() override
    {
        for (Embedded &e : m_embedded) {
            Close(e);
        }
        m_services.reset();
        ChangeStoreTest::TearDown();
    }

    // The parent's service; its store provider's section holds entryId.
    MAPIUID AddParent(const Bytes &entryId)
    {
        const MAPIUID service = m_services->Add("KVMS_Secondary");
        EXPECT_EQ(S_OK, m_services->SetText(service, kAddressTag, kOwnerEmail));
        m_parentProvider = m_services->StoreProvider(service);
        EXPECT_EQ(S_OK, m_services->SetBinary(m_parentProvider, PR_ENTRYID, entryId));
        return service;
    }

    // An embedded store of the address below the parent added last, with its service and context.
    Embedded &AddEmbedded(const std::wstring &address)
    {
        Embedded &e = m_embedded.emplace_back();
        e.service = m_services->Add("KVMS_Embedded");
        EXPECT_EQ(S_OK, m_services->SetText(e.service, kAddressTag, address));
        MAPIUID key{};
        CoCreateGuid(reinterpret_cast<GUID *>(&key));
        BYTE id[Store::EmbeddedColumnMapper::kStoreEntryIdSize] = {};
        std::memcpy(id + 4, &Store::kEmbeddedStoreProvider, 16);
        std::memcpy(id + 20, &key, 16);
        std::memcpy(id + 36, &m_parentProvider, 16);
        Mapi::ProfileParams params;
        params.bPrimaryStore = FALSE;
        params.bEmbeddedStore = TRUE;
        params.wsDelegateDisplayName = address.c_str();
        params.wsDelegateFullEmailAddress = address.c_str();
        params.wsProfileName = kProfile;
        StoreP()->AddRef();
        e.store = new Store::Wrappers::IMsgStoreEmbeddedWrapperImpl(StoreP(), params, id, key);
        e.store->AddRef();
        EXPECT_EQ(S_OK, e.store->Initialize());
        Mapi::NamedPropsManager::SetNamedProps(e.store);
        e.key = P::Binary(e.store, PR_STORE_ENTRYID);
        EXPECT_EQ(S_OK, m_services->SetBinary(m_services->StoreProvider(e.service), PR_ENTRYID, e.key));
        g_StoreContextManager.LockStoreContextManager();
        EXPECT_TRUE(g_StoreContextManager.SetupContextForStore(e.store, e.store, kProfile));
        EXPECT_TRUE(g_StoreContextManager.GetContextForStore(e.store, &e.context, 0));
        if (e.context) {
            EXPECT_TRUE(e.context->InitStoreContext(m_pst.support, kProfile, params));
        }
        g_StoreContextManager.UnlockStoreContextManager();
        return e;
    }

    static void Close(Embedded &e)
    {
        if (e.context) {
            e.context->Release();
            e.context = nullptr;
        }
        while (!e.key.empty() && g_StoreContextManager.RemoveStoreContext(e.key)) {
        }
        if (e.store) {
            e.store->Release();
            e.store = nullptr;
        }
    }

    // A saved message of the embedded store's root folder, known to its id map as serverId.
    static void MapMessage(Embedded &e, long serverId)
    {
        ULONG type = 0;
        ComPtr<IMAPIFolder> root;
        ASSERT_EQ(S_OK, e.store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_MODIFY, &type,
                                           reinterpret_cast<LPUNKNOWN *>(root.Put())));
        ComPtr<IMessage> message = P::NewMessage(root.Get());
        ASSERT_TRUE(message);
        ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
        ASSERT_NE(nullptr, e.context->GetIdMapper());
        e.context->GetIdMapper()->Put(serverId, message.Get(), 0);
    }

    // The parent's "Embedded Stores" folder, holding one folder per embedded store.
    ComPtr<IMAPIFolder> EmbeddedStoresFolder()
    {
        ULONG type = 0;
        ComPtr<IMAPIFolder> root;
        ComPtr<IMAPIFolder> stores;
        if (SUCCEEDED(StoreP()->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_MODIFY, &type,
                                          reinterpret_cast<LPUNKNOWN *>(root.Put())))) {
            root->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"Embedded Stores")),
                               nullptr, nullptr, MAPI_UNICODE | OPEN_IF_EXISTS, stores.Put());
        }
        return stores;
    }
    // The entry id of the address's folder in there, or empty.
    Bytes AccountFolder(const std::wstring &address)
    {
        ComPtr<IMAPIFolder> stores = EmbeddedStoresFolder();
        ComPtr<IMAPITable> table;
        if (!stores || FAILED(stores->GetHierarchyTable(0, table.Put()))) {
            return {};
        }
        for (const Bytes &id : P::EntryIds(table.Get())) {
            if (P::Text(P::OpenFolder(StoreP(), id).Get(), PR_DISPLAY_NAME_W) == address) {
                return id;
            }
        }
        return {};
    }

    std::unique_ptr<ProfileServices> m_services;
    MAPIUID m_parentProvider{};
    std::list<Embedded> m_embedded;
    ProfileSandbox m_profiles;
    ScriptedUi m_ui;
};

TEST_F(EmbeddedUserRemoval, AnEmbeddedStoresIdMapLiesBesideTheFileOfTheStoreItLivesIn)
{
    const Bytes parentKey = P::Binary(StoreP(), PR_STORE_ENTRYID);
    AddParent(parentKey);
    Embedded &e = AddEmbedded(L"ann.map@example.test");
    ASSERT_TRUE(e.context);
    MapMessage(e, 4101);
    EXPECT_TRUE(e.context->GetIdMapper()->Contains(4101));
    EXPECT_TRUE(std::filesystem::exists(m_dir.Path() / L"changes(ann.map@example.test).idmv"));
    // The parent's own map is another one.
    EXPECT_FALSE(m_context->GetIdMapper()->Contains(4101));
}

// Removing an embedded user: its service leaves the profile and its folders the parent's store,
// its ids going only with them; the last user of a parent without a sync mask takes the parent's
// service along, a parent that syncs or has another user keeps it.
TEST_F(EmbeddedUserRemoval, TheLastUserOfAParentThatDoesNotSyncTakesTheParentsServiceAlong)
{
    struct Case {
        const char *name;
        LONG parentMask;
        bool otherUser;      // a second embedded store below the parent
        bool parentOpen;     // the profile's parent entry id is the open store's
        bool foldersMoved;   // the user's folders were moved away behind the store's back
        bool succeeds;
        bool parentRemoved;
        bool last;
    };
    const Case cases[] = {
        {"last user, parent without mask", 0, false, true, false, true, true, true},
        {"last user, parent syncing", 0x3F, false, true, false, true, false, true},
        {"another user stays", 0, true, true, false, true, false, false},
        {"parent not open", 0, false, false, false, false, false, true},
        {"folders moved away", 0x3F, false, true, true, false, false, true},
    };
    const Bytes parentKey = P::Binary(StoreP(), PR_STORE_ENTRYID);
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        Bytes key = parentKey;
        if (!c.parentOpen) {
            key.back() ^= 0xFF;
        }
        const MAPIUID parent = AddParent(key);
        m_context->SetSyncMsgTypes(static_cast<ULONG>(c.parentMask), FALSE);
        const std::wstring address = L"user" + std::to_wstring(round) + L"@example.test";
        Embedded &user = AddEmbedded(address);
        ASSERT_TRUE(user.context);
        MAPIUID other{};
        if (c.otherUser) {
            other = AddEmbedded(L"other" + std::to_wstring(round) + L"@example.test").service;
        }
        MapMessage(user, 5000 + round);
        ASSERT_TRUE(user.context->GetIdMapper()->Contains(5000 + round));
        const Bytes folder = AccountFolder(address);
        ASSERT_FALSE(folder.empty());
        if (c.foldersMoved) {
            ASSERT_EQ(S_OK, EmbeddedStoresFolder()->CopyFolder(static_cast<ULONG>(folder.size()),
                                                               reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(folder.data())),
                                                               nullptr, m_ipm.Get(), nullptr, 0, nullptr, FOLDER_MOVE));
        }

        LogCapture log;
        const HRESULT hr = g_StoreContextManager.RemoveBESUser(user.store);
        EXPECT_EQ(c.succeeds, SUCCEEDED(hr)) << std::hex << hr;
        EXPECT_FALSE(m_services->Listed(user.service));
        EXPECT_EQ(c.parentRemoved, !m_services->Listed(parent));
        if (c.otherUser) {
            EXPECT_TRUE(m_services->Listed(other));
        }
        EXPECT_TRUE(AccountFolder(address).empty());
        // The ids stay while the folders do.
        EXPECT_EQ(c.foldersMoved, user.context->GetIdMapper()->Contains(5000 + round) != FALSE);
        EXPECT_EQ(c.last ? 1u : 0u, log.Count(General, L"Last embedded store is being removed."));
        EXPECT_EQ(c.parentRemoved ? 1u : 0u, log.Count(General, L"Parent store not in use. Removing from profile."));
        EXPECT_EQ(c.parentOpen ? 0u : 1u,
                  log.Count(Error, L"Failed to get context for parent store. Error 0x80004005"));
        EXPECT_EQ(0u, log.Count(Error, L"Failed to remove embedded user's folders"));

        for (Embedded &e : m_embedded) {
            m_services->Remove(e.service);
            Close(e);
        }
        m_embedded.clear();
        m_services->Remove(parent);
    }
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
