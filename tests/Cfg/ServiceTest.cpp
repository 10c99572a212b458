// The account service configured the way a tool does it: a stand-in profile with the service, one
// ConfigureMsgService with values and no UI flags, accounts of the test server, store files in a
// folder of the test's own (KorvexKDBFolder).
#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KvxMapiProfiles.h"
#include "LogCapture.h"
#include "Mapi/ProfileParams.h"
#include "PstFixture.h"
#include "PstProfile.h"
#include "ProfileSandbox.h"
#include "RegistrySandbox.h"
#include "Rpc/UserSession.h"
#include "ScriptedUi.h"
#include "ServerScript.h"
#include "ServiceProps.h"
#include "Settings/PasswordProtection.h"
#include "TempDir.h"

namespace Korvex::Test::ServiceTest {

using KvxPlatform::ComPtr;
namespace fs = std::filesystem;

const wchar_t kPassword[] = L"S3cret-\u00e4";

void SeedCfgAccounts()
{
    TestServer::Reply reply = TestServer().Control(
        L"POST", L"/seed",
        "{\"accounts\": [{\"name\": \"user1@example.test\", \"password\": \"S3cret-\\u00e4\", \"displayName\": "
        "\"User One\", \"aliases\": [\"alias1@example.test\"]},"
        " {\"name\": \"user2@example.test\", \"password\": \"other-secret\"}]}");
    ASSERT_EQ(200u, reply.status) << reply.body;
}

class Values {
public:
    Values &Text(ULONG tag, const std::wstring &text)
    {
        m_texts.push_back(std::make_unique<std::wstring>(text));
        Add(tag).Value.lpszW = m_texts.back()->data();
        return *this;
    }
    Values &Long(ULONG tag, ULONG value)
    {
        Add(tag).Value.ul = value;
        return *this;
    }
    ULONG Count() const { return static_cast<ULONG>(m_values.size()); }
    SPropValue *Get() { return m_values.data(); }

private:
    SPropValue &Add(ULONG tag)
    {
        m_values.push_back(SPropValue{});
        m_values.back().ulPropTag = tag;
        return m_values.back();
    }
    std::vector<SPropValue> m_values;
    std::vector<std::unique_ptr<std::wstring>> m_texts;
};

class CfgService : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        ProfileSandbox::Clean();
        RegistrySandbox::Clean();
        RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"KorvexKDBFolder", m_folder.Path().wstring());
        SeedCfgAccounts();
        ASSERT_EQ(S_OK, m_profile.Create());

    }
    void TearDown() override
    {
        Rpc::UserSession::ReleaseSharedSessions();
        ProfileSandbox::Clean();
        RegistrySandbox::Clean();
        MAPIUninitialize();
    }

    Values Account(const std::wstring &email, const std::wstring &password)
    {
        Values v;
        v.Text(PR_KORVEX_SERVER_NAME, m_script.Server().Host() + L":" + std::to_wstring(m_script.Server().Port()))
            .Text(PR_KORVEX_EMAIL_ADDRESS, email)
            .Text(PR_KORVEX_ENCRYPTED_PWD_W, password)
            .Long(PR_KORVEX_USE_SECURE_CONXN, FALSE)
            .Long(PR_KORVEX_PROXY_OPTION_SELECTION, 1);
        return v;
    }
    HRESULT Configure(Values v, ULONG flags = 0) { return m_profile.Configure(v.Count(), v.Get(), flags); }

    ComPtr<IProfSect> ServiceSection()
    {
        ComPtr<IProfAdmin> profiles;
        ComPtr<IMsgServiceAdmin> services;
        ComPtr<IProfSect> section;
        MAPIAdminProfiles(0, profiles.Put());
        profiles->AdminServices(reinterpret_cast<LPTSTR>(const_cast<char *>(m_profile.Name().c_str())), nullptr, 0, 0,
                                services.Put());
        MAPIUID uid = m_profile.ServiceUid();
        services->OpenProfileSection(&uid, nullptr, MAPI_MODIFY | MAPI_FORCE_ACCESS, section.Put());
        return section;
    }
    static std::vector<BYTE> Bytes(IMAPIProp *object, ULONG tag)
    {
        SPropValue *v = nullptr;
        std::vector<BYTE> out;
        if (SUCCEEDED(HrGetOneProp(object, tag, &v)) && v->ulPropTag == tag) {
            out.assign(v->Value.bin.lpb, v->Value.bin.lpb + v->Value.bin.cb);
        }
        MAPIFreeBuffer(v);
        return out;
    }
    static std::wstring Text(IMAPIProp *object, ULONG tag)
    {
        SPropValue *v = nullptr;
        std::wstring out;
        if (SUCCEEDED(HrGetOneProp(object, tag, &v)) && v->ulPropTag == tag && v->Value.lpszW) {
            out = v->Value.lpszW;
        }
        MAPIFreeBuffer(v);
        return out;
    }
    static LONG Long(IMAPIProp *object, ULONG tag)
    {
        SPropValue *v = nullptr;
        LONG out = -1;
        if (SUCCEEDED(HrGetOneProp(object, tag, &v)) && v->ulPropTag == tag) {
            out = v->Value.l;
        }
        MAPIFreeBuffer(v);
        return out;
    }
    fs::path StorePath() const
    {
        return m_folder.Path() / L"Microsoft" / L"Outlook" / (std::wstring(m_profile.Name().begin(), m_profile.Name().end()) + L".kdb");
    }

    ScriptedUi m_ui;  // no box is expected
    TempDir m_folder;
    ServerScript m_script;
    KvxPstTest::PstProfile m_profile{"CfgMain", "KVMS"};
};

