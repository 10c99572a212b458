// Profiles, services and providers as the registry keeps them.
#include "ProfileFixture.h"

#include "profile/ProfileRegistry.h"

#include <cstring>
#include <map>

namespace {

TEST_F(ProfileTest, ProfileKeyFollowsTheClientVersion)
{
    struct Case {
        const wchar_t *curVer;  // null: no registration
        std::wstring profiles;
    };
    auto office = [](const wchar_t *version) {
        return std::wstring(L"Software\\Microsoft\\Office\\") + version + L"\\Outlook\\Profiles";
    };
    const std::wstring messaging = Korvex::Test::ProfileSandbox::kMessagingProfiles;
    const Case cases[] = {{nullptr, office(L"16.0")},
                          {L"Outlook.Application.16", office(L"16.0")},
                          {L"Outlook.Application.15", office(L"15.0")},
                          {L"Outlook.Application.14", messaging},
                          {L"Outlook.Application.12", messaging},
                          {L"Something.Else", office(L"16.0")}};
    for (const auto &c : cases) {
        Korvex::Test::ProfileSandbox::Clean();
        if (c.curVer) {
            Korvex::Test::ProfileSandbox::SetClientVersion(c.curVer);
        }
        auto services = NewProfile("P");
        const MAPIUID service = AddService(services.Get(), "KVX_FAKE");
        HKEY h = nullptr;
        const std::wstring section = c.profiles + L"\\P\\" + KvxMapi::Profiles::ProfileRegistry::UidText(service);
        EXPECT_EQ(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_CURRENT_USER, section.c_str(), 0, KEY_READ, &h)) << c.profiles;
        ::RegCloseKey(h);
        ASSERT_EQ(S_OK, Admin()->SetDefaultProfile(reinterpret_cast<LPTSTR>(const_cast<char *>("P")), 0));
        // The messaging layout keeps the default in its Profiles key, the Office one in the Outlook key.
        const std::wstring defaultKey =
            c.profiles == messaging ? messaging : c.profiles.substr(0, c.profiles.rfind(L'\\'));
        wchar_t name[8] = {};
        DWORD size = sizeof name;
        EXPECT_EQ(ERROR_SUCCESS, ::RegGetValueW(HKEY_CURRENT_USER, defaultKey.c_str(), L"DefaultProfile", RRF_RT_REG_SZ,
                                               nullptr, name, &size));
        EXPECT_STREQ(L"P", name);
    }
}

// Under a host of major version 14 a profile an earlier build left below the Office key is still
// found there, listed once beside the new ones, and its services read.
TEST_F(ProfileTest, ProfileOfAnEarlierBuildIsReadWhereItIs)
{
    MAPIUID service{};
    {
        auto services = NewProfile("Old");
        service = AddService(services.Get(), "KVX_FAKE");
        ASSERT_EQ(S_OK, Admin()->SetDefaultProfile(reinterpret_cast<LPTSTR>(const_cast<char *>("Old")), 0));
    }
    // The profile and its default as a build that kept them below Office\14.0 wrote them.
    const std::wstring older = L"Software\\Microsoft\\Office\\14.0\\Outlook";
    HKEY from = nullptr;
    HKEY to = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Office\\16.0\\Outlook", 0,
                                             KEY_READ, &from));
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, older.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                               &to, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, ::RegCopyTreeW(from, nullptr, to));
    ::RegCloseKey(from);
    ::RegCloseKey(to);
    Korvex::Test::ProfileSandbox::SetClientVersion(L"Outlook.Application.14");

    NewProfile("New");
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, Admin()->GetProfileTable(0, table.Put()));
    LPSRowSet keep = nullptr;
    auto rows = Rows(table.Get(), {PR_DISPLAY_NAME_A, PR_DEFAULT_PROFILE}, &keep);
    std::map<std::string, bool> seen;
    for (auto &row : rows) {
        seen[row[0].Value.lpszA] = row[1].Value.b != 0;
    }
    FreeProws(keep);
    EXPECT_EQ((std::map<std::string, bool>{{"New", false}, {"Old", true}}), seen);
    ComPtr<IMsgServiceAdmin> services;
    ASSERT_EQ(S_OK, Admin()->AdminServices(reinterpret_cast<LPTSTR>(const_cast<char *>("Old")), nullptr, 0, 0,
                                           services.Put()));
    ASSERT_EQ(S_OK, services->GetMsgServiceTable(0, table.Put()));
    ULONG count = 0;
    table->GetRowCount(0, &count);
    EXPECT_EQ(1u, count);
    // Changes go where the profile is.
    AddService(services.Get(), "KVX_FAKE");
    HKEY h = nullptr;
    const std::wstring messaging = Korvex::Test::ProfileSandbox::kMessagingProfiles + std::wstring(L"\\Old");
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, ::RegOpenKeyExW(HKEY_CURRENT_USER, messaging.c_str(), 0, KEY_READ, &h));
    const std::wstring section = older + L"\\Profiles\\Old\\" + KvxMapi::Profiles::ProfileRegistry::UidText(service);
    EXPECT_EQ(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_CURRENT_USER, section.c_str(), 0, KEY_READ, &h));
    ::RegCloseKey(h);
}

