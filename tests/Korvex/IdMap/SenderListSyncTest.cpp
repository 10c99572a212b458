// Passes that keep Outlook's Safe and Blocked Senders lists equal to the server's, against the test
// server and a profile of a store MAPI logged on. Passes run only inside Outlook: the cases of the
// InOutlook suites run in the copy of this test named OUTLOOK.EXE (and are skipped elsewhere); the
// BES edition is read once per process, so its case runs in a copy of its own.
#include <windows.h>
#include <mapiutil.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Environment/ProcessIdentity.h"
#include "IdMap/CWhiteBlackListSync.h"
#include "KeeperStoreTest.h"
#include "LogCapture.h"
#include "Mapi/ProfileParams.h"
#include "ProfileServices.h"
#include "RegistrySandbox.h"
#include "Requests/GetWhiteBlackListRequest.h"
#include "Requests/GetWhiteBlackListResponse.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/Response.h"
#include "Rpc/UserSession.h"
#include "ServerScript.h"
#include "SoapTest.h"
#include "Settings/PasswordProtection.h"
#include "Ui/Progress/ProgressMonitorDlg.h"

namespace Korvex::Test::SenderListSyncTest {

using KvxPlatform::ComPtr;
using Rpc::CWhiteBlackListSync;
using Rpc::UserSession;
using Lists = std::vector<std::wstring>;

const wchar_t kListsUser[] = L"senders-user@korvex.test";
// The section Outlook keeps the account's preferences in.
const MAPIUID kOutlookPrefsSection = {{0x4B, 0x56, 0x58, 0x57, 0x42, 0x53, 0x59, 0x4E, 0x43, 0x01, 0x02, 0x03, 0x04,
                                       0x05, 0x06, 0x07}};

// The server's lists, read with a request of the test's own.
struct ServerLists : Rpc::WhiteBlackListConsumer {
    void AddBlackListEntry(const wchar_t *address) override { black.push_back(address); }
    void AddWhiteListEntry(const wchar_t *address) override { white.push_back(address); }
    Lists white;
    Lists black;
};

// The bodies of the script's requests of the call.
std::vector<std::string> SentCalls(const ServerScript &script, const char *call)
{
    std::vector<std::string> bodies;
    for (const Json::Value &record : script.Requests()) {
        if (record["call"].asString() == call) {
            bodies.push_back(record["body"].asString());
        }
    }
    return bodies;
}

class SenderListSyncInOutlook : public KeeperStoreTest {
protected:
    void SetUp() override
    {
        if (Util::GetApplicationType() != Util::AppTypeOutlook) {
            GTEST_SKIP() << "runs in OUTLOOK.EXE (SenderListSync.PassesRunInOutlook)";
        }
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        m_com = true;
        KeeperStoreTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex", L"Other", 1);  // a device id
        m_storeModule = LoadLibraryW((BinDir() + L"\\signin_store\\KVXSTORE32.dll").c_str());
        ASSERT_NE(nullptr, m_storeModule);
        m_setOffline = reinterpret_cast<SetOfflineFn>(
            reinterpret_cast<void *>(GetProcAddress(m_storeModule, "KvxSignInStoreSetOffline")));
        ASSERT_NE(nullptr, m_setOffline);
        m_setOffline(0);
        TestServer::Reply reply = TestServer().Control(
            L"POST", L"/seed", "{\"accounts\": [{\"name\": \"senders-user@korvex.test\", \"password\": \"senders-secret\"}]}");
        ASSERT_EQ(200u, reply.status) << reply.body;
        m_services = std::make_unique<ProfileServices>(kProfileW);
        ASSERT_TRUE(m_services->Ready());
        ComPtr<IProfSect> own;
        ASSERT_EQ(S_OK, m_support->OpenProfileSection(nullptr, 0, own.Put()));
        const std::vector<BYTE> service = Binary(own.Get(), PR_SERVICE_UID);
        const std::vector<BYTE> provider = Binary(own.Get(), PR_PROVIDER_UID);
        ASSERT_EQ(sizeof(MAPIUID), service.size());
        ASSERT_EQ(sizeof(MAPIUID), provider.size());
        memcpy(&m_service, service.data(), sizeof m_service);
        memcpy(&m_provider, provider.data(), sizeof m_provider);
        // The profile the pass makes its own connection from.
        Util::ScopedDataBlob password(Util::EncryptPassword(L"senders-secret"));
        ASSERT_EQ(S_OK, m_services->SetText(m_service, PR_KORVEX_SERVER_NAME, m_script.Server().Host()));
        ASSERT_EQ(S_OK, m_services->SetLong(m_service, PR_KORVEX_SERVER_PORT, static_cast<LONG>(m_script.Server().Port())));
        ASSERT_EQ(S_OK, m_services->SetText(m_service, PR_KORVEX_EMAIL_ADDRESS, kListsUser));
        ASSERT_EQ(S_OK, m_services->SetBinary(m_service, PR_KORVEX_ENCRYPTED_PWD,
                                              std::vector<BYTE>(password.Data(), password.Data() + password.Size())));
        ASSERT_EQ(S_OK, m_services->SetText(m_service, PR_KORVEX_DISPLAY_NAME, L"Senders User"));
        ASSERT_EQ(S_OK, m_services->SetText(m_service, PR_KORVEX_FULL_EMAIL_ADDRESS, kListsUser));
        ASSERT_EQ(S_OK, m_services->SetBinary(m_service, PR_KORVEX_USER_ID, std::vector<BYTE>(16, 0)));
        RegisterSupport();
        m_session = UserSession::CreateInstance(kProfileW, kListsUser, L"senders-secret", m_script.Server().Host().c_str(),
                                                m_script.Server().Port(), FALSE, 1, nullptr, false, 0, FALSE);
        ASSERT_NE(nullptr, m_session);
        UserSession::SetAccountPrefsUID(&kOutlookPrefsSection);
    }
    void TearDown() override
    {
        if (!m_com) {
            return;  // skipped
        }
        if (Util::ProgressMonitorDlg *monitor = Util::ProgressMonitorDlg::GetInstance(false)) {
            monitor->ShutDown();
        }
        UserSession::ReleaseSharedSessions();
        m_services.reset();
        if (m_storeModule) {
            FreeLibrary(m_storeModule);
        }
        KeeperStoreTest::TearDown();
        CoUninitialize();
    }

