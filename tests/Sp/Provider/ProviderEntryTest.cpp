// The store provider's module: MAPI loading it for a profile's store, its entry point without a
// usable personal-folders module (in a copy of the modules whose mspst32.dll has no entry point),
// the registration, the client's send/receive dialog setting and the plain exports.
#include <gtest/gtest.h>

#include <mapiutil.h>
#include <mapix.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Context/StoreContextManager.h"
#include "LogCapture.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/ProfileParams.h"
#include "ProfileSandbox.h"
#include "Provider/KorvexMSProvider.h"
#include "PstFixture.h"
#include "PstProfile.h"
#include "Provider/ProviderEntry.h"
#include "Provider/StoreExports.h"
#include "Provider/StoreRegistration.h"
#include "RegistrySandbox.h"
#include "ScriptedUi.h"
#include "Settings/PasswordProtection.h"
#include "TempDir.h"

namespace Korvex::Test {
namespace ProviderEntryTestFile {

namespace fs = std::filesystem;
using KvxPstTest::ComPtr;
using Store::ProviderEntry;
using Store::StoreExports;
using Store::StoreRegistration;
using Util::LogBits::General;

constexpr ULONG kPathW = PROP_TAG(PT_UNICODE, 0x6700);  // PR_PST_PATH

HMODULE StoreModule()
{
    static HMODULE module = LoadLibraryW((BinDir() + L"\\KVXSTORE32.dll").c_str());
    return module;
}

template <class Fn>
Fn Export(const char *name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(StoreModule(), name)));
}

HRESULT CallEntry(MSPROVIDERINIT *entry, ULONG flags, LPMSPROVIDER *provider)
{
    ULONG version = 0;
    return entry(GetModuleHandleW(nullptr), nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, flags,
                 CURRENT_SPI_VERSION, &version, provider);
}

bool Loaded(const std::wstring &path) { return GetModuleHandleW(path.c_str()) != nullptr; }

