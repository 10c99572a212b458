// The provider's logon: over a profile of the test server's account through MAPILogonEx and
// OpenMsgStore (in child processes, one MAPI session each; the account check in a copy named as
// the client), and directly over the personal-folders provider with the support double for the
// profile checks and the embedded store's entry ids.
#include <gtest/gtest.h>

#include <mapiutil.h>
#include <mapix.h>

#include <cstring>
#include <cwctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "KvxMapiProfiles.h"
#include "LoggingFixture.h"
#include "Com/COpenWrappers.h"
#include "Context/StoreContextManager.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ProfileParams.h"
#include "OutlookHost.h"
#include "ProfileSandbox.h"
#include "RegistrySandbox.h"
#include "Provider/KorvexMSProvider.h"
#include "Provider/KorvexMsgStore.h"
#include "PstFixture.h"
#include "Rpc/UserSession.h"
#include "ScriptedUi.h"
#include "Settings/PasswordProtection.h"
#include "Sync/FailureReports.h"
#include "TempDir.h"
#include "TestServer.h"

namespace Korvex::Test {
namespace StoreLogonTestFile {

using KvxPstTest::ComPtr;
using Store::KorvexMSProvider;
using Store::KorvexMsgStore;

// The value that PR_MDB_PROVIDER must have in the store provider's section after the first logon.
constexpr GUID kPrimaryProvider = {0xD00FDE68, 0x3E80, 0x4F8C, {0x89, 0x9D, 0xD9, 0xDD, 0x16, 0xBA, 0x7D, 0x1D}};
// An account id that differs from the one the host's profile is made with. It serves as the
// foreign account in the stamp tests and as the owner of the embedded store.
constexpr GUID kOtherAccount = {0x0BADF00D, 0x1234, 0x4321, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x99}};

// The text form has braces and takes 39 characters with its terminator, so the buffer of 64 is
// ample. The owner stamp is compared with this same form.
std::wstring GuidText(const GUID &guid)
{
    wchar_t text[64] = {};
    StringFromGUID2(guid, text, 64);
    return text;
}

// This only casts and converts nothing, so it suits calls made without MAPI_UNICODE. The pointer
// belongs to the string passed in, which must live until the call that uses it has returned.
LPTSTR A(const std::string &s) { return reinterpret_cast<LPTSTR>(const_cast<char *>(s.c_str())); }

// The profile's KVMS service section, or its (first) store provider's section, and its UID.
ComPtr<IProfSect> Section(const std::string &profile, bool storeProvider, MAPIUID *uid = nullptr)
{
    ComPtr<IProfAdmin> admin;
    ComPtr<IMsgServiceAdmin> services;
    ComPtr<IMAPITable> table;
    LPSRowSet rows = nullptr;
    if (FAILED(MAPIAdminProfiles(0, admin.Put())) || FAILED(admin->AdminServices(A(profile), nullptr, 0, 0, services.Put())) ||
        FAILED(storeProvider ? services->GetProviderTable(0, table.Put()) : services->GetMsgServiceTable(0, table.Put()))) {
        return {};
    }
    // The column order fixes the indexes used below: v[0] is the UID and v[1] the value to match.
    // A column that a row lacks comes back with an error type in its tag, which is why the tag is
    // compared before the value is read.
    SizedSPropTagArray(2, columns) = {2, {static_cast<ULONG>(storeProvider ? PR_PROVIDER_UID : PR_SERVICE_UID),
                                          static_cast<ULONG>(storeProvider ? PR_RESOURCE_TYPE : PR_SERVICE_NAME_A)}};
    if (FAILED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows))) {
        return {};
    }
    ComPtr<IProfSect> section;
    // The loop ends at the first matching row whose section opens. If a match can't be opened, the
    // search goes on, and an empty result tells the caller that none was.
    for (ULONG i = 0; i < rows->cRows && !section; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        const bool match = storeProvider ? v[1].ulPropTag == PR_RESOURCE_TYPE && v[1].Value.l == MAPI_STORE_PROVIDER
                                         : v[1].ulPropTag == PR_SERVICE_NAME_A && std::strcmp(v[1].Value.lpszA, "KVMS") == 0;
        if (match && v[0].Value.bin.cb == sizeof(MAPIUID)) {
            services->OpenProfileSection(reinterpret_cast<LPMAPIUID>(v[0].Value.bin.lpb), nullptr, MAPI_MODIFY,
                                         section.Put());
            // The UID is copied out because v points into the row set, which is freed after the
            // loop. It is written even when opening the section failed, so callers go by the
            // returned section.
            if (uid) {
                std::memcpy(uid, v[0].Value.bin.lpb, sizeof(MAPIUID));
            }
        }
    }
    FreeProws(rows);
    return section;
}

// Changes the account id in the service section alone. The store file keeps the stamp of its first
// logon, and that is how the tests make the two disagree.
HRESULT SetAccountGuid(const std::string &profile, const GUID &guid)
{
    ComPtr<IProfSect> section = Section(profile, false);
    if (!section) {
        return MAPI_E_NOT_FOUND;
    }
    SPropValue value{};
    value.ulPropTag = PR_KORVEX_USER_ID;
    value.Value.bin.cb = sizeof(GUID);
    value.Value.bin.lpb = reinterpret_cast<BYTE *>(const_cast<GUID *>(&guid));
    return section->SetProps(1, &value, nullptr);
}

// The account stamp of the local store behind a Korvex store: properties 223, 224 and 225.
std::vector<std::wstring> OwnerStamp(IMsgStore *store)
{
    // Values are added only when found with the expected type, so a missing one makes the vector
    // shorter and a comparison with three expected strings fails.
    std::vector<std::wstring> stamp;
    KorvexMsgStore *own = KorvexMsgStore::FromObject(store);
    if (!own) {
        return stamp;
    }
    // The inner store is borrowed from own, so own is released after the loop and not before it.
    // The named properties are looked up on the inner store because the stamp is kept there.
    IMsgStore *inner = own->GetInnerStore();
    Mapi::NamedProps *names = inner ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(inner) : nullptr;
    for (auto index : {Mapi::NamedProps::PR_KORVEX_OWNER_GUID, Mapi::NamedProps::PR_KORVEX_OWNER_NAME,
                       Mapi::NamedProps::PR_KORVEX_OWNER_EMAIL}) {
        LPSPropValue value = nullptr;
        const ULONG tag = names ? Mapi::NAMED_PROP(index, PT_UNICODE, names) : 0;
        // The tag is compared as well as the result, since lpszW may be read only when the value
        // really is wide text.
        if (names && SUCCEEDED(HrGetOneProp(inner, tag, &value)) && value->ulPropTag == tag) {
            stamp.push_back(value->Value.lpszW);
        }
        // The pointer is still null when the property was not found, which MAPIFreeBuffer accepts.
        MAPIFreeBuffer(value);
    }
    own->Release();
    return stamp;
}