TEST_F(CfgService, AToolConfiguresTheServiceWithoutUi)
{
    LogCapture capture;
    ASSERT_EQ(S_OK, Configure(Account(L"user1@example.test", kPassword)));

    ComPtr<IProfSect> service = ServiceSection();
    EXPECT_EQ(m_script.Server().Host(), Text(service.Get(), PR_KORVEX_SERVER_NAME));
    EXPECT_EQ(static_cast<LONG>(m_script.Server().Port()), Long(service.Get(), PR_KORVEX_SERVER_PORT));
    EXPECT_EQ(L"User One", Text(service.Get(), PR_KORVEX_DISPLAY_NAME));
    EXPECT_EQ(L"user1@example.test", Text(service.Get(), PR_KORVEX_FULL_EMAIL_ADDRESS));
    EXPECT_EQ(16u, Bytes(service.Get(), PR_KORVEX_USER_ID).size());
    const std::vector<BYTE> blob = Bytes(service.Get(), PR_KORVEX_ENCRYPTED_PWD);
    wchar_t *plain = Util::DecryptPassword(static_cast<unsigned long>(blob.size()), blob.data());
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(std::wstring(kPassword), plain);
    Util::FreeDecryptedPassword(plain);

    ComPtr<IProfSect> provider = m_profile.ProviderSection();
    const std::vector<BYTE> mdb = Bytes(provider.Get(), PR_MDB_PROVIDER);
    EXPECT_EQ(std::vector<BYTE>(Cfg::kAccountStoreUid, Cfg::kAccountStoreUid + 16), mdb);
    const std::vector<BYTE> id = Bytes(provider.Get(), PR_ENTRYID);
    const std::wstring path = StorePath().wstring();
    const BYTE *p = reinterpret_cast<const BYTE *>(path.c_str());
    EXPECT_NE(id.end(), std::search(id.begin(), id.end(), p, p + path.size() * sizeof(wchar_t)));
    ASSERT_TRUE(fs::is_regular_file(StorePath()));
    KvxPstTest::Logon logon = KvxPstTest::Provider::Open(StorePath());
    EXPECT_EQ(S_OK, logon.hr);

    // No log line holds the password.
    for (const Util::LogLine &line : capture.Lines()) {
        EXPECT_EQ(std::wstring::npos, line.text.find(kPassword)) << "a log line holds the password";
    }
    // Nor does any value of the profile's sections.
    for (IProfSect *section : {service.Get(), provider.Get()}) {
        ULONG count = 0;
        SPropValue *values = nullptr;
        ASSERT_TRUE(SUCCEEDED(section->GetProps(nullptr, MAPI_UNICODE, &count, &values)));
        for (ULONG i = 0; i < count; ++i) {
            if (PROP_TYPE(values[i].ulPropTag) == PT_UNICODE) {
                EXPECT_EQ(nullptr, wcsstr(values[i].Value.lpszW, kPassword));
            }
        }
        MAPIFreeBuffer(values);
    }
}