// A profile with the store provider's service whose store section names a store file in the folder:
// MAPI loads the store provider for it, which opens the store through the personal-folders module.
KVX_CHILD_ROLE(profile_store)
{
    ProfileSandbox profiles;
    ScriptedUi ui;
    LogCapture capture;
    // The send/receive dialog setting as the user had it.
    const std::wstring preferences = ProviderEntry::OutlookPreferencesKey();
    const DWORD zero = 0;
    if (RegSetKeyValueW(HKEY_CURRENT_USER, preferences.c_str(), L"SyncDlgSuppress", REG_DWORD, &zero, sizeof(zero)) !=
        ERROR_SUCCESS) {
        return 9;
    }
    auto suppress = [&] {
        DWORD value = 0;
        DWORD size = sizeof(value);
        return RegGetValueW(HKEY_CURRENT_USER, preferences.c_str(), L"SyncDlgSuppress", RRF_RT_REG_DWORD, nullptr,
                            &value, &size) == ERROR_SUCCESS
                   ? static_cast<long>(value)
                   : -1L;
    };
    // COM as on the client's thread: the logon's server session builds documents.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(MAPIInitialize(nullptr))) {
        return 10;
    }
    int result = 0;
    {
        KvxPstTest::PstProfile profile("SpEntryStore", "KVMS");
        if (profile.Create() != S_OK) {
            return 11;
        }
        SPropValue path{};
        path.ulPropTag = kPathW;
        const std::wstring file = args.at(0) + L"\\store.kdb";
        path.Value.lpszW = const_cast<wchar_t *>(file.c_str());
        if (FAILED(profile.ProviderSection()->SetProps(1, &path, nullptr))) {
            return 12;
        }
        // The account the logon needs (its server is not reached: nothing listens on port 1).
        {
            ComPtr<IProfAdmin> admin;
            ComPtr<IMsgServiceAdmin> services;
            ComPtr<IProfSect> service;
            if (FAILED(MAPIAdminProfiles(0, admin.Put())) ||
                FAILED(admin->AdminServices(reinterpret_cast<LPTSTR>(const_cast<char *>("SpEntryStore")), nullptr, 0, 0,
                                            services.Put())) ||
                FAILED(services->OpenProfileSection(const_cast<LPMAPIUID>(&profile.ServiceUid()), nullptr, MAPI_MODIFY,
                                                    service.Put()))) {
                return 26;
            }
            Util::ScopedDataBlob password(Util::EncryptPassword(L"entry-secret"));
            const GUID account = {0x5eed0001, 0x0002, 0x0003, {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b}};
            SPropValue values[7] = {};
            values[0].ulPropTag = PR_KORVEX_SERVER_NAME;
            values[0].Value.lpszW = const_cast<wchar_t *>(L"127.0.0.1");
            values[1].ulPropTag = PR_KORVEX_SERVER_PORT;
            values[1].Value.l = 1;
            values[2].ulPropTag = PR_KORVEX_EMAIL_ADDRESS;
            values[2].Value.lpszW = const_cast<wchar_t *>(L"entry@example.test");
            values[3].ulPropTag = PR_KORVEX_DISPLAY_NAME;
            values[3].Value.lpszW = const_cast<wchar_t *>(L"Entry");
            values[4].ulPropTag = PR_KORVEX_FULL_EMAIL_ADDRESS;
            values[4].Value.lpszW = const_cast<wchar_t *>(L"Entry <entry@example.test>");
            values[5].ulPropTag = PR_KORVEX_ENCRYPTED_PWD;
            values[5].Value.bin.cb = password.Size();
            values[5].Value.bin.lpb = const_cast<BYTE *>(password.Data());
            values[6].ulPropTag = PR_KORVEX_USER_ID;
            values[6].Value.bin.cb = sizeof(GUID);
            values[6].Value.bin.lpb = reinterpret_cast<BYTE *>(const_cast<GUID *>(&account));
            if (FAILED(service->SetProps(7, values, nullptr))) {
                return 27;
            }
        }
        // The service's address book is not built yet: the logon opens only the store.
        ComPtr<IProviderAdmin> providers = profile.ProviderAdmin();
        ComPtr<IMAPITable> table;
        LPSRowSet books = nullptr;
        SizedSPropTagArray(2, bookColumns) = {2, {PR_PROVIDER_UID, PR_RESOURCE_TYPE}};
        if (!providers || FAILED(providers->GetProviderTable(0, table.Put())) ||
            FAILED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&bookColumns), nullptr, nullptr, 0,
                                  &books))) {
            return 22;
        }
        for (ULONG i = 0; i < books->cRows; ++i) {
            const SPropValue *v = books->aRow[i].lpProps;
            if (v[1].ulPropTag == PR_RESOURCE_TYPE && v[1].Value.l == MAPI_AB_PROVIDER && v[0].ulPropTag == PR_PROVIDER_UID) {
                providers->DeleteProvider(reinterpret_cast<LPMAPIUID>(v[0].Value.bin.lpb));
            }
        }
        FreeProws(books);
        ComPtr<IMAPISession> session;
        HRESULT logon = MAPILogonEx(0, reinterpret_cast<LPTSTR>(const_cast<char *>("SpEntryStore")), nullptr,
                                    MAPI_EXTENDED | MAPI_NO_MAIL | MAPI_NEW_SESSION, session.Put());
        if (FAILED(logon)) {
            std::fprintf(stderr, "MAPILogonEx: %08lx\n", static_cast<unsigned long>(logon));
            return 13;
        }
        ComPtr<IMAPITable> stores;
        LPSRowSet rows = nullptr;
        SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
        if (FAILED(session->GetMsgStoresTable(0, stores.Put())) ||
            FAILED(HrQueryAllRows(stores.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0,
                                  &rows)) ||
            rows->cRows != 1) {
            return 14;
        }
        ComPtr<IMsgStore> store;
        const SBinary &id = rows->aRow[0].lpProps[0].Value.bin;
        HRESULT hr = session->OpenMsgStore(0, id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr,
                                           MDB_WRITE | MDB_NO_DIALOG, store.Put());
        FreeProws(rows);
        if (FAILED(hr) || !store) {
            std::fprintf(stderr, "OpenMsgStore: %08lx\n", static_cast<unsigned long>(hr));
            return 15;
        }
        if (!fs::exists(fs::path(file))) {
            return 16;
        }
        const std::wstring bin = BinDir() + L"\\";
        if (!Loaded(bin + L"mspst32.dll") || !Loaded(bin + L"KVXXPRT32.DLL") || !Loaded(bin + L"KVXSETUP32.DLL")) {
            return 17;
        }
        if (capture.Count(General, L"A new MSProvider has been instantiated: p:") != 1) {
            return 18;
        }
        bool first = false;
        for (const Util::LogLine &line : capture.Lines()) {
            const std::wstring tail = L"MSProvider #1";
            first = first || (line.text.find(L"A new MSProvider has been instantiated: ") == 0 &&
                              line.text.size() > tail.size() &&
                              line.text.compare(line.text.size() - tail.size(), tail.size(), tail) == 0);
        }
        if (!first || capture.Count(General, L"Loaded module '") != 3) {
            return 19;
        }

        // A second provider in the process: numbered 2, and no module is loaded again.
        capture.Clear();
        auto *entry = reinterpret_cast<MSPROVIDERINIT *>(
            reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"KVXSTORE32.dll"), "MSProviderInit")));
        LPMSPROVIDER second = nullptr;
        if (!entry || FAILED(CallEntry(entry, MAPI_NT_SERVICE, &second)) || !second) {
            return 20;
        }
        if (capture.Count(General, L"MSProvider #2") != 1 || capture.Count(General, L"Loaded module '") != 0) {
            result = 21;
        }
        // Outlook's shutdown puts the dialog setting back.
        using OnShutdownFn = HRESULT(WINAPI *)();
        auto onShutdown = reinterpret_cast<OnShutdownFn>(
            reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"KVXSTORE32.dll"), "OnShutdown")));
        if (suppress() != 1 || !onShutdown || onShutdown() != 0 || suppress() != 0) {
            result = 23;
        }
        ULONG flags = 0;
        second->Shutdown(&flags);
        second->Release();
        store = ComPtr<IMsgStore>();
        stores = ComPtr<IMAPITable>();
        session->Logoff(0, 0, 0);
    }
    MAPIUninitialize();
    RegDeleteKeyValueW(HKEY_CURRENT_USER, preferences.c_str(), L"SyncDlgSuppress");
    // The last provider shut down and released: the modules the entry point loaded were let go, so a
    // new provider loads them again.
    if (result == 0) {
        HMODULE module = GetModuleHandleW(L"KVXSTORE32.dll");
        auto *again = module ? reinterpret_cast<MSPROVIDERINIT *>(
                                   reinterpret_cast<void *>(GetProcAddress(module, "MSProviderInit")))
                             : nullptr;
        capture.Clear();
        LPMSPROVIDER third = nullptr;
        if (!again || FAILED(CallEntry(again, MAPI_NT_SERVICE, &third)) || !third) {
            result = 24;
        } else {
            if (capture.Count(General, L"KVXXPRT32.DLL'") != 1 || capture.Count(General, L"KVXSETUP32.DLL'") != 1) {
                result = 25;
            }
            ULONG flags = 0;
            third->Shutdown(&flags);
            third->Release();
        }
    }
    return result;
}