// Whether the session's status table has a row whose identity is the display name (MAPI keeps
// one of the wide and the 8-bit forms that the provider writes).
bool StatusRowNames(IMAPISession *session, const std::wstring &displayName)
{
    ComPtr<IMAPITable> table;
    LPSRowSet rows = nullptr;
    if (FAILED(session->GetStatusTable(MAPI_UNICODE, table.Put())) ||
        FAILED(HrQueryAllRows(table.Get(), nullptr, nullptr, nullptr, 0, &rows))) {
        return false;
    }
    // Each wide character is cut down to one byte, which gives the right text for ASCII names such
    // as the one used here.
    const std::string narrow(displayName.begin(), displayName.end());
    bool found = false;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        for (ULONG j = 0; j < rows->aRow[i].cValues; ++j) {
            const SPropValue &v = rows->aRow[i].lpProps[j];
            // The tag decides which string member of the union is valid, so it is tested before
            // either pointer is read.
            found = found || (v.ulPropTag == PR_IDENTITY_DISPLAY_W && displayName == v.Value.lpszW) ||
                    (v.ulPropTag == PR_IDENTITY_DISPLAY_A && narrow == v.Value.lpszA);
        }
    }
    FreeProws(rows);
    return found;
}

// The client's whole first logon: a Korvex store with the account, its provider identifier and
// stamp, the identity in the status table, and nothing of the system's left open afterwards.
KVX_CHILD_ROLE(logon_accepts_profile)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ProfileSandbox profiles;
    TestServer server;
    // The count is taken before the host exists and compared after the inner block has destroyed
    // it. A higher count at the end means that the logon left a wrapped object open.
    const size_t before = Util::g_OpenWrappers.Count();
    {
        OutlookHost host;
        if (host.CreateProfile(server, args.at(0)) != S_OK) {
            return 10;
        }
        if (host.Logon() != S_OK) {
            return 11;
        }
        const HRESULT opened = host.OpenDefaultStore();
        if (opened != S_OK) {
            std::fprintf(stderr, "OpenDefaultStore: %08lx\n", static_cast<unsigned long>(opened));
            return 12;
        }
        void *self = nullptr;
        // This interface id is the store's own, so an answer shows that MAPI handed out the Korvex
        // store and not the bare personal-folders one. The query adds a reference, which is
        // released below.
        if (FAILED(host.Store()->QueryInterface(Store::IID_IKorvexMsgStoreSelf, &self)) || !self) {
            return 13;
        }
        static_cast<IMsgStore *>(self)->Release();
        LPSPropValue provider = nullptr;
        ComPtr<IProfSect> section = Section(host.ProfileName(), true);
        const bool mdb = section && SUCCEEDED(HrGetOneProp(section.Get(), PR_MDB_PROVIDER, &provider)) &&
                         provider->Value.bin.cb == sizeof(GUID) &&
                         std::memcmp(provider->Value.bin.lpb, &kPrimaryProvider, sizeof(GUID)) == 0;
        MAPIFreeBuffer(provider);
        if (!mdb) {
            return 14;
        }
        // The comparison covers the order and the number of the values as well: GUID, name,
        // address.
        const std::vector<std::wstring> stamp = OwnerStamp(host.Store());
        if (stamp != std::vector<std::wstring>{GuidText(OutlookHost::kAccountGuid), L"Alice",
                                               L"alice@example.test"}) {
            return 15;
        }
        if (!StatusRowNames(host.Session(), L"Alice")) {
            return 16;
        }
        // The store goes before the session is logged off, and both results are checked because
        // the open wrappers are counted afterwards.
        if (host.ReleaseStore() != S_OK || host.Logoff() != S_OK) {
            return 17;
        }
    }
    // MAPI shut the provider down with the host.
    if (Util::g_OpenWrappers.Count() != before) {
        std::fprintf(stderr, "open wrappers: %u before, %u after\n", static_cast<unsigned>(before),
                     static_cast<unsigned>(Util::g_OpenWrappers.Count()));
        Util::g_OpenWrappers.DumpWrappers(0);
        return 18;
    }
    return 0;
}

TEST(StoreLogon, MapiLogonGivesAKorvexStoreOfTheAccountAndLeavesNothingOpen)
{
    TempDir folder;
    // The child's exit code names the step that failed, for instance 12 for opening the store and
    // 18 for wrappers left open; 0 means that all steps passed.
    EXPECT_EQ(0, RunChild("logon_accepts_profile", {folder.Path().wstring()}, 120000));
}

// A store stamped by one account and opened with a profile of another, in the client: refused,
// one warning, and the client asked to close.
KVX_CHILD_ROLE(stamp_store)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    TestServer server;
    OutlookHost host;
    if (host.CreateProfile(server, args.at(0)) != S_OK || host.Logon() != S_OK || host.OpenDefaultStore() != S_OK ||
        host.ReleaseStore() != S_OK || host.Logoff() != S_OK) {
        return 20;
    }
    // The id is changed after the store has been stamped and the session logged off, so the
    // mismatch first shows in the next process.
    return SUCCEEDED(SetAccountGuid(host.ProfileName(), kOtherAccount)) ? 0 : 21;
}

KVX_CHILD_ROLE(open_foreign_store)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    OutlookHost host;
    // The answer has to be in place before the logon starts, or the warning would come up with
    // nobody to press the button.
    host.Ui().ExpectMessageBox(L"The account specified in the profile does not match", IDOK);
    if (host.Logon() != S_OK) {
        return 30;
    }
    // The logon to the session succeeds; it is opening the store that must be refused.
    const HRESULT hr = host.OpenDefaultStore();
    if (hr != E_ACCESSDENIED) {
        std::fprintf(stderr, "OpenDefaultStore: %08lx\n", static_cast<unsigned long>(hr));
        return 31;
    }
    const std::vector<Util::UiRequest> requests = host.Ui().Requests();
    // rfind with position 0 tests whether the text starts with the sentence. The warning must also
    // contain the GUID now in the profile, and a second request of any kind fails the check.
    if (requests.size() != 1 || requests[0].text.rfind(L"The account specified in the profile does not match", 0) != 0 ||
        requests[0].text.find(GuidText(kOtherAccount)) == std::wstring::npos) {
        return 32;
    }
    MSG message{};
    // The request to close is looked for in the message queue of the main window. PM_REMOVE takes
    // it out, so it is not dispatched later while the host is being torn down.
    if (!PeekMessageW(&message, host.MainWindow(), WM_CLOSE, WM_CLOSE, PM_REMOVE)) {
        return 33;
    }
    return 0;
}