TEST_F(ProfileTest, ServiceSectionsAreKeptInTheClientLayout)
{
    auto services = NewProfile("P");
    const MAPIUID service = AddService(services.Get(), "KVX_FAKE");
    // The service section: one value per property, named type then id, strings as UTF-16 binaries.
    DWORD type = 0;
    auto name = RawValue(SectionKey(L"P", service), L"001f3d09", type);
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    EXPECT_EQ(Wide(L"KVX_FAKE"), name);
    auto uid = RawValue(SectionKey(L"P", service), L"01023d0c", type);
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    EXPECT_EQ(std::vector<BYTE>(service.ab, service.ab + 16), uid);
    // The provider section, found through the service's list of store providers.
    auto stores = RawValue(SectionKey(L"P", service), L"01023d00", type);
    ASSERT_EQ(16u, stores.size());
    MAPIUID provider;
    memcpy(&provider, stores.data(), 16);
    EXPECT_EQ(Wide(L"FAKESTORE.DLL"), RawValue(SectionKey(L"P", provider), L"001f300a", type));
    auto resourceType = RawValue(SectionKey(L"P", provider), L"00033e03", type);
    ASSERT_EQ(4u, resourceType.size());
    EXPECT_EQ(33u, *reinterpret_cast<ULONG *>(resourceType.data()));
    // The global section lists the service.
    MAPIUID global;
    memcpy(&global, pbGlobalProfileSectionGuid, 16);
    EXPECT_EQ(std::vector<BYTE>(service.ab, service.ab + 16), RawValue(SectionKey(L"P", global), L"01023d0e", type));
    // The service's entry ran for the creation.
    EXPECT_EQ(static_cast<LONG>(MSG_SERVICE_CREATE), Long(Section(services.Get(), service).Get(), PR_FAKE_LAST_CONTEXT));
}

TEST_F(ProfileTest, MessageServiceTableListsTheServices)
{
    auto services = NewProfile("P");
    const MAPIUID first = AddService(services.Get(), "KVX_FAKE");
    const MAPIUID second = AddService(services.Get(), "MSPST MS");
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, services->GetMsgServiceTable(0, table.Put()));
    LPSRowSet keep = nullptr;
    auto rows = Rows(table.Get(), {PR_SERVICE_NAME_A, PR_SERVICE_UID, PR_DISPLAY_NAME_W, PR_INSTANCE_KEY}, &keep);
    ASSERT_EQ(2u, rows.size());
    if (strcmp(rows[0][0].Value.lpszA, "KVX_FAKE") != 0) {
        std::swap(rows[0], rows[1]);
    }
    EXPECT_STREQ("KVX_FAKE", rows[0][0].Value.lpszA);
    EXPECT_EQ(0, memcmp(rows[0][1].Value.bin.lpb, &first, 16));
    EXPECT_STREQ(L"Fake Store Service", rows[0][2].Value.lpszW);
    EXPECT_EQ(0, memcmp(rows[0][3].Value.bin.lpb, &first, 16));
    EXPECT_STREQ("MSPST MS", rows[1][0].Value.lpszA);
    EXPECT_EQ(0, memcmp(rows[1][1].Value.bin.lpb, &second, 16));
    FreeProws(keep);

    // Providers of all services, with their kind and section.
    ASSERT_EQ(S_OK, services->GetProviderTable(0, table.Put()));
    rows = Rows(table.Get(), {PR_RESOURCE_TYPE, PR_SERVICE_UID, PR_PROVIDER_UID, PR_PROVIDER_DLL_NAME_A}, &keep);
    ASSERT_EQ(2u, rows.size());
    std::map<std::string, bool> ofService;
    for (auto &row : rows) {
        EXPECT_EQ(33, row[0].Value.l);
        ofService[row[3].Value.lpszA] = memcmp(row[1].Value.bin.lpb, &first, 16) == 0;
    }
    EXPECT_EQ((std::map<std::string, bool>{{"FAKESTORE.DLL", true}, {"mspst.dll", false}}), ofService);
    FreeProws(keep);
}

