// The account service configured the way a tool does it: a stand-in profile with the service, one
// ConfigureMsgService with values and no UI flags, accounts of the test server, store files in a
// folder of the test's own (KorvexKDBFolder).
#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KvxMapiConfigSheet.h"
#include "ServiceFixture.h"
#include "WindowDriver.h"

namespace Korvex::Test::ServiceTest {

using namespace CfgServiceFixture;
using KvxPlatform::ComPtr;
using CfgServiceValues::Values;
namespace fs = std::filesystem;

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

TEST_F(CfgService, ReconfigurationKeepsTheStoreAndItsMessages)
{
    ASSERT_EQ(S_OK, Configure(Account(L"user1@example.test", kPassword)));
    {
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(StorePath());
        ASSERT_EQ(S_OK, logon.hr);
        StoreAccess::SavedMessage(StoreAccess::Ipm(logon.store.Get()).Get(), L"kept across configurations");
    }
    const std::vector<std::wstring> kept{L"kept across configurations"};
    const std::wstring fresh = L"N3w-secret-\u00f6";
    auto password = [this] {
        const std::vector<BYTE> blob = Bytes(ServiceSection().Get(), PR_KORVEX_ENCRYPTED_PWD);
        wchar_t *plain = Util::DecryptPassword(static_cast<unsigned long>(blob.size()), blob.data());
        const std::wstring out = plain ? plain : L"<none>";
        Util::FreeDecryptedPassword(plain);
        return out;
    };

    // A new password, changed on the server too.
    TestServer::Reply reply = TestServer().Control(
        L"POST", L"/account", "{\"account\": \"user1@example.test\", \"password\": \"N3w-secret-\\u00f6\"}");
    ASSERT_EQ(200u, reply.status) << reply.body;
    Rpc::UserSession::ReleaseSharedSessions();
    ASSERT_EQ(S_OK, Configure(Account(L"user1@example.test", fresh)));
    EXPECT_EQ(fresh, password());
    EXPECT_EQ(kept, SubjectsIn(StorePath()));

    // The account's alias as the address: the store path is chosen again and is the same file.
    Rpc::UserSession::ReleaseSharedSessions();
    ASSERT_EQ(S_OK, Configure(Account(L"alias1@example.test", fresh)));
    EXPECT_EQ(L"alias1@example.test", Text(ServiceSection().Get(), PR_KORVEX_EMAIL_ADDRESS));
    EXPECT_EQ(fresh, password());
    const std::vector<BYTE> id = Bytes(m_profile.ProviderSection().Get(), PR_ENTRYID);
    const std::wstring path = StorePath().wstring();
    const BYTE *p = reinterpret_cast<const BYTE *>(path.c_str());
    EXPECT_NE(id.end(), std::search(id.begin(), id.end(), p, p + path.size() * sizeof(wchar_t)));
    EXPECT_EQ(kept, SubjectsIn(StorePath()));
    std::vector<std::wstring> stores;
    for (const fs::directory_entry &entry : fs::directory_iterator(StorePath().parent_path())) {
        if (entry.path().extension() == L".kdb") {
            stores.push_back(entry.path().filename().wstring());
        }
    }
    EXPECT_EQ(std::vector<std::wstring>{L"CfgMain.kdb"}, stores);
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
    // The store is closed: its database files are only what a process left.
    for (const wchar_t *name : {L"CfgMain.idmv", L"CfgMain(User One).idmv", L"CfgMain_GAL.idm", L"CfgMain_GAL2.idm",
                                L"CfgMain.kdb-wal", L"CfgMain_user2.kdb"}) {
        std::ofstream(folder / name).put('x');
    }
    ComPtr<IProfAdmin> profiles;
    ComPtr<IMsgServiceAdmin> services;
    ASSERT_EQ(S_OK, MAPIAdminProfiles(0, profiles.Put()));
    ASSERT_EQ(S_OK, profiles->AdminServices(reinterpret_cast<LPTSTR>(const_cast<char *>("CfgMain")), nullptr, 0, 0,
                                            services.Put()));
    MAPIUID uid = m_profile.ServiceUid();
    ASSERT_EQ(S_OK, services->DeleteMsgService(&uid));
    for (const wchar_t *name : {L"CfgMain.kdb", L"CfgMain.kdb-wal", L"CfgMain.kdb-shm", L"CfgMain.idmv",
                                L"CfgMain(User One).idmv", L"CfgMain_GAL.idm", L"CfgMain_GAL2.idm"}) {
        EXPECT_FALSE(fs::exists(folder / name)) << std::string(name, name + wcslen(name));
    }
    EXPECT_TRUE(fs::exists(folder / L"CfgMain_user2.kdb"));
}

// A profile of a name whose files are there already: a store file is another store's, what a
// deleted store left is removed, and a leftover that cannot go makes a fresh name; each is logged.
TEST_F(CfgService, ANewStoreOpensNoFileLeftUnderItsName)
{
    struct Case {
        const char *profile;
        std::vector<std::wstring> left;  // files under the profile's name, the first held open when held
        bool held;
        std::wstring store;  // the new store's file
        DWORD level;
        std::wstring logged;
        std::vector<std::wstring> gone;
    };
    const Case cases[] = {
        {"CfgLeft", {L"CfgLeft(User One).idmv", L"CfgLeft_GAL2.idm", L"CfgLeft.kdb-wal", L"CfgLeft.kdb-shm"}, false,
         L"CfgLeft.kdb", Util::LogBits::Warning, L"left by a store that no longer exists",
         {L"CfgLeft(User One).idmv", L"CfgLeft_GAL2.idm", L"CfgLeft.kdb-wal", L"CfgLeft.kdb-shm"}},
        {"CfgTaken", {L"CfgTaken.kdb"}, false, L"CfgTaken-1.kdb", Util::LogBits::General, L"is another store's file", {}},
        {"CfgHeld", {L"CfgHeld(User One).idmv", L"CfgHeld.idm"}, true, L"CfgHeld-1.kdb", Util::LogBits::Warning,
         L"cannot be removed",
         {L"CfgHeld.idm"}},
    };
    const fs::path folder = StorePath().parent_path();
    fs::create_directories(folder);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        for (const std::wstring &name : c.left) {
            std::ofstream(folder / name) << "left";
        }
        HANDLE held = c.held ? CreateFileW((folder / c.left[0]).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                             : INVALID_HANDLE_VALUE;
        KvxPstTest::PstProfile profile{c.profile, "KVMS"};
        ASSERT_EQ(S_OK, profile.Create());
        LogCapture capture;
        Values v = Account(L"user1@example.test", kPassword);
        EXPECT_EQ(S_OK, profile.Configure(v.Count(), v.Get(), 0));
        Rpc::UserSession::ReleaseSharedSessions();
        const std::vector<BYTE> id = Bytes(profile.ProviderSection().Get(), PR_ENTRYID);
        const std::wstring path = (folder / c.store).wstring();
        const BYTE *p = reinterpret_cast<const BYTE *>(path.c_str());
        EXPECT_NE(id.end(), std::search(id.begin(), id.end(), p, p + path.size() * sizeof(wchar_t)));
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_LE(1u, capture.Count(c.level, c.logged));
        for (const std::wstring &name : c.gone) {
            EXPECT_FALSE(fs::exists(folder / name)) << std::string(name.begin(), name.end());
        }
        if (held != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(fs::exists(folder / c.left[0]));
            CloseHandle(held);
        }
    }
}

TEST_F(CfgService, ThePendingMoveTakesTheStoreAndItsOwnMaps)
{
    ASSERT_EQ(S_OK, Configure(Account(L"user1@example.test", kPassword)));
    const fs::path folder = StorePath().parent_path();
    for (const wchar_t *name : {L"CfgMain.idmv", L"CfgMain(User One).idmv", L"CfgMain_GAL.idm", L"CfgMain_GAL2.idm",
                                L"CfgMain_user2.idmv"}) {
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
    for (const wchar_t *name : {L"CfgMain.idmv", L"CfgMain(User One).idmv", L"CfgMain_GAL.idm", L"CfgMain_GAL2.idm"}) {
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

TEST_F(CfgService, WithUiTheSheetShowsAndCancelEndsTheAttempt)
{
    ASSERT_EQ(S_OK, Configure(Account(L"user1@example.test", kPassword)));
    // Settings that validate configure silently with SERVICE_UI_ALLOWED.
    EXPECT_EQ(S_OK, m_profile.Configure(0, nullptr, SERVICE_UI_ALLOWED));
    bool shown = false;
    m_ui.RunPlatformWindow(KVX_CONFIGSHEET_KIND, [&](HWND sheet) {
        shown = true;
        WindowDriver(sheet).PressCancel();
    });
    EXPECT_EQ(MAPI_E_USER_CANCEL, m_profile.Configure(0, nullptr, SERVICE_UI_ALWAYS));
    EXPECT_TRUE(shown);
}

// The store of a client of major version 16, which shows the PST service its own provider id only
// while it compacts.
class CfgCompaction : public CfgService {
protected:
    CfgCompaction() { m_clientVersion = L"Outlook.Application.16"; }

    // count messages with long bodies written in one transaction, every second one deleted again in
    // another; the subjects kept, sorted.
    static std::vector<std::wstring> FillAndThin(const fs::path &path, int count)
    {
        auto store = KvxPst::StoreRegistry::Open(path, false, MAPIUID{}, std::wstring());
        const int64_t folder = store->IpmOid();
        std::vector<int64_t> oids(count);
        for (int64_t &oid : oids) {
            oid = store->ReserveOid();
        }
        const std::wstring body(700, L'x');
        std::vector<std::wstring> kept;
        {
            KvxPst::SqlTransaction txn(store->Db());
            for (int i = 0; i < count; ++i) {
                const std::wstring subject = L"Message " + std::to_wstring(i);
                store->InsertObject({oids[i], KvxPst::kNodeMessage, folder, 0, 1});
                store->WriteProp(oids[i], folder, PROP_ID(PR_SUBJECT_W), KvxPst::PropCodec::Text(subject));
                store->WriteProp(oids[i], folder, PROP_ID(PR_BODY_W),
                                 KvxPst::PropCodec::Text(body + std::to_wstring(i)));
                if (i % 2) {
                    kept.push_back(subject);
                }
            }
            txn.Commit();
        }
        {
            KvxPst::SqlTransaction txn(store->Db());
            for (int i = 0; i < count; i += 2) {
                store->DeleteTree(oids[i]);
            }
            txn.Commit();
        }
        std::sort(kept.begin(), kept.end());
        return kept;
    }
    static std::vector<std::wstring> Sorted(std::vector<std::wstring> texts)
    {
        std::sort(texts.begin(), texts.end());
        return texts;
    }
    HRESULT Compact()
    {
        Values v;
        v.Long(PR_KORVEX_KDB_COMPACT, 0);
        return Configure(std::move(v), SERVICE_UI_ALWAYS);
    }
};

TEST_F(CfgCompaction, CompactingShrinksTheStoreAndKeepsItsMessages)
{
    ASSERT_EQ(S_OK, Configure(Account(L"user1@example.test", kPassword)));
    const std::vector<BYTE> mdb = Bytes(m_profile.ProviderSection().Get(), PR_MDB_PROVIDER);
    ASSERT_EQ(std::vector<BYTE>(Cfg::kAccountStoreUid, Cfg::kAccountStoreUid + 16), mdb);
    const std::vector<std::wstring> kept = FillAndThin(StorePath(), 2000);
    ASSERT_EQ(1000u, kept.size());
    const auto sizeBefore = fs::file_size(StorePath());

    LogCapture capture;
    EXPECT_EQ(S_OK, Compact());
    EXPECT_TRUE(m_ui.Requests().empty());
    EXPECT_EQ(1u, capture.Count(Util::LogBits::General, L"compacting store"));
    const auto sizeAfter = fs::file_size(StorePath());
    EXPECT_LT(sizeAfter, sizeBefore * 3 / 4) << sizeBefore << " -> " << sizeAfter;
    EXPECT_EQ(kept, Sorted(SubjectsIn(StorePath())));
    EXPECT_EQ(mdb, Bytes(m_profile.ProviderSection().Get(), PR_MDB_PROVIDER));
    EXPECT_EQ(L"user1@example.test", Text(ServiceSection().Get(), PR_KORVEX_EMAIL_ADDRESS));
}

TEST_F(CfgCompaction, WithoutTheStoreFileNothingChanges)
{
    ASSERT_EQ(S_OK, Configure(Account(L"user1@example.test", kPassword)));
    ComPtr<IProfSect> provider = m_profile.ProviderSection();
    const std::vector<BYTE> mdb = Bytes(provider.Get(), PR_MDB_PROVIDER);
    const std::vector<BYTE> id = Bytes(provider.Get(), PR_ENTRYID);
    provider = ComPtr<IProfSect>();
    ASSERT_TRUE(fs::remove(StorePath()));

    EXPECT_EQ(S_OK, Compact());
    EXPECT_TRUE(m_ui.Requests().empty());
    EXPECT_FALSE(fs::exists(StorePath()));
    provider = m_profile.ProviderSection();
    EXPECT_EQ(mdb, Bytes(provider.Get(), PR_MDB_PROVIDER));
    EXPECT_EQ(id, Bytes(provider.Get(), PR_ENTRYID));
    EXPECT_EQ(L"user1@example.test", Text(ServiceSection().Get(), PR_KORVEX_EMAIL_ADDRESS));
}

}  // namespace Korvex::Test::ServiceTest