TEST(StoreLogon, AStoreOfAnotherAccountIsRefusedInTheClientWithOneWarning)
{
    // The sandbox belongs to the parent process here, because the profile that the first child
    // makes has to survive for the second.
    ProfileSandbox profiles;
    TempDir folder;
    ASSERT_EQ(0, RunChild("stamp_store", {folder.Path().wstring()}, 120000));
    // The second child runs from an executable with the client's name, since the refusal, the
    // warning and the request to close are what the client gets.
    const ProcessResult result = RunProgram(BinDir() + L"\\outlook.exe", {L"--child=open_foreign_store"}, 120000);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(0u, result.exitCode);
}

// A profile of the account whose store file the first logon made, left for the next process.
KVX_CHILD_ROLE(make_store)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    TestServer server;
    OutlookHost host;
    // The chain stops at the first step that fails, and 50 then stands for any of them.
    return host.CreateProfile(server, args.at(0)) == S_OK && host.Logon() == S_OK && host.OpenDefaultStore() == S_OK &&
                   host.ReleaseStore() == S_OK && host.Logoff() == S_OK
               ? 0
               : 50;
}

// The store of the profile the last process made, opened once.
KVX_CHILD_ROLE(open_store)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    OutlookHost host;
    // No profile is made here; the one left by make_store is used, so the two roles have to run
    // under the same ProfileSandbox.
    return host.Logon() == S_OK && host.OpenDefaultStore() == S_OK && host.ReleaseStore() == S_OK &&
                   host.Logoff() == S_OK
               ? 0
               : 51;
}

TEST(StoreLogon, TheAgentsFirstLogonHasTheRepairToolCheckTheStoreFile)
{
    ProfileSandbox profiles;
    TempDir folder;
    // Another process makes the store first, so that the agent finds an existing file at its own
    // first logon.
    ASSERT_EQ(0, RunChild("make_store", {folder.Path().wstring()}, 120000));
    // The repair setting is written after make_store has ended, so it can take effect only in the
    // agent's process.
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"KdbRepairEnabled", 1);
    const std::wstring logs = (folder.Path() / L"logs").wstring();
    CreateDirectoryW(logs.c_str(), nullptr);
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kLoggingKey, L"Enabled", 1);
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kLoggingKey, L"FileName", logs + L"\\agent");
    // The limit is twice that of the other children, because the repair tool runs within this
    // logon.
    const ProcessResult result = RunProgram(BinDir() + L"\\blackberryagent.exe", {L"--child=open_store"}, 240000);
    // The settings must last until the child has ended, and they are cleared before the checks so
    // that a failing one doesn't leave them behind.
    RegistrySandbox::Clean();
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(0u, result.exitCode);
    const std::wstring dir = logs + L"\\KVXLogs\\";
    bool found = false;
    for (const std::wstring &name : FilesMatching(dir, L"*.log")) {
        for (const std::wstring &line : ReadLogLines(dir + name)) {
            // Once a matching line has been seen, found stays true through the remaining lines and
            // log files.
            found = found || line.find(L"found edit control. No errors found. clicking OK") != std::wstring::npos;
        }
    }
    EXPECT_TRUE(found) << "the tool's clean answer is not in the agent's log";
}

// The profile's services administration and a section of it.
struct Services {
    ComPtr<IProfAdmin> admin;
    ComPtr<IMsgServiceAdmin> services;
    // If either call fails, services stays null and Open returns an empty section, so users of
    // this type test services before they call through it.
    explicit Services(const std::string &profile)
    {
        if (SUCCEEDED(MAPIAdminProfiles(0, admin.Put()))) {
            admin->AdminServices(A(profile), nullptr, 0, 0, services.Put());
        }
    }
    ComPtr<IProfSect> Open(const MAPIUID &uid)
    {
        ComPtr<IProfSect> section;
        if (services) {
            services->OpenProfileSection(const_cast<LPMAPIUID>(&uid), nullptr, MAPI_MODIFY, section.Put());
        }
        return section;
    }
};

// The profile's own values of a section (the account, server, password and the rest).
HRESULT CopyAccountValues(IProfSect *from, IProfSect *to)
{
    ULONG count = 0;
    LPSPropValue values = nullptr;
    // A null tag array asks for all properties. A warning that some could not be read passes the
    // FAILED test, and those entries are left out below by their error type.
    HRESULT hr = from->GetProps(nullptr, 0, &count, &values);
    if (FAILED(hr)) {
        return hr;
    }
    std::vector<SPropValue> own;
    for (ULONG i = 0; i < count; ++i) {
        // The range takes in the ids 0x6600 to 0x67FF: the port's 0x6643 is copied, while
        // PR_SERVICE_UID, which is 0x3D0C, stays behind. The new service thus keeps the identity
        // that MAPI gave it.
        if (PROP_ID(values[i].ulPropTag) >= 0x6600 && PROP_ID(values[i].ulPropTag) < 0x6800 &&
            PROP_TYPE(values[i].ulPropTag) != PT_ERROR) {
            // This copies the structure alone. Strings and binaries still point into the block
            // that GetProps allocated, so that block is freed after SetProps.
            own.push_back(values[i]);
        }
    }
    hr = to->SetProps(static_cast<ULONG>(own.size()), own.data(), nullptr);
    MAPIFreeBuffer(values);
    return hr;
}