TEST_F(ProfileTest, BadServicesLeaveTheProfileAsItWas)
{
    auto services = NewProfile("P");
    struct Case {
        const char *service;
        HRESULT expected;
    };
    const Case cases[] = {{"NO_SUCH_SERVICE", MAPI_E_NOT_FOUND}, {"KVX_FAKE_NOENTRY", MAPI_E_NOT_FOUND}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, services->CreateMsgService(reinterpret_cast<LPTSTR>(const_cast<char *>(c.service)),
                                                         nullptr, 0, 0))
            << c.service;
    }
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, services->GetMsgServiceTable(0, table.Put()));
    ULONG count = 99;
    EXPECT_EQ(S_OK, table->GetRowCount(0, &count));
    EXPECT_EQ(0u, count);
}

TEST_F(ProfileTest, ConfigureRunsTheEntryNestedOnTheCallersThread)
{
    auto services = NewProfile("P");
    const MAPIUID a = AddService(services.Get(), "KVX_FAKE");
    const MAPIUID b = AddService(services.Get(), "KVX_FAKE");
    // A's entry configures B from inside: B's entry runs within A's, on this thread.
    SPropValue also{};
    also.ulPropTag = PR_FAKE_CONFIGURE_ALSO;
    also.Value.bin.cb = sizeof b;
    also.Value.bin.lpb = const_cast<BYTE *>(b.ab);
    ASSERT_EQ(S_OK, services->ConfigureMsgService(const_cast<LPMAPIUID>(&a), 0, SERVICE_UI_ALLOWED, 1, &also));
    auto sectionA = Section(services.Get(), a);
    auto sectionB = Section(services.Get(), b);
    EXPECT_EQ(static_cast<LONG>(MSG_SERVICE_CONFIGURE), Long(sectionB.Get(), PR_FAKE_LAST_CONTEXT));
    EXPECT_EQ(static_cast<LONG>(::GetCurrentThreadId()), Long(sectionA.Get(), PR_FAKE_ENTRY_THREAD));
    EXPECT_EQ(static_cast<LONG>(::GetCurrentThreadId()), Long(sectionB.Get(), PR_FAKE_ENTRY_THREAD));
    EXPECT_EQ(2, Long(sectionB.Get(), PR_FAKE_ENTRY_DEPTH));
    // Values passed in reach the entry (it writes them into the section).
    SPropValue value{};
    value.ulPropTag = PROP_TAG(PT_LONG, 0x6643);
    value.Value.l = 8443;
    ASSERT_EQ(S_OK, services->ConfigureMsgService(const_cast<LPMAPIUID>(&a), 0, 0, 1, &value));
    EXPECT_EQ(8443, Long(sectionA.Get(), PROP_TAG(PT_LONG, 0x6643)));
    MAPIUID unknown{};
    EXPECT_EQ(MAPI_E_NOT_FOUND, services->ConfigureMsgService(&unknown, 0, 0, 0, nullptr));
}

TEST_F(ProfileTest, DeleteAsksTheServiceFirst)
{
    auto services = NewProfile("P");
    const MAPIUID uid = AddService(services.Get(), "KVX_FAKE");
    SPropValue refuse{};
    refuse.ulPropTag = PR_FAKE_REFUSE_DELETE;
    refuse.Value.b = TRUE;
    ASSERT_EQ(S_OK, HrSetOneProp(Section(services.Get(), uid).Get(), &refuse));
    EXPECT_EQ(MAPI_E_USER_CANCEL, services->DeleteMsgService(const_cast<LPMAPIUID>(&uid)));
    HKEY h = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_CURRENT_USER, SectionKey(L"P", uid).c_str(), 0, KEY_READ, &h));
    ::RegCloseKey(h);

    refuse.Value.b = FALSE;
    ASSERT_EQ(S_OK, HrSetOneProp(Section(services.Get(), uid).Get(), &refuse));
    EXPECT_EQ(S_OK, services->DeleteMsgService(const_cast<LPMAPIUID>(&uid)));
    EXPECT_NE(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_CURRENT_USER, SectionKey(L"P", uid).c_str(), 0, KEY_READ, &h));
    EXPECT_EQ(MAPI_E_NOT_FOUND, services->DeleteMsgService(const_cast<LPMAPIUID>(&uid)));
}