    void SeedServer(const char *json)
    {
        const std::string body = std::string("{\"account\": \"senders-user@korvex.test\", ") + json + "}";
        TestServer::Reply reply = TestServer().Control(L"POST", L"/account", body);
        ASSERT_EQ(200u, reply.status) << reply.body;
    }
    HRESULT SetOutlook(ULONG tag, const wchar_t *text) { return m_services->SetText(kOutlookPrefsSection, tag, text); }
    std::wstring Outlook(ULONG tag) { return Text(m_services->Section(kOutlookPrefsSection).Get(), tag); }
    std::wstring Snapshot(ULONG tag) { return Text(m_services->Section(m_provider).Get(), tag); }
    bool HasSnapshot(ULONG tag)
    {
        LPSPropValue value = nullptr;
        const bool held = SUCCEEDED(HrGetOneProp(m_services->Section(m_provider).Get(), tag, &value));
        MAPIFreeBuffer(value);
        return held;
    }
    ServerLists Server()
    {
        ServerLists lists;
        Rpc::KorvexConnection connection(L"test", m_script.Server().Host().c_str(), m_script.Server().Port(), FALSE, 1,
                                         nullptr, FALSE);
        Rpc::GetWhiteBlackListRequest request;
        Rpc::Response *answer = nullptr;
        connection.SendRequestSynchronousKC(request, &answer, L"ServerLists", __LINE__);
        auto *read = dynamic_cast<Rpc::GetWhiteBlackListResponse *>(answer);
        EXPECT_NE(nullptr, read);
        if (read) {
            read->Consume(&lists);
        }
        Rpc::Response::Manager::DeleteResponse(answer);
        return lists;
    }
    using SetOfflineFn = void(WINAPI *)(int);
    bool m_com = false;
    ServerScript m_script;
    std::unique_ptr<ProfileServices> m_services;
    MAPIUID m_service{};
    MAPIUID m_provider{};
    HMODULE m_storeModule = nullptr;
    SetOfflineFn m_setOffline = nullptr;
    UserSession *m_session = nullptr;
};

TEST_F(SenderListSyncInOutlook, AFirstPassMergesBothSidesThenOutlookRemovalsReachTheServer)
{
    SeedServer("\"whiteList\": [\"b@y\"], \"blackList\": [], \"whiteListMax\": 100, \"blackListMax\": 100");
    ASSERT_EQ(S_OK, SetOutlook(CWhiteBlackListSync::kSafeSendersTag, L"a@x;"));
    ASSERT_EQ(TRUE, UserSession::SyncWhiteBlackLists(1, nullptr));
    EXPECT_EQ(L"a@x;b@y;", Outlook(CWhiteBlackListSync::kSafeSendersTag));
    EXPECT_EQ(L"a@x;b@y;", Snapshot(CWhiteBlackListSync::kWhiteSnapshotTag));
    EXPECT_EQ(L"", Snapshot(CWhiteBlackListSync::kBlackSnapshotTag));
    EXPECT_TRUE(HasSnapshot(CWhiteBlackListSync::kBlackSnapshotTag));
    ServerLists first = Server();
    EXPECT_EQ((Lists{L"b@y", L"a@x"}), first.white);
    EXPECT_TRUE(first.black.empty());

    // The user removes b@y in Outlook: the next pass sends that one removal and rewrites Outlook's list.
    ServerScript since;
    ASSERT_EQ(S_OK, SetOutlook(CWhiteBlackListSync::kSafeSendersTag, L"a@x;"));
    ASSERT_EQ(TRUE, UserSession::SyncWhiteBlackLists(0, nullptr));
    const std::vector<std::string> modifies = SentCalls(since, "ModifyWhiteBlackListRequest");
    ASSERT_EQ(1u, modifies.size());
    const std::string &body = modifies[0];
    EXPECT_NE(std::string::npos, body.find("<whiteList")) << body;
    EXPECT_EQ(std::string::npos, body.find("<blackList")) << body;
    EXPECT_NE(std::string::npos, body.find("op=\"-\"")) << body;
    EXPECT_EQ(std::string::npos, body.find("op=\"+\"")) << body;
    EXPECT_NE(std::string::npos, body.find(">b@y<")) << body;
    EXPECT_EQ(std::string::npos, body.find("a@x")) << body;
    EXPECT_EQ((Lists{L"a@x"}), Server().white);
    EXPECT_EQ(L"a@x;", Outlook(CWhiteBlackListSync::kSafeSendersTag));
    EXPECT_EQ(L"a@x;", Snapshot(CWhiteBlackListSync::kWhiteSnapshotTag));

    // Nothing changed on either side: a pass that does not refresh asks the server nothing.
    ServerScript quiet;
    ASSERT_EQ(TRUE, UserSession::SyncWhiteBlackLists(0, nullptr));
    EXPECT_EQ(0u, quiet.Requests().size());
}

TEST_F(SenderListSyncInOutlook, AServerLimitEndsTheProgressTaskWithTheServersNumber)
{
    SeedServer("\"whiteList\": [\"b@y\"], \"blackList\": [], \"whiteListMax\": 1, \"blackListMax\": 100");
    ASSERT_EQ(S_OK, SetOutlook(CWhiteBlackListSync::kSafeSendersTag, L"a@x;"));
    LogCapture log;
    EXPECT_EQ(TRUE, UserSession::SyncWhiteBlackLists(1, nullptr));
    EXPECT_EQ(1u, log.Count(Util::LogBits::Warning, L"WBSYNC: White limit exceeded. Max:1"));
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"Maximum number of Safe Senders exceeded (max is 1)"));
    EXPECT_EQ((Lists{L"b@y"}), Server().white);  // the server refused the whole change
}