// With the primary store open, an embedded store of the profile opened by its 68-byte id, and a
// message made in it opened again through the session with the entry id the store gave it. The
// embedded id names the primary's store provider section, which holds the parent's entry id.
KVX_CHILD_ROLE(embedded_store)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ProfileSandbox profiles;
    TestServer server;
    OutlookHost host;
    if (host.CreateProfile(server, args.at(0)) != S_OK || host.Logon() != S_OK || host.OpenDefaultStore() != S_OK) {
        return 60;
    }
    // The parent's context is found by the inner store's entry id, the one its provider's section holds.
    std::vector<BYTE> parentKey;
    {
        KorvexMsgStore *own = KorvexMsgStore::FromObject(host.Store());
        LPSPropValue id = nullptr;
        if (own && own->GetInnerStore() && SUCCEEDED(HrGetOneProp(own->GetInnerStore(), PR_STORE_ENTRYID, &id))) {
            // The bytes are copied into the vector because the property's buffer is freed right
            // after.
            parentKey.assign(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
        }
        MAPIFreeBuffer(id);
        // FromObject gives a reference of its own, which has to be returned, or the store could
        // not close at the end of the role.
        if (own) {
            own->Release();
        }
    }
    Services services(host.ProfileName());
    ComPtr<IMsgServiceAdmin2> services2;
    MAPIUID service{};
    ComPtr<IProfSect> primary = Section(host.ProfileName(), false);
    MAPIUID parentProvider{};
    ComPtr<IProfSect> parentSection = Section(host.ProfileName(), true, &parentProvider);
    // The order of the tests matters: services.services is checked before it is called through.
    // IMsgServiceAdmin2 is needed because its CreateMsgServiceEx returns the new service's UID,
    // which the older method does not.
    if (parentKey.empty() || !services.services || !primary || !parentSection ||
        FAILED(services.services->QueryInterface(IID_IMsgServiceAdmin2, reinterpret_cast<void **>(services2.Put()))) ||
        FAILED(services2->CreateMsgServiceEx(A("KVMS_Embedded"), nullptr, 0, 0, &service))) {
        return 61;
    }
    LPSPropValue held = nullptr;
    // The sizes are compared before the bytes, so memcmp doesn't read past a shorter value. This
    // settles the precondition of the whole role: the section that the embedded id will name leads
    // to the open parent.
    const bool holdsKey = SUCCEEDED(HrGetOneProp(parentSection.Get(), PR_ENTRYID, &held)) &&
                          held->Value.bin.cb == parentKey.size() &&
                          std::memcmp(held->Value.bin.lpb, parentKey.data(), parentKey.size()) == 0;
    MAPIFreeBuffer(held);
    if (!holdsKey) {
        return 72;
    }
    // The service's section: the account's values, the flags of an embedded store that is no
    // primary store, and the identity of the account whose store it is.
    ComPtr<IProfSect> serviceSection = services.Open(service);
    SPropValue values[6] = {};
    values[0].ulPropTag = PR_KORVEX_EMBEDDED_STORE;
    values[0].Value.b = TRUE;
    values[1].ulPropTag = PR_KORVEX_PRIMARY_STORE;
    values[1].Value.b = FALSE;
    // The account whose store it is, as the service configuration writes it.
    GUID delegateId = kOtherAccount;
    values[2].ulPropTag = PR_KORVEX_DELEGATE_USER_FULL_EMAIL_ADDRESS;
    values[2].Value.lpszW = const_cast<wchar_t *>(L"sam.ray@example.test");
    values[3].ulPropTag = PR_KORVEX_DELEGATE_USER_DISPLAY_NAME;
    values[3].Value.lpszW = const_cast<wchar_t *>(L"Sam Ray");
    values[4].ulPropTag = PR_KORVEX_DELEGATE_USER_ADDRESS_TYPE;
    values[4].Value.lpszW = const_cast<wchar_t *>(L"SMTP");
    values[5].ulPropTag = PR_KORVEX_DELEGATE_USER_ID;
    values[5].Value.bin.cb = sizeof(GUID);
    values[5].Value.bin.lpb = reinterpret_cast<BYTE *>(&delegateId);
    ComPtr<IProviderAdmin> providers;
    ComPtr<IMAPITable> table;
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(1, columns) = {1, {PR_PROVIDER_UID}};
    // The account's values are copied first and the six values set after them, so that the
    // embedded store's own flags and identity win over anything copied from the primary service.
    if (!serviceSection || FAILED(CopyAccountValues(primary.Get(), serviceSection.Get())) ||
        FAILED(serviceSection->SetProps(6, values, nullptr)) ||
        FAILED(services.services->AdminProviders(&service, 0, providers.Put())) ||
        FAILED(providers->GetProviderTable(0, table.Put())) ||
        FAILED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows))) {
        return 62;
    }
    MAPIUID provider{};
    // The new service must have exactly one provider, or it would be unclear whose section gets
    // the entry id. The UID is copied before its row is freed.
    const bool oneProvider = rows->cRows == 1 && rows->aRow[0].lpProps[0].Value.bin.cb == sizeof(MAPIUID);
    if (oneProvider) {
        std::memcpy(&provider, rows->aRow[0].lpProps[0].Value.bin.lpb, sizeof(provider));
    }
    FreeProws(rows);
    if (!oneProvider) {
        return 63;
    }
    // Zero, the embedded stores' provider, the store's own key, the parent's provider section.
    GUID key{};
    CoCreateGuid(&key);
    // The vector starts as zeros, and three 16-byte ids are laid at offsets 4, 20 and 36. Bytes 0
    // to 3 and 52 to 67 therefore stay zero, which makes up the 68 bytes.
    std::vector<BYTE> storeId(68, 0);
    std::memcpy(storeId.data() + 4, &Store::kEmbeddedStoreProvider, 16);
    std::memcpy(storeId.data() + 20, &key, 16);
    std::memcpy(storeId.data() + 36, &parentProvider, 16);
    std::vector<BYTE> wrapped = KvxPstTest::SupportDouble::WrapPrefix();
    const std::string dll = "KVXSTORE.DLL";
    // A worked count: 22 bytes of prefix and the 12 characters of the name make 34, the terminator
    // makes 35, and one padding byte reaches the multiple of four at 36. The 68-byte id follows,
    // for 104 bytes in all.
    wrapped.resize(22);
    wrapped.insert(wrapped.end(), dll.begin(), dll.end());
    wrapped.push_back(0);
    while (wrapped.size() % 4 != 0) {
        wrapped.push_back(0);
    }
    wrapped.insert(wrapped.end(), storeId.begin(), storeId.end());
    ComPtr<IProfSect> providerSection;
    // The same wrapped bytes are written to the provider's section and passed to OpenMsgStore, so
    // the id in the profile and the one being opened agree.
    SPropValue entry{};
    entry.ulPropTag = PR_ENTRYID;
    entry.Value.bin.cb = static_cast<ULONG>(wrapped.size());
    entry.Value.bin.lpb = wrapped.data();
    if (FAILED(providers->OpenProfileSection(&provider, nullptr, MAPI_MODIFY, providerSection.Put())) ||
        FAILED(providerSection->SetProps(1, &entry, nullptr))) {
        return 64;
    }
    ComPtr<IMsgStore> embedded;
    // MDB_WRITE is needed for the message created below, and MDB_NO_DIALOG keeps a failure from
    // waiting on a prompt in a child process.
    HRESULT hr = host.Session()->OpenMsgStore(0, static_cast<ULONG>(wrapped.size()),
                                              reinterpret_cast<LPENTRYID>(wrapped.data()), nullptr,
                                              MDB_WRITE | MDB_NO_DIALOG, embedded.Put());
    if (FAILED(hr)) {
        std::fprintf(stderr, "OpenMsgStore: %08lx\n", static_cast<unsigned long>(hr));
        return 65;
    }
    // Its id map lies beside the parent's file, named after the account.
    if (GetFileAttributesW((args.at(0) + L"\\store(sam.ray@example.test).idmv").c_str()) == INVALID_FILE_ATTRIBUTES) {
        return 71;
    }
    // A message in its root folder, saved, and its entry id as the store hands it out.
    std::vector<BYTE> messageId;
    {
        ULONG type = 0;
        ComPtr<IMAPIFolder> root;
        ComPtr<IMessage> message;
        SPropValue subject{};
        subject.ulPropTag = PR_SUBJECT_W;
        subject.Value.lpszW = const_cast<wchar_t *>(L"Embedded note");
        LPSPropValue id = nullptr;
        // An empty entry id opens the root folder. Each step assigns hr inside the condition, so
        // the printed code is that of the step that failed.
        if (FAILED(hr = embedded->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_MODIFY, &type,
                                            reinterpret_cast<LPUNKNOWN *>(root.Put()))) ||
            FAILED(hr = root->CreateMessage(nullptr, 0, message.Put())) ||
            FAILED(hr = HrSetOneProp(message.Get(), &subject)) || FAILED(hr = message->SaveChanges(KEEP_OPEN_READWRITE)) ||
            FAILED(hr = HrGetOneProp(message.Get(), PR_ENTRYID, &id))) {
            std::fprintf(stderr, "message: %08lx\n", static_cast<unsigned long>(hr));
            return 66;
        }
        messageId.assign(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
        MAPIFreeBuffer(id);
    }
    // Bytes 4 to 19 of an entry id hold the UID by which MAPI finds the provider responsible. Here
    // they must be the key generated for this store.
    if (messageId.size() != 24 || std::memcmp(messageId.data() + 4, &key, 16) != 0) {
        return 67;  // the id names the embedded store, not its parent
    }
    {
        ULONG type = 0;
        ComPtr<IMessage> again;
        LPSPropValue subject = nullptr;
        // The session gets nothing but the message's id, so it can reach the message only if the
        // embedded store's key is known to it.
        hr = host.Session()->OpenEntry(static_cast<ULONG>(messageId.size()), reinterpret_cast<LPENTRYID>(messageId.data()),
                                       nullptr, 0, &type, reinterpret_cast<LPUNKNOWN *>(again.Put()));
        if (FAILED(hr) || type != MAPI_MESSAGE || !again) {
            std::fprintf(stderr, "OpenEntry: %08lx\n", static_cast<unsigned long>(hr));
            return 68;
        }
        // The subject is read only after HrGetOneProp has succeeded. The first message object was
        // released with its block, so the text comes through the newly opened one.
        const bool same = SUCCEEDED(HrGetOneProp(again.Get(), PR_SUBJECT_W, &subject)) &&
                          std::wstring(subject->Value.lpszW) == L"Embedded note";
        MAPIFreeBuffer(subject);
        if (!same) {
            return 69;
        }
    }
    // The embedded store is let go before its parent, and both before the session is logged off.
    embedded = {};
    return host.ReleaseStore() == S_OK && host.Logoff() == S_OK ? 0 : 70;
}