TEST(ProviderEntry, MapiLoadsTheProviderForAProfileStore)
{
    ProfileSandbox profiles;
    TempDir folder;
    EXPECT_EQ(0, RunChild("profile_store", {folder.Path().wstring()}));
}

// In a copy of the modules whose mspst32.dll has no entry point: E_FAIL, and the configuration
// message only for an interactive call. The copy runs as the calendar helper, which loads
// EMSMDB32.DLL only from MAPI's module folder, and the companions only from the store provider's.
KVX_CHILD_ROLE(missing_entry)
{
    const ULONG flags = static_cast<ULONG>(std::stoul(args.at(0)));
    const bool emsmdbBeside = args.at(1) == L"1";
    const fs::path folder = fs::path(SelfPath()).parent_path();
    ScriptedUi ui;
    if (flags == 0) {
        ui.ExpectMessageBox(L"Unable to configure store Error(127)", IDOK);
    }
    HMODULE store = GetModuleHandleW(L"KVXSTORE32.dll");
    if (!store) {
        store = LoadLibraryW((fs::path(SelfPath()).parent_path() / L"KVXSTORE32.dll").c_str());
    }
    auto *entry = reinterpret_cast<MSPROVIDERINIT *>(reinterpret_cast<void *>(GetProcAddress(store, "MSProviderInit")));
    if (!entry) {
        return 30;
    }
    LPMSPROVIDER provider = reinterpret_cast<LPMSPROVIDER>(1);
    if (CallEntry(entry, flags, &provider) != E_FAIL || provider) {
        return 31;
    }
    const std::vector<Util::UiRequest> requests = ui.Requests();
    if (requests.size() != (flags == 0 ? 1u : 0u)) {
        return 32;
    }
    if (flags == 0 && (requests[0].caption != L"Config Error" ||
                       requests[0].text.rfind(L"Unable to configure store Error(127)", 0) != 0)) {
        return 33;
    }
    // The useless module is not kept.
    if (Loaded((folder / L"mspst32.dll").wstring())) {
        return 34;
    }
    // Never found by a search: the build's folder (the current one) has them all.
    if (Loaded((folder / L"EMSMDB32.DLL").wstring()) != emsmdbBeside ||
        (!emsmdbBeside && GetModuleHandleW(L"EMSMDB32.DLL")) || GetModuleHandleW(L"KVXXPRT32.DLL") ||
        GetModuleHandleW(L"KVXSETUP32.DLL")) {
        return 35;
    }
    return 0;
}