TEST_F(SenderListSyncInOutlook, OfflineNoPassRuns)
{
    SeedServer("\"whiteList\": [\"b@y\"], \"blackList\": [\"@spam.test\"], \"whiteListMax\": 100, \"blackListMax\": 100");
    ASSERT_EQ(S_OK, SetOutlook(CWhiteBlackListSync::kSafeSendersTag, L"a@x;"));
    m_setOffline(1);
    ServerScript since;
    EXPECT_EQ(FALSE, UserSession::SyncWhiteBlackLists(1, nullptr));
    EXPECT_EQ(0u, since.Requests().size());
    EXPECT_EQ(L"a@x;", Outlook(CWhiteBlackListSync::kSafeSendersTag));
    EXPECT_FALSE(HasSnapshot(CWhiteBlackListSync::kWhiteSnapshotTag));
    m_setOffline(0);
}

// The BES edition, set before anything in the process reads it.
class SenderListSyncInOutlookBES : public SenderListSyncInOutlook {
protected:
    void SetUp() override
    {
        RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, L"Software\\Korvex", L"isBES", 1);
        SenderListSyncInOutlook::SetUp();
    }
};

TEST_F(SenderListSyncInOutlookBES, InTheBesEditionNoPassRuns)
{
    ASSERT_EQ(S_OK, SetOutlook(CWhiteBlackListSync::kSafeSendersTag, L"a@x;"));
    ServerScript since;
    EXPECT_EQ(FALSE, UserSession::SyncWhiteBlackLists(1, nullptr));
    EXPECT_EQ(0u, since.Requests().size());
    EXPECT_EQ(L"a@x;", Outlook(CWhiteBlackListSync::kSafeSendersTag));
    EXPECT_FALSE(HasSnapshot(CWhiteBlackListSync::kWhiteSnapshotTag));
}

TEST(SenderListSync, OutsideOutlookNoPassRuns)
{
    ServerScript script;
    LogCapture log;
    EXPECT_EQ(FALSE, UserSession::SyncWhiteBlackLists(1, nullptr));
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"WBSYNC: disabled outside Outlook"));
    EXPECT_EQ(0u, script.Requests().size());
}

TEST(SenderListSync, PassesRunInOutlook)
{
    struct Run {
        const wchar_t *suite;
        int cases;
    };
    for (const Run &run : {Run{L"SenderListSyncInOutlook.*", 3}, Run{L"SenderListSyncInOutlookBES.*", 1}}) {
        ExpectChildCasesPass(BinDir() + L"\\OUTLOOK.EXE", run.suite, run.cases, 180000);
    }
}

}  // namespace Korvex::Test::SenderListSyncTest