TEST(StoreLogon, AnEmbeddedStoreOpensOverItsParentAndItsMessagesOpenThroughTheSession)
{
    TempDir folder;
    EXPECT_EQ(0, RunChild("embedded_store", {folder.Path().wstring()}, 120000));
}

// The personal-folders provider with the flags of the last logon it was given.
class RecordingProvider final : public IMSProvider {
public:
    // The new object starts with one reference, which belongs to whoever created it.
    explicit RecordingProvider(ComPtr<IMSProvider> inner) : m_inner(std::move(inner)) {}

    STDMETHODIMP QueryInterface(REFIID riid, void **out) override
    {
        // IUnknown and IMSProvider must answer with this object and not the inner one, or a caller
        // that queries for the provider would go round the recorder and its logons would not be
        // counted.
        if (riid == IID_IUnknown || riid == IID_IMSProvider) {
            *out = static_cast<IMSProvider *>(this);
            AddRef();
            return S_OK;
        }
        return m_inner->QueryInterface(riid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The new count is kept in a local variable because m_refs no longer exists once the
        // object has deleted itself.
        const LONG count = InterlockedDecrement(&m_refs);
        if (count == 0) {
            delete this;
        }
        return static_cast<ULONG>(count);
    }
    STDMETHODIMP Shutdown(ULONG *flags) override { return m_inner->Shutdown(flags); }
    STDMETHODIMP Logon(LPMAPISUP support, ULONG ui, LPTSTR profile, ULONG cb, LPENTRYID id, ULONG flags, LPCIID iid,
                       ULONG *cbSpool, LPBYTE *spool, LPMAPIERROR *error, LPMSLOGON *logon, LPMDB *store) override
    {
        // The flags are noted before the call is passed on, so an attempt that the inner provider
        // refuses is recorded as well.
        lastFlags = flags;
        ++logons;
        return m_inner->Logon(support, ui, profile, cb, id, flags, iid, cbSpool, spool, error, logon, store);
    }
    STDMETHODIMP SpoolerLogon(LPMAPISUP support, ULONG ui, LPTSTR profile, ULONG cb, LPENTRYID id, ULONG flags,
                              LPCIID iid, ULONG cbSpool, LPBYTE spool, LPMAPIERROR *error, LPMSLOGON *logon,
                              LPMDB *store) override
    {
        // A spooler logon goes into the same two fields, so a count of zero rules out both ways of
        // opening the store.
        lastFlags = flags;
        ++logons;
        return m_inner->SpoolerLogon(support, ui, profile, cb, id, flags, iid, cbSpool, spool, error, logon, store);
    }
    STDMETHODIMP CompareStoreIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG flags, ULONG *result) override
    {
        return m_inner->CompareStoreIDs(cb1, id1, cb2, id2, flags, result);
    }

    ULONG lastFlags = 0;
    // Counts attempts and not successes. The tests read it to show that a refusal came before the
    // inner provider was asked.
    int logons = 0;

private:
    // With a private destructor the object can be destroyed only by its own Release, so it can't
    // be placed on the stack or deleted from outside.
    ~RecordingProvider() = default;
    volatile LONG m_refs = 1;
    ComPtr<IMSProvider> m_inner;
};

// The logon straight over the personal-folders provider, with the profile in the support double.
class DirectLogon : public testing::Test {
protected:
    // The name also identifies the server session and its support object, which TearDown releases
    // by it.
    static constexpr wchar_t kProfile[] = L"DirectLogon";