TEST(ProviderEntry, APersonalFoldersModuleWithoutEntryPointFails)
{
    TempDir folder;
    const fs::path bin(BinDir());
    const fs::path self(SelfPath());
    for (const wchar_t *name : {L"MAPI32.DLL", L"KVXSTORE32.dll", L"KVXTOOLS32.dll", L"KVXRPC32.dll"}) {
        fs::copy_file(bin / name, folder / name);
    }
    fs::copy_file(bin / L"NoEntryPst.dll", folder / L"mspst32.dll");
    const fs::path helper = folder / L"CALHELPER.EXE";
    fs::copy_file(self, helper);
    // First without EMSMDB32.DLL in MAPI's folder, then with it.
    ProcessResult result = RunProgram(helper.wstring(), {L"--child=missing_entry", L"0", L"0"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(0u, result.exitCode) << "interactive";
    fs::copy_file(bin / L"EMSMDB32.dll", folder / L"EMSMDB32.DLL");
    result = RunProgram(helper.wstring(), {L"--child=missing_entry", L"1", L"1"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(0u, result.exitCode) << "not interactive";
}

TEST(ProviderEntry, EntryPointWithoutOutPointerIsRefused)
{
    auto *entry = Export<MSPROVIDERINIT *>("MSProviderInit");
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(E_INVALIDARG, CallEntry(entry, 0, nullptr));
}

// The inner entry point's failure comes back unchanged, and a module the host had loaded stays.
TEST(ProviderEntry, AFailingInnerEntryLeavesTheHostsModuleLoaded)
{
    const std::wstring path = BinDir() + L"\\mspst32.dll";
    HMODULE pst = LoadLibraryW(path.c_str());
    ASSERT_NE(nullptr, pst);
    LPMSPROVIDER provider = nullptr;
    ULONG version = 0;
    EXPECT_EQ(MAPI_E_VERSION, ProviderEntry::Init(GetModuleHandleW(nullptr), nullptr, MAPIAllocateBuffer,
                                                  MAPIAllocateMore, MAPIFreeBuffer, MAPI_NT_SERVICE, 0, &version,
                                                  &provider));
    EXPECT_EQ(nullptr, provider);
    EXPECT_EQ(nullptr, ProviderEntry::Loaded().personalFolders) << "the host's module is not taken over";
    EXPECT_EQ(pst, GetModuleHandleW(path.c_str()));
    ProviderEntry::RestoreOLSendRcvDlg();
    FreeLibrary(pst);
}

// The plain exports when the process has no store context.
TEST(ProviderEntry, ExportsWithoutStoreContextsAnswerEmpty)
{
    using GetPrimaryStoreEidFn = HRESULT(WINAPI *)(BYTE **, ULONG *, const wchar_t *);
    using AcntGuidFn = std::wstring(WINAPI *)(const SPropValue *);
    using IdMapperFn = void *(WINAPI *)(const std::wstring &);
    auto eid = Export<GetPrimaryStoreEidFn>("GetPrimaryStoreEid");
    auto guid = Export<AcntGuidFn>("AcntGuidFromStore_");
    auto mapper = Export<IdMapperFn>("IdMapperFromAcntGuid_");
    ASSERT_TRUE(eid && guid && mapper);

    BYTE *bytes = nullptr;
    ULONG size = 0;
    EXPECT_EQ(E_POINTER, eid(nullptr, &size, L"Profile"));
    EXPECT_EQ(E_INVALIDARG, eid(&bytes, nullptr, L"Profile"));
    EXPECT_EQ(E_FAIL, eid(&bytes, &size, L"Profile"));
    EXPECT_EQ(nullptr, bytes);

    LogCapture capture;
    EXPECT_EQ(L"", guid(nullptr));
    EXPECT_EQ(0u, capture.Errors()) << "a null id is not an error";
    SPropValue text{};
    text.ulPropTag = PR_SUBJECT_W;
    text.Value.lpszW = const_cast<wchar_t *>(L"not an id");
    SPropValue empty{};
    empty.ulPropTag = PR_ENTRYID;
    BYTE one[24] = {1};
    SPropValue unknown{};
    unknown.ulPropTag = PR_ENTRYID;
    unknown.Value.bin.cb = sizeof(one);
    unknown.Value.bin.lpb = one;
    for (const SPropValue *value : {&text, &empty, &unknown}) {
        EXPECT_EQ(L"", guid(value));
    }
    EXPECT_EQ(3u, capture.Count(Util::LogBits::Error, L"Synchronizer failed to get store context."));

    for (const wchar_t *account : {L"4b1d2c3e-0000-4000-8000-00000000abcd", L"", L"not a guid", L"{zz}"}) {
        EXPECT_EQ(nullptr, mapper(account));
    }
}

TEST(ProviderEntry, ForceSaveFlagIsSetThroughItsExport)
{
    StoreExports::SetForceSaveFlagOnMessage(TRUE);
    EXPECT_TRUE(ProviderEntry::GetForceSaveFlag());
    StoreExports::SetForceSaveFlagOnMessage(FALSE);
    EXPECT_FALSE(ProviderEntry::GetForceSaveFlag());
}

TEST(ProviderEntry, SyncIsEnabledOutsideTheBesEdition)
{
    EXPECT_TRUE(ProviderEntry::IsSyncEnabledForUser(nullptr));
    EXPECT_TRUE(ProviderEntry::IsSyncEnabledForUser(L"Profile"));
}

TEST(ProviderEntry, GalDeltaSyncIsCopiedToTheUser)
{
    RegistrySandbox::Clean();
    HKEY key = nullptr;
    struct Case {
        bool machine;
        DWORD expected;
    } const cases[] = {{true, 77}, {false, 240}};
    for (const Case &c : cases) {
        RegistrySandbox::Clean();
        if (c.machine) {
            RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"GalDeltaSync", c.expected);
        }
        ASSERT_TRUE(ProviderEntry::CopyGalDeltaSyncSettingToUser());
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &key));
        DWORD value = 0;
        DWORD type = 0;
        DWORD size = sizeof(value);
        EXPECT_EQ(ERROR_SUCCESS,
                  RegQueryValueExW(key, L"GalDeltaSync", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size));
        EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
        EXPECT_EQ(c.expected, value);
        RegCloseKey(key);
    }
    RegistrySandbox::Clean();
}

// The client's preferences key, created for the test and removed with what it holds afterwards.
class OutlookPreferences : public testing::Test {
protected:
    void SetUp() override
    {
        m_path = ProviderEntry::OutlookPreferencesKey();
        ASSERT_FALSE(m_path.empty());
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &m_key, nullptr));
        RegDeleteValueW(m_key, L"SyncDlgSuppress");
        RegDeleteValueW(m_key, L"MaximumAttachmentSize");
        Mapi::SetPrevOLMaxAttSizeKB(0xFFFFFFFF);
    }
    void TearDown() override
    {
        RegDeleteValueW(m_key, L"SyncDlgSuppress");
        RegDeleteValueW(m_key, L"MaximumAttachmentSize");
        RegCloseKey(m_key);
        RegistrySandbox::Clean();
        // OnShutdown leaves the process's store context manager shutting down; later cases start
        // from a running one.
        Store::g_StoreContextManager.SetIsShuttingDown(false);
    }
    void SetDword(const wchar_t *name, DWORD value)
    {
        RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
    }
    // The value, or -1 when there is none.
    long long Dword(const wchar_t *name)
    {
        DWORD value = 0;
        DWORD size = sizeof(value);
        DWORD type = 0;
        if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) != ERROR_SUCCESS ||
            type != REG_DWORD) {
            return -1;
        }
        return value;
    }

    std::wstring m_path;
    HKEY m_key = nullptr;
};