TEST_F(CfgService, AConnectionResetWritesNothing)
{
    m_script.Inject(R"({"call": "AuthRequest", "reset": true})");
    EXPECT_EQ(MAPI_E_NETWORK_ERROR, Configure(Account(L"user1@example.test", kPassword)));
    ComPtr<IProfSect> service = ServiceSection();
    EXPECT_EQ(L"", Text(service.Get(), PR_KORVEX_SERVER_NAME));
    EXPECT_TRUE(Bytes(m_profile.ProviderSection().Get(), PR_ENTRYID).empty());
    EXPECT_FALSE(fs::exists(StorePath()));
    size_t auths = 0;
    for (const Json::Value &record : m_script.Requests()) {
        auths += record["call"].asString() == "AuthRequest";
    }
    EXPECT_EQ(1u, auths);
}

TEST_F(CfgService, AnotherAccountIsRefused)
{
    ASSERT_EQ(S_OK, Configure(Account(L"user1@example.test", kPassword)));
    const std::vector<BYTE> id = Bytes(ServiceSection().Get(), PR_KORVEX_USER_ID);
    Rpc::UserSession::ReleaseSharedSessions();
    EXPECT_EQ(MAPI_E_EXTENDED_ERROR, Configure(Account(L"user2@example.test", L"other-secret")));
    EXPECT_EQ(L"Invalid Account GUID.  Reconfiguration failed.", m_profile.LastError(MAPI_E_EXTENDED_ERROR));
    EXPECT_EQ(L"user1@example.test", Text(ServiceSection().Get(), PR_KORVEX_EMAIL_ADDRESS));
    EXPECT_EQ(id, Bytes(ServiceSection().Get(), PR_KORVEX_USER_ID));
    EXPECT_TRUE(fs::is_regular_file(StorePath()));
}

TEST_F(CfgService, BadServersAreRefusedAndNothingIsWritten)
{
    for (const wchar_t *server : {L":", L"host:x", L"host:70000", L"127.0.0.1:"}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(wcslen(server)));
        Values v = Account(L"user1@example.test", kPassword);
        v.Text(PR_KORVEX_SERVER_NAME, server);
        const HRESULT hr = Configure(std::move(v));
        if (wcscmp(server, L"127.0.0.1:") == 0) {
            // The default port: nothing listens there, so the logon fails.
            EXPECT_EQ(MAPI_E_NETWORK_ERROR, hr);
        } else {
            EXPECT_EQ(MAPI_E_INVALID_PARAMETER, hr);
        }
        EXPECT_EQ(L"", Text(ServiceSection().Get(), PR_KORVEX_SERVER_NAME));
    }
}

TEST_F(CfgService, DeletingTheServiceRemovesItsStoreFiles)
{
    ASSERT_EQ(S_OK, Configure(Account(L"user1@example.test", kPassword)));
    const fs::path folder = StorePath().parent_path();
    for (const wchar_t *name : {L"CfgMain.idmv", L"CfgMain_GAL.idm", L"CfgMain_GAL2.idm", L"CfgMain_user2.kdb"}) {
        std::ofstream(folder / name).put('x');
    }
    ComPtr<IProfAdmin> profiles;
    ComPtr<IMsgServiceAdmin> services;
    ASSERT_EQ(S_OK, MAPIAdminProfiles(0, profiles.Put()));
    ASSERT_EQ(S_OK, profiles->AdminServices(reinterpret_cast<LPTSTR>(const_cast<char *>("CfgMain")), nullptr, 0, 0,
                                            services.Put()));
    MAPIUID uid = m_profile.ServiceUid();
    ASSERT_EQ(S_OK, services->DeleteMsgService(&uid));
    for (const wchar_t *name : {L"CfgMain.kdb", L"CfgMain.idmv", L"CfgMain_GAL.idm", L"CfgMain_GAL2.idm"}) {
        EXPECT_FALSE(fs::exists(folder / name)) << std::string(name, name + wcslen(name));
    }
    EXPECT_TRUE(fs::exists(folder / L"CfgMain_user2.kdb"));
}