    void SetUp() override
    {
        // As on the client's threads, COM is there for the server session's documents.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // MAPI has to be initialised before its allocation functions are handed to the module and
        // before any provider is made.
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
        ComPtr<IMSProvider> pst = KvxPstTest::Provider::Create();
        ASSERT_TRUE(pst);
        // The recorder sits between the provider under test and the real personal-folders
        // provider, so it sees the flags as the tested provider passes them on.
        m_inner = new RecordingProvider(std::move(pst));
        m_provider = new KorvexMSProvider(m_inner);
        // The fixture takes a reference of its own; the Release on Msp() in TearDown returns it.
        m_provider->AddRef();
        m_support = new KvxPstTest::SupportDouble();
        m_support->SetPath((m_dir.Path() / L"store.kdb").wstring());
        const MAPIUID service = {{0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b, 0x5c, 0x5d, 0x5e, 0x5f, 0x60}};
        // From here on the section is filled with a complete profile that logs on successfully.
        // The tests then change single values, so a refusal can be put down to the value they
        // changed.
        SetBinary(PR_SERVICE_UID, &service, sizeof(service));
        SetText(PR_PROFILE_NAME_W, kProfile);
        SetText(PR_KORVEX_SERVER_NAME, L"127.0.0.1");
        SetLong(PR_KORVEX_SERVER_PORT, 443);
        SetText(PR_KORVEX_EMAIL_ADDRESS, L"pat@example.test");
        SetPassword(L"pat-secret");
        SetText(PR_KORVEX_DISPLAY_NAME, L"Pat");
        SetText(PR_KORVEX_FULL_EMAIL_ADDRESS, L"Pat <pat@example.test>");
        SetBinary(PR_KORVEX_USER_ID, &OutlookHost::kAccountGuid, sizeof(GUID));
    }
    void TearDown() override
    {
        // Tests of a refused logon have no store, and then there is no context to remove either.
        if (m_store) {
            KorvexMsgStore *own = KorvexMsgStore::FromObject(m_store.Get());
            IMsgStore *inner = own ? own->GetInnerStore() : nullptr;
            // The key is read while the store is still open, because the inner store can be
            // reached only through it. Without an inner store the key stays empty.
            const Store::StoreContextManager::StoreKey key =
                inner ? Store::StoreContextManager::EntryId(inner) : Store::StoreContextManager::StoreKey();
            if (own) {
                own->Release();
            }
            ULONG flags = 0;
            if (m_logon) {
                // The logon object is logged off while the fixture still holds the store; after
                // that both references are dropped.
                m_logon->Logoff(&flags);
            }
            m_store = {};
            m_logon = {};
            // The removal is repeated until it reports that nothing was removed, so no context is
            // left for the next test. An empty key skips the loop.
            while (!key.empty() && Store::g_StoreContextManager.RemoveStoreContext(key)) {
            }
        }
        // The sessions are filed under the profile name, which is the same in all tests of this
        // fixture, so one left here would be met by the next test.
        Rpc::UserSession::ReleaseSupportObject(kProfile);
        Rpc::UserSession::ReleaseSharedSession(kProfile);
        Store::g_StoreContextManager.DeleteAllSyncRequests();
        m_support->Release();
        // The provider is shut down and released after the stores, contexts and sessions; MAPI and
        // COM go last, in the reverse of the order in SetUp.
        ULONG flags = 0;
        Msp()->Shutdown(&flags);
        Msp()->Release();
        MAPIUninitialize();
        CoUninitialize();
    }

    IMSProvider *Msp() const { return static_cast<Store::Wrappers::IMSProviderWrapperImpl *>(m_provider); }
    void Set(SPropValue value) { m_support->SetSectionProp(value); }
    void SetText(ULONG tag, const wchar_t *text)
    {
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.lpszW = const_cast<wchar_t *>(text);
        Set(v);
    }
    void SetLong(ULONG tag, LONG value)
    {
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.l = value;
        Set(v);
    }
    void SetBinary(ULONG tag, const void *bytes, ULONG size)
    {
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.bin.cb = size;
        v.Value.bin.lpb = static_cast<BYTE *>(const_cast<void *>(bytes));
        Set(v);
    }
    void SetPassword(const wchar_t *password)
    {
        // The profile holds the password encrypted. An empty password takes the same path, so the
        // property is still written and not just left out.
        Util::ScopedDataBlob blob(Util::EncryptPassword(password));
        SetBinary(PR_KORVEX_ENCRYPTED_PWD, blob.Data(), blob.Size());
    }
    // With the default arguments the provider gets a null entry id of size 0, as for a store that
    // the profile alone describes.
    HRESULT Logon(std::vector<BYTE> entryId = {}, ULONG flags = KvxPstTest::kLogonFlags)
    {
        ULONG cbSecurity = 0;
        LPBYTE security = nullptr;
        IMSLogon *logon = nullptr;
        IMsgStore *store = nullptr;
        // MAPI_UNICODE is added to whatever flags a test passes, because the profile name is
        // handed over as wide text.
        const HRESULT hr = Msp()->Logon(m_support, 0, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(kProfile)),
                                        static_cast<ULONG>(entryId.size()),
                                        entryId.empty() ? nullptr : reinterpret_cast<LPENTRYID>(entryId.data()),
                                        flags | MAPI_UNICODE, nullptr, &cbSecurity, &security, nullptr, &logon, &store);
        // Both members are assigned on failure too, so a refused logon shows as two null pointers
        // and not as objects left from before.
        m_logon = ComPtr<IMSLogon>(logon);
        m_store = ComPtr<IMsgStore>(store);
        return hr;
    }

    TempDir m_dir;
    RecordingProvider *m_inner = nullptr;  // owned by m_provider
    KorvexMSProvider *m_provider = nullptr;
    KvxPstTest::SupportDouble *m_support = nullptr;
    ComPtr<IMSLogon> m_logon;
    ComPtr<IMsgStore> m_store;
};