TEST_F(OutlookPreferences, SendReceiveDialogSettingIsSetOnceAndPutBack)
{
    struct Case {
        long long before;  // -1: no value
        long long during;
    } const cases[] = {{-1, 1}, {0, 1}, {2, 2}};
    for (const Case &c : cases) {
        RegDeleteValueW(m_key, L"SyncDlgSuppress");
        if (c.before >= 0) {
            SetDword(L"SyncDlgSuppress", static_cast<DWORD>(c.before));
        }
        ProviderEntry::SuppressOLSendRcvDlg();
        EXPECT_EQ(c.during, Dword(L"SyncDlgSuppress")) << c.before;
        // Only once per process: a user's change meanwhile stays.
        SetDword(L"SyncDlgSuppress", 5);
        ProviderEntry::SuppressOLSendRcvDlg();
        EXPECT_EQ(5, Dword(L"SyncDlgSuppress"));
        SetDword(L"SyncDlgSuppress", static_cast<DWORD>(c.during));
        EXPECT_EQ(0, StoreExports::OnShutdown());
        EXPECT_EQ(c.before, Dword(L"SyncDlgSuppress")) << c.before;
    }
}

TEST_F(OutlookPreferences, TheLastProvidersShutdownPutsTheDialogSettingBack)
{
    SetDword(L"SyncDlgSuppress", 0);
    ProviderEntry::SuppressOLSendRcvDlg();
    ASSERT_EQ(1, Dword(L"SyncDlgSuppress"));
    auto wrap = [] {
        auto *provider = new Store::KorvexMSProvider(KvxPstTest::Provider::Create().Detach());
        provider->AddRef();
        return static_cast<IMSProvider *>(static_cast<Store::Wrappers::IMSProviderWrapperImpl *>(provider));
    };
    IMSProvider *first = wrap();
    IMSProvider *second = wrap();
    ULONG flags = 0;
    EXPECT_EQ(S_OK, first->Shutdown(&flags));
    EXPECT_EQ(1, Dword(L"SyncDlgSuppress")) << "another provider still runs";
    first->Release();
    EXPECT_EQ(S_OK, second->Shutdown(&flags));
    EXPECT_EQ(0, Dword(L"SyncDlgSuppress"));
    second->Release();
}