TEST_F(ProfileTest, ProfilesAreCopiedRenamedAndDeleted)
{
    auto admin = Admin();
    auto services = NewProfile("P");
    AddService(services.Get(), "KVX_FAKE");
    auto name = [](const char *s) { return reinterpret_cast<LPTSTR>(const_cast<char *>(s)); };
    EXPECT_EQ(MAPI_E_NO_ACCESS, admin->CreateProfile(name("P"), nullptr, 0, 0));
    ASSERT_EQ(S_OK, admin->SetDefaultProfile(name("P"), 0));
    ASSERT_EQ(S_OK, admin->CopyProfile(name("P"), nullptr, name("Q"), 0, 0));
    ASSERT_EQ(S_OK, admin->RenameProfile(name("P"), nullptr, name("R"), 0, 0));
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, admin->GetProfileTable(0, table.Put()));
    LPSRowSet keep = nullptr;
    auto rows = Rows(table.Get(), {PR_DISPLAY_NAME_A, PR_DEFAULT_PROFILE}, &keep);
    ASSERT_EQ(2u, rows.size());
    std::map<std::string, bool> seen;
    for (auto &row : rows) {
        seen[row[0].Value.lpszA] = row[1].Value.b != 0;
    }
    FreeProws(keep);
    EXPECT_EQ((std::map<std::string, bool>{{"Q", false}, {"R", true}}), seen);
    // The copy keeps the services; a wide name reaches the same profile.
    ComPtr<IMsgServiceAdmin> copy;
    ASSERT_EQ(S_OK, admin->AdminServices(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"Q")), nullptr, 0,
                                         MAPI_UNICODE, copy.Put()));
    ASSERT_EQ(S_OK, copy->GetMsgServiceTable(0, table.Put()));
    ULONG count = 0;
    table->GetRowCount(0, &count);
    EXPECT_EQ(1u, count);
    EXPECT_EQ(S_OK, admin->DeleteProfile(name("Q"), 0));
    EXPECT_EQ(MAPI_E_NOT_FOUND, admin->AdminServices(name("Q"), nullptr, 0, 0, copy.Put()));
    EXPECT_EQ(MAPI_E_NOT_FOUND, admin->DeleteProfile(name("Q"), 0));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, admin->CreateProfile(name("a\\b"), nullptr, 0, 0));
}

TEST_F(ProfileTest, AdministrationNeedsMapiInitialised)
{
    MAPIUninitialize();
    ComPtr<IProfAdmin> admin;
    EXPECT_EQ(MAPI_E_NOT_INITIALIZED, MAPIAdminProfiles(0, admin.Put()));
    ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
}

}  // namespace

namespace ProfileAdminDirectoryTest {

// The client's LDAP directory service has no module: creating it adds it, configuring it stores
// the values in its section, and it is found by name the way the store's logon looks for it.
TEST_F(ProfileTest, DirectoryServiceIsCreatedAndConfiguredWithoutAModule)
{
    auto services = NewProfile("P");
    ASSERT_EQ(S_OK, services->CreateMsgService(reinterpret_cast<LPTSTR>(const_cast<char *>("EMABLT")), nullptr, 0, 0));
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, services->GetMsgServiceTable(0, table.Put()));
    SizedSPropTagArray(2, cols) = {2, {PR_SERVICE_NAME_W, PR_SERVICE_UID}};
    SPropValue name{};
    name.ulPropTag = PR_SERVICE_NAME_A;
    name.Value.lpszA = const_cast<char *>("EMABLT");
    SRestriction res{};
    res.rt = RES_CONTENT;
    res.res.resContent = {FL_FULLSTRING, PR_SERVICE_NAME_A, &name};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&cols), &res, nullptr, 0, &rows));
    ASSERT_EQ(1u, rows->cRows);
    EXPECT_STREQ(L"EMABLT", rows->aRow[0].lpProps[0].Value.lpszW);
    MAPIUID uid{};
    std::memcpy(&uid, rows->aRow[0].lpProps[1].Value.bin.lpb, sizeof(uid));
    FreeProws(rows);

    SPropValue values[3]{};
    values[0].ulPropTag = PR_DISPLAY_NAME_A;
    values[0].Value.lpszA = const_cast<char *>("ldap.example.com");
    values[1].ulPropTag = PROP_TAG(PT_STRING8, 0x6600);
    values[1].Value.lpszA = const_cast<char *>("ldap.example.com");
    values[2].ulPropTag = PROP_TAG(PT_STRING8, 0x6601);
    values[2].Value.lpszA = const_cast<char *>("389");
    ASSERT_EQ(S_OK, services->ConfigureMsgService(&uid, 0, 0, 3, values));
    auto section = Section(services.Get(), uid, 0);
    for (const SPropValue &expected : values) {
        LPSPropValue v = nullptr;
        ASSERT_EQ(S_OK, HrGetOneProp(section.Get(), expected.ulPropTag, &v)) << std::hex << expected.ulPropTag;
        EXPECT_STREQ(expected.Value.lpszA, v->Value.lpszA);
        MAPIFreeBuffer(v);
    }
}

}  // namespace ProfileAdminDirectoryTest
