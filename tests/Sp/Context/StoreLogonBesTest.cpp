// The BES agent's side of the store contexts, run in a copy of the tests named BLACKBERRYAGENT.EXE:
// background parent-store logons sharing the session of "BlackBerryServer" until it has been idle
// for thirty seconds, their withdrawal, the pool's store sync jobs on "JOB_EXEC" threads, and a
// server change that becomes such a job unless "BESThreadPoolDisabled" is set, and the delegate
// message's user-removal trigger. Also the refusals of a device-server user's removal.
#include <gtest/gtest.h>

#include <mapix.h>

#include <list>

#include "../Sync/ChangeStoreFixture.h"
#include "ChildProcess.h"
#include "Context/WaitSet.h"
#include "Environment/ProcessIdentity.h"
#include "LogCapture.h"
#include "Logging/KVXLogging.h"
#include "Objects/KorvexMessage.h"
#include "Pool/CJobsPrototype.h"
#include "Pool/CPriorityThreadPool.h"
#include "Pool/CStoreSyncJob.h"
#include "ProfileSandbox.h"
#include "Rpc/Dom.h"
#include "Rpc/Response.h"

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

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