TEST_F(CfgService, ThePendingMoveTakesTheStoreAndItsOwnMaps)
{
    ASSERT_EQ(S_OK, Configure(Account(L"user1@example.test", kPassword)));
    const fs::path folder = StorePath().parent_path();
    for (const wchar_t *name : {L"CfgMain.idmv", L"CfgMain_GAL.idm", L"CfgMain_GAL2.idm", L"CfgMain_user2.idmv"}) {
        std::ofstream(folder / name) << "map";
    }
    const fs::path target = m_folder.Path() / L"moved" / L"CfgMain.kdb";
    ComPtr<IProfSect> provider = m_profile.ProviderSection();
    SPropValue move{};
    move.ulPropTag = PR_KORVEX_KDB_MOVE_TO_PATH;
    const std::wstring targetText = target.wstring();
    move.Value.lpszW = const_cast<wchar_t *>(targetText.c_str());
    ASSERT_EQ(S_OK, HrSetOneProp(provider.Get(), &move));

    ASSERT_EQ(S_OK, m_profile.Configure(0, nullptr, 0));
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_FALSE(fs::exists(StorePath()));
    for (const wchar_t *name : {L"CfgMain.idmv", L"CfgMain_GAL.idm", L"CfgMain_GAL2.idm"}) {
        EXPECT_TRUE(fs::exists(target.parent_path() / name));
        EXPECT_FALSE(fs::exists(folder / name));
    }
    EXPECT_TRUE(fs::exists(folder / L"CfgMain_user2.idmv"));
    EXPECT_FALSE(fs::exists(target.parent_path() / L"CfgMain_user2.idmv"));
    provider = m_profile.ProviderSection();
    EXPECT_EQ(L"", Text(provider.Get(), PR_KORVEX_KDB_MOVE_TO_PATH));
    const std::vector<BYTE> id = Bytes(provider.Get(), PR_ENTRYID);
    const BYTE *p = reinterpret_cast<const BYTE *>(targetText.c_str());
    EXPECT_NE(id.end(), std::search(id.begin(), id.end(), p, p + targetText.size() * sizeof(wchar_t)));

    // Below a plain file: the move is dropped and the store stays.
    std::ofstream(m_folder.Path() / L"plain").put('x');
    const std::wstring blocked = (m_folder.Path() / L"plain" / L"CfgMain.kdb").wstring();
    move.Value.lpszW = const_cast<wchar_t *>(blocked.c_str());
    ASSERT_EQ(S_OK, HrSetOneProp(provider.Get(), &move));
    EXPECT_EQ(S_OK, m_profile.Configure(0, nullptr, 0));
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(L"", Text(m_profile.ProviderSection().Get(), PR_KORVEX_KDB_MOVE_TO_PATH));
}

TEST_F(CfgService, WithUiTheMissingSheetEndsAsCancelled)
{
    ASSERT_EQ(S_OK, Configure(Account(L"user1@example.test", kPassword)));
    // Settings that validate configure silently with SERVICE_UI_ALLOWED.
    EXPECT_EQ(S_OK, m_profile.Configure(0, nullptr, SERVICE_UI_ALLOWED));
    EXPECT_EQ(MAPI_E_USER_CANCEL, m_profile.Configure(0, nullptr, SERVICE_UI_ALWAYS));
}

}  // namespace Korvex::Test::ServiceTest