TEST_F(OutlookPreferences, OnShutdownPutsTheAttachmentLimitBack)
{
    SetDword(L"MaximumAttachmentSize", 10240);
    SetDword(L"SyncDlgSuppress", 0);
    ProviderEntry::SuppressOLSendRcvDlg();
    Mapi::SetPrevOLMaxAttSizeKB(2048);
    LogCapture capture;
    EXPECT_EQ(0, StoreExports::OnShutdown());
    EXPECT_EQ(2048u, Mapi::GetOLMaxAttSizeKB());
    EXPECT_EQ(0xFFFFFFFFu, Mapi::GetPrevOLMaxAttSizeKB());
    EXPECT_EQ(0, Dword(L"SyncDlgSuppress"));
    EXPECT_EQ(1u, capture.Count(General, L"Resetting Outlook 'MaximumAttachmentSize' to 2048"));

    // Without a stored limit nothing of the client's changes.
    SetDword(L"MaximumAttachmentSize", 500);
    EXPECT_EQ(0, StoreExports::OnShutdown());
    EXPECT_EQ(500u, Mapi::GetOLMaxAttSizeKB());
}

// The scheduling and search keys the registration writes, removed again after each test.
class Registration : public testing::Test {
protected:
    void SetUp() override
    {
        Remove();
        m_searchExisted = RegOpenKeyExW(HKEY_LOCAL_MACHINE, StoreRegistration::kSearchPreferencesKey, 0, KEY_READ,
                                        &m_search) == ERROR_SUCCESS;
        if (!m_searchExisted) {
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, StoreRegistration::kSearchPreferencesKey, 0,
                                                     nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_search, nullptr));
        }
        RegCloseKey(m_search);
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, StoreRegistration::kSearchPreferencesKey, 0, KEY_ALL_ACCESS, &m_search);
        for (const wchar_t *name : StoreRegistration::kSearchValues) {
            RegDeleteValueW(m_search, name);
        }
    }
    void TearDown() override
    {
        for (const wchar_t *name : StoreRegistration::kSearchValues) {
            RegDeleteValueW(m_search, name);
        }
        RegCloseKey(m_search);
        if (!m_searchExisted) {
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, StoreRegistration::kSearchPreferencesKey);
        }
        Remove();
    }
    static void Remove()
    {
        for (const wchar_t *version : StoreRegistration::kOfficeVersions) {
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(L"Software\\Microsoft\\Office\\") + version +
                                                L"\\Outlook\\SchedulingInformation")
                                                   .c_str());
        }
    }
    static std::wstring Key(const wchar_t *format, const wchar_t *version)
    {
        wchar_t path[256] = {};
        _snwprintf(path, 255, format, version);
        return path;
    }
    // The "KVMS" text under the key, or "-" when there is none.
    static std::wstring Text(const std::wstring &path)
    {
        wchar_t text[256] = {};
        DWORD size = sizeof(text) - sizeof(wchar_t);
        if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), L"KVMS", RRF_RT_REG_SZ, nullptr, text, &size) !=
            ERROR_SUCCESS) {
            return L"-";
        }
        return text;
    }
    long long Search(const wchar_t *name)
    {
        DWORD value = 0;
        DWORD size = sizeof(value);
        if (RegGetValueW(m_search, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
            return -1;
        }
        return value;
    }

    HKEY m_search = nullptr;
    bool m_searchExisted = false;
};