TEST_F(DirectLogon, AnIncompleteProfileIsUnconfiguredBeforeTheStoreIsOpened)
{
    struct Case {
        const char *name;
        std::function<void()> change;
    };
    const GUID null{};
    // The entries change one value each, and the profile is otherwise the complete one from SetUp.
    // The last case writes the port as text under id 0x6643, so a value that is present but of the
    // wrong type must count as not configured.
    const Case cases[] = {
        {"empty password on 443", [this] { SetPassword(L""); }},
        {"no server", [this] { SetText(PR_KORVEX_SERVER_NAME, L""); }},
        {"no account", [this] { SetText(PR_KORVEX_EMAIL_ADDRESS, L""); }},
        {"null account id", [this, &null] { SetBinary(PR_KORVEX_USER_ID, &null, sizeof(GUID)); }},
        {"no display name", [this] { SetText(PR_KORVEX_DISPLAY_NAME, L""); }},
        {"no full address", [this] { SetText(PR_KORVEX_FULL_EMAIL_ADDRESS, L""); }},
        {"port of another type", [this] { SetText(PROP_TAG(PT_UNICODE, 0x6643), L"443"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_EQ(MAPI_E_UNCONFIGURED, Logon());
        EXPECT_FALSE(m_store);
        EXPECT_FALSE(m_logon);
        EXPECT_EQ(0, m_inner->logons) << "the store is never opened";
        // The fixture is rebuilt by hand so that each case starts from the complete profile and a
        // logon count of zero. The framework's own TearDown then matches the last SetUp.
        TearDown();
        SetUp();
    }
}

TEST_F(DirectLogon, AnEmptyPasswordPassesOnTheSingleSignOnPort)
{
    // The same empty password is refused on port 443 in the test above; the port is the one thing
    // that makes the difference.
    SetPassword(L"");
    SetLong(PR_KORVEX_SERVER_PORT, 9443);
    ASSERT_EQ(S_OK, Logon());
    EXPECT_TRUE(m_store);
    EXPECT_TRUE(m_logon);
}

TEST_F(DirectLogon, AnsiStoreFlagsReachTheInnerProviderAsUnicode)
{
    // The local store file is always opened in its Unicode format, and always writable.
    ASSERT_EQ(S_OK, Logon({}, MDB_NO_DIALOG | 0x1000));
    ASSERT_TRUE(m_store);
    // The whole value is compared. From MDB_NO_DIALOG and 0x1000 the provider must drop 0x1000,
    // add MDB_WRITE and 0x800, and keep the MAPI_UNICODE that Logon put in.
    EXPECT_EQ(static_cast<ULONG>(MDB_NO_DIALOG | MDB_WRITE | 0x800 | MAPI_UNICODE), m_inner->lastFlags);
    // A second logon to the open store (MAPI passes the provider's own entry id, which the
    // store hands out wrapped) hands the same store out and no logon object.
    LPSPropValue id = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(m_store.Get(), PR_ENTRYID, &id));
    const size_t prefix = KvxPstTest::SupportDouble::WrapPrefix().size();
    // The id must be longer than the prefix, or the range taken below would start behind its own
    // end.
    ASSERT_GT(id->Value.bin.cb, prefix);
    std::vector<BYTE> entryId(id->Value.bin.lpb + prefix, id->Value.bin.lpb + id->Value.bin.cb);
    MAPIFreeBuffer(id);
    const int logons = m_inner->logons;
    ULONG cbSecurity = 0;
    LPBYTE security = nullptr;
    // The pointer starts out non-null, so finding null afterwards proves that the provider wrote
    // it.
    IMSLogon *second = reinterpret_cast<IMSLogon *>(1);
    IMsgStore *again = nullptr;
    // The provider is called directly because the fixture's Logon would overwrite m_logon and
    // m_store, which are still needed for the comparison and for TearDown.
    EXPECT_EQ(S_OK, Msp()->Logon(m_support, 0, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(kProfile)),
                                 static_cast<ULONG>(entryId.size()), reinterpret_cast<LPENTRYID>(entryId.data()),
                                 KvxPstTest::kLogonFlags | MAPI_UNICODE, nullptr, &cbSecurity, &security, nullptr,
                                 &second, &again));
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(m_store.Get(), again);
    EXPECT_EQ(logons, m_inner->logons) << "the open store is not opened again";
    if (again) {
        // The second logon hands out a reference of its own to the same store, and it is returned
        // here.
        again->Release();
    }
}

TEST_F(DirectLogon, AnEmbeddedStoreIdOfAnotherSizeIsRefusedBeforeTheProfileIsAdministered)
{
    // 67 and 69 lie on either side of the one accepted length, 68, and 0 is a logon without an id.
    for (size_t size : {size_t{0}, size_t{67}, size_t{69}}) {
        SCOPED_TRACE(size);
        SPropValue embedded{};
        embedded.ulPropTag = PR_KORVEX_EMBEDDED_STORE;
        embedded.Value.b = TRUE;
        Set(embedded);
        // The content of the id is mere filler, as the length alone must decide.
        EXPECT_EQ(MAPI_E_INVALID_ENTRYID, Logon(std::vector<BYTE>(size, 0x42)));
        EXPECT_FALSE(m_store);
        // Together with the count below, this shows that the refusal came before the provider had
        // any effect on the session or on the store file.
        EXPECT_TRUE(m_support->ProviderUids().empty()) << "no provider UID was registered";
        EXPECT_EQ(0, m_inner->logons);
    }
}


// The first logon of the process names the account as the sender of the sync failure reports;
// a later logon of another account leaves it.
TEST_F(DirectLogon, TheFirstLogonNamesTheAccountAsTheSenderOfFailureReports)
{
    // The sender is state of the whole process, and an earlier test may have set it. It is reset
    // here and again at the end, so the order of the tests doesn't matter.
    Sync::ResetFailureReportSender();
    ASSERT_EQ(S_OK, Logon());
    KorvexMsgStore *own = KorvexMsgStore::FromObject(m_store.Get());
    ASSERT_TRUE(own);
    // The inner store is still used after own is released; m_store keeps the outer store open
    // until TearDown.
    IMsgStore *inner = own->GetInnerStore();
    own->Release();
    ASSERT_TRUE(inner);
    // The results come back through references because the ASSERT macros need a function that
    // returns void. The report message is filled in but not saved, so it leaves nothing in the
    // store.
    auto sender = [inner](std::wstring &name, std::wstring &address) {
        ULONG cb = 0;
        LPENTRYID eid = nullptr;
        ULONG type = 0;
        ComPtr<IMAPIFolder> root;
        ASSERT_EQ(S_OK, inner->OpenEntry(cb, eid, nullptr, MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(root.Put())));
        ComPtr<IMessage> report;
        ASSERT_EQ(S_OK, root->CreateMessage(nullptr, 0, report.Put()));
        ASSERT_EQ(S_OK, Sync::PopulateBaseFailureMessage(report.Get(), L"Local Failure Notice", L"body", inner));
        SizedSPropTagArray(2, tags) = {2, {PR_SENDER_NAME_W, PR_SENDER_EMAIL_ADDRESS_W}};
        ULONG count = 0;
        LPSPropValue values = nullptr;
        ASSERT_EQ(S_OK, report->GetProps(reinterpret_cast<SPropTagArray *>(&tags), 0, &count, &values));
        name = values[0].ulPropTag == PR_SENDER_NAME_W ? values[0].Value.lpszW : L"<none>";
        address = values[1].ulPropTag == PR_SENDER_EMAIL_ADDRESS_W ? values[1].Value.lpszW : L"<none>";
        MAPIFreeBuffer(values);
    };
    std::wstring name, address;
    sender(name, address);
    EXPECT_EQ(L"Pat", name);
    EXPECT_EQ(L"Pat <pat@example.test>", address);
    // This call does what a later logon of another account would do; since a sender is already
    // set, it must have no effect.
    Sync::SetFailureReportSender(L"Alice", L"alice@example.test");
    sender(name, address);
    EXPECT_EQ(L"Pat", name) << "the first account stays";
    Sync::ResetFailureReportSender();
}

// The account stamp of a local store, directly on stores of the personal-folders provider.
class AccountStamp : public KvxPstTest::PstTest {
protected:
    void SetUp() override
    {
        PstTest::SetUp();
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
        ASSERT_EQ(S_OK, Open().hr);
        // The map has to be set up for the store before it can be fetched on the next line, and
        // the tags of the stamp are built from it.
        Mapi::NamedPropsManager::SetNamedProps(Store());
        m_names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(Store());
        ASSERT_TRUE(m_names);
        m_params.guidUserId = OutlookHost::kAccountGuid;
        m_params.wsDisplayName = L"Alice";
        m_params.wsFullEmailAddress = L"alice@example.test";
    }
    IMsgStore *Store() { return m_logon.store.Get(); }
    // The type is left to the caller, so the same property can be addressed as text or, for a
    // stamp of the wrong type, as a number.
    ULONG Tag(Mapi::NamedProps::PropIdx index, ULONG type) const { return Mapi::NAMED_PROP(index, type, m_names); }
    void Stamp(Mapi::NamedProps::PropIdx index, const SPropValue &value)
    {
        // The tag passed in matters only for its type; the id comes from the index. A value marked
        // PT_UNICODE thus becomes the store's own tag for that name, with the type PT_UNICODE.
        SPropValue v = value;
        v.ulPropTag = Tag(index, PROP_TYPE(value.ulPropTag));
        ASSERT_EQ(S_OK, HrSetOneProp(Store(), &v));
    }
    // The value merely points at the text, which therefore has to outlive the call to Stamp.
    static SPropValue StampText(const wchar_t *text)
    {
        SPropValue v{};
        v.ulPropTag = PT_UNICODE;
        v.Value.lpszW = const_cast<wchar_t *>(text);
        return v;
    }

    Mapi::NamedProps *m_names = nullptr;
    Mapi::ProfileParams m_params;
};

TEST_F(AccountStamp, ANewStoreIsStampedAndThenValidated)
{
    KorvexMSProvider::MismatchInfo mismatch;
    // On a store without a stamp the check writes all three values from the parameters and
    // succeeds.
    ASSERT_EQ(S_OK, KorvexMSProvider::CheckAndSetAccountGuid(Store(), m_params, mismatch));
    EXPECT_EQ(GuidText(OutlookHost::kAccountGuid), Text(Store(), Tag(Mapi::NamedProps::PR_KORVEX_OWNER_GUID, PT_UNICODE)));
    EXPECT_EQ(L"Alice", Text(Store(), Tag(Mapi::NamedProps::PR_KORVEX_OWNER_NAME, PT_UNICODE)));
    EXPECT_EQ(L"alice@example.test", Text(Store(), Tag(Mapi::NamedProps::PR_KORVEX_OWNER_EMAIL, PT_UNICODE)));
    // The next logon validates the stamp, in any letter case.
    EXPECT_EQ(S_OK, KorvexMSProvider::CheckAndSetAccountGuid(Store(), m_params, mismatch));
    // The GUID is rewritten with its hex letters in lower case, so a plain comparison of the
    // strings would take it for another account.
    const std::wstring lower = [] {
        std::wstring text = GuidText(OutlookHost::kAccountGuid);
        for (wchar_t &c : text) {
            c = static_cast<wchar_t>(towlower(c));
        }
        return text;
    }();
    Stamp(Mapi::NamedProps::PR_KORVEX_OWNER_GUID, StampText(lower.c_str()));
    EXPECT_EQ(S_OK, KorvexMSProvider::CheckAndSetAccountGuid(Store(), m_params, mismatch));
    // A successful check leaves the mismatch details empty.
    EXPECT_TRUE(mismatch.guid.empty());
}

TEST_F(AccountStamp, AStoreOfAnotherAccountIsRefusedWithWhatItHolds)
{
    struct Case {
        const char *name;
        bool withNameAndAddress;
    };
    // The order of the cases matters: both use the same store, and a name and address written
    // first would still be there in the case that has only the GUID.
    for (const Case &c : {Case{"guid only", false}, Case{"full stamp", true}}) {
        SCOPED_TRACE(c.name);
        const std::wstring other = GuidText(kOtherAccount);
        Stamp(Mapi::NamedProps::PR_KORVEX_OWNER_GUID, StampText(other.c_str()));
        if (c.withNameAndAddress) {
            Stamp(Mapi::NamedProps::PR_KORVEX_OWNER_NAME, StampText(L"Bob"));
            Stamp(Mapi::NamedProps::PR_KORVEX_OWNER_EMAIL, StampText(L"bob@example.test"));
        }
        KorvexMSProvider::MismatchInfo mismatch;
        EXPECT_EQ(E_ACCESSDENIED, KorvexMSProvider::CheckAndSetAccountGuid(Store(), m_params, mismatch));
        EXPECT_EQ(other, mismatch.guid);
        // Parts of the stamp that the store lacks are reported as empty strings and do not hide
        // the mismatch.
        EXPECT_EQ(c.withNameAndAddress ? L"Bob" : L"", mismatch.displayName);
        EXPECT_EQ(c.withNameAndAddress ? L"bob@example.test" : L"", mismatch.email);
        EXPECT_EQ(other, Text(Store(), Tag(Mapi::NamedProps::PR_KORVEX_OWNER_GUID, PT_UNICODE))) << "left as it was";
    }
}

TEST_F(AccountStamp, AStampOfAnotherTypeIsRefusedAndKept)
{
    SPropValue number{};
    // Only the type is given here; Stamp supplies the id, so the GUID property ends up holding the
    // number 7.
    number.ulPropTag = PT_LONG;
    number.Value.l = 7;
    Stamp(Mapi::NamedProps::PR_KORVEX_OWNER_GUID, number);
    KorvexMSProvider::MismatchInfo mismatch;
    // A stamp that can't be read as text must not pass for a missing one, or the store would be
    // stamped anew for this account.
    EXPECT_EQ(E_ACCESSDENIED, KorvexMSProvider::CheckAndSetAccountGuid(Store(), m_params, mismatch));
    EXPECT_EQ(7, Long(Store(), Tag(Mapi::NamedProps::PR_KORVEX_OWNER_GUID, PT_LONG)));
    // A null store is a wrong argument and gets a code of its own, distinct from the refusal of a
    // foreign store.
    EXPECT_EQ(E_INVALIDARG, KorvexMSProvider::CheckAndSetAccountGuid(nullptr, m_params, mismatch));
}

}  // namespace StoreLogonTestFile
}  // namespace Korvex::Test