TEST_F(Registration, RegisterWritesEveryVersionAndKeepsAPresetSearchValue)
{
    const DWORD zero = 0;
    RegSetValueExW(m_search, StoreRegistration::kSearchValues[0], 0, REG_DWORD, reinterpret_cast<const BYTE *>(&zero),
                   sizeof(zero));
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(S_OK, StoreRegistration::Register());
        for (const wchar_t *version : StoreRegistration::kOfficeVersions) {
            EXPECT_EQ(L"{4154494E-BFF9-01B8-00AA-0037D96E0000};{4154494E-BFF9-01B8-00AA-0037D96E0000}",
                      Text(Key(StoreRegistration::kSharedCalendarKey, version)))
                << version;
            EXPECT_EQ(L"{0006F049-0000-0000-C000-000000000046}", Text(Key(StoreRegistration::kFreeBusyKey, version)))
                << version;
        }
        EXPECT_EQ(0, Search(StoreRegistration::kSearchValues[0])) << "a preset value stays";
        EXPECT_EQ(1, Search(StoreRegistration::kSearchValues[1]));
    }

    ASSERT_EQ(S_OK, StoreRegistration::Unregister());
    for (const wchar_t *version : StoreRegistration::kOfficeVersions) {
        EXPECT_EQ(L"-", Text(Key(StoreRegistration::kSharedCalendarKey, version)));
        EXPECT_EQ(L"-", Text(Key(StoreRegistration::kFreeBusyKey, version)));
    }
    EXPECT_EQ(0, Search(StoreRegistration::kSearchValues[0])) << "not written by the registration";
    EXPECT_EQ(-1, Search(StoreRegistration::kSearchValues[1]));
    EXPECT_EQ(S_OK, StoreRegistration::Unregister()) << "unregistering again never fails";
}

}  // namespace ProviderEntryTestFile
}  // namespace Korvex::Test
