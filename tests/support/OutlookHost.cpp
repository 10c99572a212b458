#include "OutlookHost.h"

#include "ChildProcess.h"
#include "KvxClientHost.h"
#include "KvxMapiOffline.h"
#include "Mapi/ProfileParams.h"
#include "ProfileServices.h"
#include "PstProfile.h"
#include "Settings/PasswordProtection.h"
#include "StubAddin.h"
#include "TestServer.h"

#include <mapiutil.h>

#include <cstdio>
#include <cstring>
#include <cwctype>

namespace Korvex::Test {

using KvxPlatform::ComPtr;

namespace {

constexpr wchar_t kWindowClass[] = L"rctrl_renwnd32";
constexpr ULONG kPstPathW = PROP_TAG(PT_UNICODE, 0x6700);
constexpr char kAccount[] = "alice@example.test";
// How the client logs on: its own session on the named profile, with its window for prompts.
constexpr ULONG kLogonFlags = MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE | MAPI_LOGON_UI;
constexpr ULONG kStoreFlags = MAPI_BEST_ACCESS | MDB_WRITE | MDB_NO_DIALOG;

LPTSTR A(const std::string &s) { return reinterpret_cast<LPTSTR>(const_cast<char *>(s.c_str())); }

std::wstring Wide(const char *text) { return std::wstring(text, text + std::strlen(text)); }
std::string Narrow(const std::wstring &text) { return std::string(text.begin(), text.end()); }

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

HRESULT SetProps(IMAPIProp *prop, std::vector<SPropValue> values)
{
    return prop->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr);
}

SPropValue Text(ULONG tag, const std::wstring &text)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszW = const_cast<wchar_t *>(text.c_str());
    return v;
}

SPropValue Long(ULONG tag, LONG value)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = value;
    return v;
}

}  // namespace

// Records the offline notifications of one change.
class OutlookHost::Sink : public IMAPIOfflineNotify {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        if (riid == IID_IUnknown || riid == IID_IMAPIOfflineNotify) {
            *object = static_cast<IMAPIOfflineNotify *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_refs)); }
    STDMETHODIMP_(void) Notify(const MAPIOFFLINE_NOTIFY *notify) override
    {
        if (notify != nullptr && notify->NotifyType == MAPIOFFLINE_NOTIFY_TYPE_STATECHANGE_DONE) {
            done = true;
        }
    }

    std::atomic<bool> done{false};

private:
    LONG m_refs = 1;
};

const std::vector<std::wstring> &OutlookHost::HostNames()
{
    static const std::vector<std::wstring> names = {L"Outlook.exe",          L"CalHelper.exe", L"BLACKBERRYAGENT.EXE",
                                                    L"SEARCHPROTOCOLHOST.EXE", L"RUNDLL32.EXE",  L"DLLHOST.EXE"};
    return names;
}

OutlookHost::OutlookHost(int majorVersion)
    : m_major(majorVersion),
      m_version(L"Outlook.Application\\CurVer", L"", L"Outlook.Application." + std::to_wstring(majorVersion))
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassW(&windowClass);
    m_window = CreateWindowExW(0, kWindowClass, L"Inbox - Outlook", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                               nullptr, windowClass.hInstance, nullptr);
    m_mapiInitialized = MAPIInitialize(nullptr) == S_OK;
}

OutlookHost::~OutlookHost()
{
    QuitClient();
    m_store = {};
    if (m_session) {
        m_session->Logoff(reinterpret_cast<ULONG_PTR>(m_window), 0, 0);
        m_session = {};
    }
    if (m_addin) {
        FreeLibrary(m_addin);
    }
    if (m_clientHost) {
        FreeLibrary(m_clientHost);
    }
    if (m_mapiInitialized) {
        MAPIUninitialize();
    }
    if (m_window) {
        DestroyWindow(m_window);
    }
    UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr));
}

bool OutlookHost::PumpUntil(const std::function<bool()> &done, DWORD timeoutMs)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!done()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= end) {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 20)),
                                  QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

namespace {

// The account's connection values as the configuration keeps them in a KVMS service's section:
// the password protected as it stores it, and the account id the store is stamped with.
struct AccountSection {
    AccountSection(const TestServer &server, const KvmsAccount &account)
        : host(server.Host()),
          address(account.address),
          displayName(account.displayName),
          id(account.id),
          password(Util::EncryptPassword(account.password.c_str()))
    {
        SPropValue protectedPassword{};
        protectedPassword.ulPropTag = PR_KORVEX_ENCRYPTED_PWD;
        protectedPassword.Value.bin.cb = password.Size();
        protectedPassword.Value.bin.lpb = const_cast<BYTE *>(password.Data());
        SPropValue accountId{};
        accountId.ulPropTag = PR_KORVEX_USER_ID;
        accountId.Value.bin.cb = sizeof(GUID);
        accountId.Value.bin.lpb = reinterpret_cast<BYTE *>(&id);
        values = {Text(PR_KORVEX_SERVER_NAME, host),
                  Long(PR_KORVEX_SERVER_PORT, server.Port()),
                  Text(PR_KORVEX_EMAIL_ADDRESS, address),
                  Text(PR_KORVEX_DISPLAY_NAME, displayName),
                  Text(PR_KORVEX_FULL_EMAIL_ADDRESS, address),
                  protectedPassword,
                  accountId};
        if (account.proxySelection) {
            values.push_back(Long(PR_KORVEX_PROXY_OPTION_SELECTION, account.proxySelection));
        }
        if (account.headersFirst) {
            SPropValue headers{};
            headers.ulPropTag = PR_KORVEX_DOWNLOAD_HEADERS_FIRST;
            headers.Value.b = TRUE;
            values.push_back(headers);
        }
    }
    AccountSection(const AccountSection &) = delete;
    AccountSection &operator=(const AccountSection &) = delete;

    std::wstring host, address, displayName;
    GUID id;
    Util::ScopedDataBlob password;
    std::vector<SPropValue> values;
};

}  // namespace

HRESULT CreateKvmsProfile(const TestServer &server, const std::wstring &storeFolder, const std::string &name,
                          const KvmsAccount &account, MAPIUID *service)
{
    // The account on the server, so that the provider's sign-in succeeds.
    wchar_t id[64] = {};
    StringFromGUID2(account.id, id, 64);
    std::wstring guid(id + 1, id + std::wcslen(id) - 1);
    for (wchar_t &c : guid) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    const std::string seed = "{\"accounts\": [{\"name\": \"" + Narrow(account.address) + "\", \"password\": \"" +
                             Narrow(account.password) + "\", \"id\": \"" + Narrow(guid) + "\", \"displayName\": \"" +
                             Narrow(account.displayName) + "\"}]}";
    if (server.Control(L"POST", L"/seed", seed).status != 200) {
        return MAPI_E_NETWORK_ERROR;
    }
    KvxPstTest::PstProfile profile(name, "KVMS");
    HRESULT hr = profile.Create();
    if (FAILED(hr)) {
        return hr;
    }
    if (service) {
        *service = profile.ServiceUid();
    }
    const std::wstring path = storeFolder + L"\\store.kdb";
    SPropValue file = Text(kPstPathW, path);
    hr = profile.ProviderSection()->SetProps(1, &file, nullptr);
    // The service's address book is not part of a host's logon yet.
    ComPtr<IProviderAdmin> providers = profile.ProviderAdmin();
    ComPtr<IMAPITable> table;
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(2, columns) = {2, {PR_PROVIDER_UID, PR_RESOURCE_TYPE}};
    if (SUCCEEDED(hr) && (!providers || FAILED(hr = providers->GetProviderTable(0, table.Put())) ||
                          FAILED(hr = HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr,
                                                     nullptr, 0, &rows)))) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    for (ULONG i = 0; SUCCEEDED(hr) && i < rows->cRows; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        if (v[1].ulPropTag == PR_RESOURCE_TYPE && v[1].Value.l == MAPI_AB_PROVIDER &&
            v[0].ulPropTag == PR_PROVIDER_UID) {
            hr = providers->DeleteProvider(reinterpret_cast<LPMAPIUID>(v[0].Value.bin.lpb));
        }
    }
    FreeProws(rows);
    if (FAILED(hr)) {
        return hr;
    }
    // The account, where the service keeps it.
    ComPtr<IProfAdmin> admin;
    ComPtr<IMsgServiceAdmin> services;
    ComPtr<IProfSect> section;
    if (FAILED(hr = MAPIAdminProfiles(0, admin.Put())) ||
        FAILED(hr = admin->AdminServices(A(name), nullptr, 0, 0, services.Put())) ||
        FAILED(hr = services->OpenProfileSection(const_cast<LPMAPIUID>(&profile.ServiceUid()), nullptr, MAPI_MODIFY,
                                                 section.Put()))) {
        return hr;
    }
    AccountSection values(server, account);
    return SetProps(section.Get(), values.values);
}

HRESULT FindKvmsService(const std::string &name, MAPIUID &service, MAPIUID &storeProvider)
{
    service = MAPIUID{};
    storeProvider = MAPIUID{};
    ComPtr<IProfAdmin> admin;
    ComPtr<IMsgServiceAdmin> services;
    ComPtr<IMAPITable> table;
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(3, columns) = {3, {PR_SERVICE_UID, PR_SERVICE_NAME_A, PR_PROVIDER_UID}};
    HRESULT hr = MAPIAdminProfiles(0, admin.Put());
    if (SUCCEEDED(hr)) {
        hr = admin->AdminServices(A(name), nullptr, 0, 0, services.Put());
    }
    if (SUCCEEDED(hr)) {
        hr = services->GetProviderTable(0, table.Put());
    }
    if (SUCCEEDED(hr)) {
        hr = HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
    }
    if (FAILED(hr)) {
        return hr;
    }
    hr = MAPI_E_NOT_FOUND;
    for (ULONG i = 0; i < rows->cRows && FAILED(hr); ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        if (v[1].ulPropTag == PR_SERVICE_NAME_A && std::strcmp(v[1].Value.lpszA, "KVMS") == 0 &&
            v[0].ulPropTag == PR_SERVICE_UID && v[0].Value.bin.cb == sizeof(MAPIUID) &&
            v[2].ulPropTag == PR_PROVIDER_UID && v[2].Value.bin.cb == sizeof(MAPIUID)) {
            std::memcpy(&service, v[0].Value.bin.lpb, sizeof service);
            std::memcpy(&storeProvider, v[2].Value.bin.lpb, sizeof storeProvider);
            hr = S_OK;
        }
    }
    FreeProws(rows);
    return hr;
}

HRESULT OutlookHost::CreateProfile(const TestServer &server, const std::wstring &storeFolder, const std::string &name)
{
    m_profile = name;
    HRESULT hr =
        CreateKvmsProfile(server, storeFolder, name, {Wide(kAccount), L"Alice", kPassword, kAccountGuid}, &m_service);
    if (SUCCEEDED(hr)) {
        ComPtr<IProfAdmin> admin;
        hr = MAPIAdminProfiles(0, admin.Put());
        if (SUCCEEDED(hr)) {
            hr = admin->SetDefaultProfile(A(name), 0);
        }
    }
    return hr;
}

namespace {

// The UIDs of the profile's persona services.
std::vector<MAPIUID> PersonaServices(IMsgServiceAdmin *services)
{
    std::vector<MAPIUID> uids;
    ComPtr<IMAPITable> table;
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(2, columns) = {2, {PR_SERVICE_UID, PR_SERVICE_NAME_W}};
    if (FAILED(services->GetMsgServiceTable(MAPI_UNICODE, table.Put())) ||
        FAILED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows))) {
        return uids;
    }
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        if (v[0].ulPropTag == PR_SERVICE_UID && v[0].Value.bin.cb == sizeof(MAPIUID) &&
            v[1].ulPropTag == PR_SERVICE_NAME_W && std::wcscmp(v[1].Value.lpszW, L"KVMS_Persona") == 0) {
            uids.push_back(*reinterpret_cast<const MAPIUID *>(v[0].Value.bin.lpb));
        }
    }
    FreeProws(rows);
    return uids;
}

}  // namespace

HRESULT OutlookHost::AddPersona(const std::wstring &address, const std::wstring &displayName)
{
    ComPtr<IProfAdmin> admin;
    ComPtr<IMsgServiceAdmin> services;
    HRESULT hr = MAPIAdminProfiles(0, admin.Put());
    if (SUCCEEDED(hr)) {
        hr = admin->AdminServices(A(m_profile), nullptr, 0, 0, services.Put());
    }
    if (FAILED(hr)) {
        return hr;
    }
    const std::vector<MAPIUID> before = PersonaServices(services.Get());
    if (FAILED(hr = services->CreateMsgService(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"KVMS_Persona")),
                                               reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(displayName.c_str())),
                                               0, MAPI_UNICODE))) {
        return hr;
    }
    // The new service is the one that was not there before.
    for (MAPIUID uid : PersonaServices(services.Get())) {
        bool old = false;
        for (const MAPIUID &known : before) {
            old = old || std::memcmp(&known, &uid, sizeof uid) == 0;
        }
        if (old) {
            continue;
        }
        std::vector<SPropValue> values{Text(PROP_TAG(PT_UNICODE, 0x6671), displayName)};
        if (!address.empty()) {
            values.push_back(Text(PROP_TAG(PT_UNICODE, 0x6670), address));
        }
        ComPtr<IProfSect> section;
        if (FAILED(hr = services->OpenProfileSection(&uid, nullptr, MAPI_MODIFY, section.Put())) ||
            FAILED(hr = SetProps(section.Get(), values))) {
            return hr;
        }
        ComPtr<IProviderAdmin> providers;
        ComPtr<IMAPITable> table;
        LPSRowSet rows = nullptr;
        SizedSPropTagArray(1, columns) = {1, {PR_PROVIDER_UID}};
        if (FAILED(hr = services->AdminProviders(&uid, 0, providers.Put())) ||
            FAILED(hr = providers->GetProviderTable(0, table.Put())) ||
            FAILED(hr = HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0,
                                       &rows))) {
            return hr;
        }
        for (ULONG i = 0; SUCCEEDED(hr) && i < rows->cRows; ++i) {
            const SPropValue &provider = rows->aRow[i].lpProps[0];
            ComPtr<IProfSect> transport;
            if (provider.ulPropTag == PR_PROVIDER_UID && provider.Value.bin.cb == sizeof(MAPIUID) &&
                SUCCEEDED(hr = services->OpenProfileSection(reinterpret_cast<LPMAPIUID>(provider.Value.bin.lpb),
                                                            nullptr, MAPI_MODIFY, transport.Put()))) {
                hr = SetProps(transport.Get(), values);
            }
        }
        FreeProws(rows);
        return hr;
    }
    return MAPI_E_NOT_FOUND;
}

HRESULT OutlookHost::AddPersonalFolders(const std::wstring &path, const std::wstring &displayName)
{
    ProfileServices services(Wide(m_profile.c_str()));
    if (!services.Ready()) {
        return MAPI_E_NOT_FOUND;
    }
    const MAPIUID service = services.Add("MSPST MS");
    const MAPIUID provider = services.StoreProvider(service);
    const MAPIUID none{};
    if (std::memcmp(&provider, &none, sizeof none) == 0) {
        return MAPI_E_NOT_FOUND;
    }
    return services.Set(provider, {Text(kPstPathW, path), Text(PR_DISPLAY_NAME_W, displayName)});
}

HRESULT OutlookHost::AddDelegateStore(const TestServer &server, const std::wstring &path, const KvmsAccount &owner)
{
    ProfileServices services(Wide(m_profile.c_str()));
    if (!services.Ready()) {
        return MAPI_E_NOT_FOUND;
    }
    const MAPIUID service = services.Add("KVMS_Secondary");
    const MAPIUID provider = services.StoreProvider(service);
    const MAPIUID none{};
    if (std::memcmp(&provider, &none, sizeof none) == 0) {
        return MAPI_E_NOT_FOUND;
    }
    // The connection is this profile's account; the store is the owner's.
    AccountSection account(server, {Wide(kAccount), L"Alice", kPassword, kAccountGuid});
    SPropValue primary{};
    primary.ulPropTag = PR_KORVEX_PRIMARY_STORE;
    primary.Value.b = FALSE;
    SPropValue ownerId{};
    ownerId.ulPropTag = PR_KORVEX_DELEGATE_USER_ID;
    ownerId.Value.bin.cb = sizeof(GUID);
    ownerId.Value.bin.lpb = reinterpret_cast<BYTE *>(const_cast<GUID *>(&owner.id));
    std::vector<SPropValue> values = account.values;
    values.insert(values.end(), {primary, Text(PR_KORVEX_DELEGATE_USER_DISPLAY_NAME, owner.displayName),
                                 Text(PR_KORVEX_DELEGATE_USER_FULL_EMAIL_ADDRESS, owner.address),
                                 Text(PR_KORVEX_DELEGATE_USER_ADDRESS_TYPE, L"SMTP"), ownerId});
    HRESULT hr = services.Set(service, values);
    return SUCCEEDED(hr) ? services.Set(provider, {Text(kPstPathW, path)}) : hr;
}

HRESULT OutlookHost::Logon()
{
    return MAPILogonEx(reinterpret_cast<ULONG_PTR>(m_window), A(m_profile), nullptr, kLogonFlags, m_session.Put());
}

HRESULT OutlookHost::StartClient(const ClientOptions &options)
{
    if (!m_session) {
        return MAPI_E_NOT_INITIALIZED;
    }
    if (m_client) {
        return E_UNEXPECTED;
    }
    if (!m_clientHost) {
        if (!(m_clientHost = LoadLibraryW(L"KvxClientHost.dll"))) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        m_ui.AttachPlatform();  // the client's prompts go through the scripted UI too
    }
    auto start = ClientExport<decltype(&KvxClientStart)>("KvxClientStart");
    auto application = ClientExport<decltype(&KvxClientApplication)>("KvxClientApplication");
    if (!start || !application) {
        return E_NOINTERFACE;
    }
    const std::wstring profile = Wide(m_profile.c_str());
    const KvxClientOptions host{sizeof host, m_major, options.uiLanguage, options.firstExplorer ? TRUE : FALSE,
                                m_window, profile.c_str(), options.loadAddins ? TRUE : FALSE};
    HRESULT hr = start(m_session.Get(), &host);
    if (hr == S_OK) {
        hr = application(m_client.Put());
    }
    return hr;
}

HRESULT OutlookHost::RunClient(DWORD timeoutMs)
{
    if (!m_clientHost) {
        return S_OK;  // no client ever ran
    }
    auto run = ClientExport<decltype(&KvxClientRun)>("KvxClientRun");
    const HRESULT hr = run ? run(timeoutMs) : E_NOINTERFACE;
    if (hr == S_OK) {
        m_client = {};  // the client ended
    }
    return hr;
}

bool OutlookHost::ClientQuitAsked() const
{
    auto asked = ClientExport<decltype(&KvxClientQuitAsked)>("KvxClientQuitAsked");
    BOOL result = FALSE;
    return asked && SUCCEEDED(asked(&result)) && result;
}

HRESULT OutlookHost::QuitClient()
{
    if (!m_client) {
        return S_FALSE;
    }
    m_client = {};
    auto quit = ClientExport<decltype(&KvxClientQuit)>("KvxClientQuit");
    return quit ? quit() : E_NOINTERFACE;
}

HRESULT OutlookHost::OpenStoreOfRow(ULONG tag, const std::function<bool(const SPropValue &)> &matches,
                                    IMsgStore **store)
{
    *store = nullptr;
    if (!m_session) {
        return MAPI_E_NOT_INITIALIZED;
    }
    ComPtr<IMAPITable> stores;
    HRESULT hr = m_session->GetMsgStoresTable(MAPI_UNICODE, stores.Put());
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, tag}};
    if (SUCCEEDED(hr)) {
        hr = HrQueryAllRows(stores.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
    }
    if (FAILED(hr)) {
        return hr;
    }
    hr = MAPI_E_NOT_FOUND;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        if (v[0].ulPropTag == PR_ENTRYID && v[1].ulPropTag == tag && matches(v[1])) {
            hr = m_session->OpenMsgStore(reinterpret_cast<ULONG_PTR>(m_window), v[0].Value.bin.cb,
                                         reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb), nullptr, kStoreFlags, store);
            break;
        }
    }
    FreeProws(rows);
    return hr;
}

HRESULT OutlookHost::OpenDefaultStore()
{
    return OpenStoreOfRow(PR_DEFAULT_STORE, [](const SPropValue &value) { return value.Value.b != FALSE; },
                          m_store.Put());
}

HRESULT OutlookHost::OpenStoreNamed(const std::wstring &displayName, IMsgStore **store)
{
    return OpenStoreOfRow(
        PR_DISPLAY_NAME_W, [&](const SPropValue &value) { return displayName == value.Value.lpszW; }, store);
}

HRESULT OutlookHost::FirstUse()
{
    if (!m_store) {
        return MAPI_E_NOT_INITIALIZED;
    }
    SizedSPropTagArray(3, tags) = {3, {PR_DISPLAY_NAME_W, PR_STORE_SUPPORT_MASK, PR_IPM_SUBTREE_ENTRYID}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    HRESULT hr = m_store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values);
    MAPIFreeBuffer(values);
    return hr == MAPI_W_ERRORS_RETURNED ? S_OK : hr;
}

HRESULT OutlookHost::LoadAddin()
{
    wchar_t path[MAX_PATH + 1] = {};
    DWORD size = sizeof(path) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, kAddinClassPath, nullptr, RRF_RT_REG_SZ, nullptr, path, &size) !=
        ERROR_SUCCESS) {
        return REGDB_E_CLASSNOTREG;
    }
    if (!m_addin) {
        m_addin = LoadLibraryW(path);
    }
    return m_addin ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

HRESULT OutlookHost::CallStoreExport(const char *name)
{
    HMODULE store = GetModuleHandleW(L"KVXSTORE32.dll");
    if (!store) {
        return MAPI_E_NOT_INITIALIZED;
    }
    using Export = HRESULT(WINAPI *)();
    auto call = reinterpret_cast<Export>(reinterpret_cast<void *>(GetProcAddress(store, name)));
    return call ? call() : MAPI_E_NO_SUPPORT;
}

HRESULT OutlookHost::Startup() { return CallStoreExport("OnStartup"); }
HRESULT OutlookHost::Shutdown() { return CallStoreExport("OnShutdown"); }
HRESULT OutlookHost::AbortShutdown() { return CallStoreExport("OnAbortShutdown"); }

HRESULT OutlookHost::OpenOffline(IMAPIOfflineMgr **offline)
{
    *offline = nullptr;
    HMODULE library = LoadLibraryW(m_major > 14 ? L"OLMAPI32" : L"MSMAPI32");
    if (!library) {
        return E_FAIL;
    }
    auto open =
        reinterpret_cast<HROPENOFFLINEOBJ *>(reinterpret_cast<void *>(GetProcAddress(library, "HrOpenOfflineObj@20")));
    const std::wstring profile = Wide(m_profile.c_str());
    HRESULT hr = open ? open(0, profile.c_str(), &GUID_GlobalState, nullptr, offline) : E_FAIL;
    FreeLibrary(library);  // the library keeps itself loaded while its objects live
    return hr;
}

HRESULT OutlookHost::SwitchState(unsigned long state)
{
    IMAPIOfflineMgr *raw = nullptr;
    HRESULT hr = OpenOffline(&raw);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IMAPIOfflineMgr> offline(raw);
    ULONG current = 0;
    if (SUCCEEDED(hr = offline->GetCurrentState(&current)) && current == state) {
        return S_OK;
    }
    Sink sink;
    MAPIOFFLINE_ADVISEINFO info{sizeof info, 0, MAPIOFFLINE_CALLBACK_TYPE_NOTIFY, &sink,
                                MAPIOFFLINE_ADVISE_TYPE_STATECHANGE, MAPIOFFLINE_STATE_ALL};
    ULONG token = 0;
    if (FAILED(hr = offline->Advise(MAPIOFFLINE_ADVISE_DEFAULT, &info, &token))) {
        return hr;
    }
    hr = offline->SetCurrentState(0, MAPIOFFLINE_STATE_OFFLINE_MASK, state, nullptr);
    if (SUCCEEDED(hr) && !PumpUntil([&] { return sink.done.load(); })) {
        hr = MAPI_E_TIMEOUT;
    }
    offline->Unadvise(MAPIOFFLINE_UNADVISE_DEFAULT, token);
    return hr;
}

HRESULT OutlookHost::GoOffline() { return SwitchState(MAPIOFFLINE_STATE_OFFLINE); }
HRESULT OutlookHost::GoOnline() { return SwitchState(MAPIOFFLINE_STATE_ONLINE); }

HRESULT OutlookHost::ReleaseStore()
{
    m_store = {};
    return S_OK;
}

HRESULT OutlookHost::Logoff()
{
    if (!m_session) {
        return MAPI_E_NOT_INITIALIZED;
    }
    QuitClient();
    HRESULT hr = m_session->Logoff(reinterpret_cast<ULONG_PTR>(m_window), 0, 0);
    m_session = {};
    return hr;
}

std::map<std::string, OutlookHost::Step> &OutlookHost::Steps()
{
    static std::map<std::string, Step> steps = {
        {"Logon", &OutlookHost::Logon},
        {"OpenDefaultStore", &OutlookHost::OpenDefaultStore},
        {"FirstUse", &OutlookHost::FirstUse},
        {"LoadAddin", &OutlookHost::LoadAddin},
        {"StartClient", [](OutlookHost &host) { return host.StartClient(); }},
        {"StartClientWithAddins",
         [](OutlookHost &host) {
             ClientOptions options;
             options.loadAddins = true;
             return host.StartClient(options);
         }},
        // Until the client ends (at most a minute).
        {"RunClient", [](OutlookHost &host) { return host.RunClient(60000); }},
        {"QuitClient", &OutlookHost::QuitClient},
        {"Startup", &OutlookHost::Startup},
        {"GoOffline", &OutlookHost::GoOffline},
        {"GoOnline", &OutlookHost::GoOnline},
        {"Shutdown", &OutlookHost::Shutdown},
        {"AbortShutdown", &OutlookHost::AbortShutdown},
        {"ReleaseStore", &OutlookHost::ReleaseStore},
        {"Logoff", &OutlookHost::Logoff},
        // Keeps the host alive with its messages flowing until it is killed (at most a minute).
        {"Idle", [](OutlookHost &host) { return host.PumpUntil([] { return false; }, 60000) ? S_OK : S_FALSE; }},
    };
    return steps;
}

bool OutlookHost::RegisterStep(const std::string &name, Step step)
{
    return Steps().emplace(name, std::move(step)).second;
}

HRESULT OutlookHost::RunStep(const std::string &name)
{
    auto step = Steps().find(name);
    return step == Steps().end() ? MAPI_E_NOT_FOUND : step->second(*this);
}

// --- the host process ---

HostChild::HostChild(const std::wstring &hostName, const std::vector<std::wstring> &args,
                     const std::vector<std::string> &steps)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&m_pipe, &write, &inherit, 0)) {
        m_pipe = INVALID_HANDLE_VALUE;
        return;
    }
    SetHandleInformation(m_pipe, HANDLE_FLAG_INHERIT, 0);
    const std::wstring program = BinDir() + L"\\" + hostName;
    std::wstring command = L"\"" + program + L"\" --child=host --pipe=" +
                           std::to_wstring(reinterpret_cast<ULONG_PTR>(write));
    for (const auto &arg : args) {
        command += L" \"" + arg + L"\"";
    }
    for (const auto &step : steps) {
        command += L" " + Wide(step.c_str());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, BinDir().c_str(), &startup,
                       &process)) {
        CloseHandle(process.hThread);
        m_process = process.hProcess;
    }
    CloseHandle(write);
}

HostChild::~HostChild()
{
    if (m_process) {
        Kill();
        CloseHandle(m_process);
    }
    if (m_pipe != INVALID_HANDLE_VALUE) {
        CloseHandle(m_pipe);
    }
}

std::string HostChild::ReadLine(DWORD timeoutMs)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        const size_t newline = m_buffered.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_buffered.substr(0, newline);
            m_buffered.erase(0, newline + 1);
            return line;
        }
        DWORD available = 0;
        if (!PeekNamedPipe(m_pipe, nullptr, 0, nullptr, &available, nullptr)) {
            return {};  // the child ended and nothing is left
        }
        if (available > 0) {
            char data[256];
            DWORD read = 0;
            if (!ReadFile(m_pipe, data, std::min<DWORD>(available, sizeof data), &read, nullptr)) {
                return {};
            }
            m_buffered.append(data, read);
            continue;
        }
        if (GetTickCount64() >= end) {
            return {};
        }
        Sleep(20);
    }
}

void HostChild::Kill()
{
    if (m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
        TerminateProcess(m_process, static_cast<UINT>(-1));
        WaitForSingleObject(m_process, 10000);
    }
}

long HostChild::Wait(DWORD timeoutMs)
{
    DWORD code = 0;
    if (!m_process || WaitForSingleObject(m_process, timeoutMs) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(m_process, &code)) {
        return -1;
    }
    return static_cast<long>(code);
}

}  // namespace Korvex::Test

// Runs the steps named on the command line as a host would (args: --pipe=<handle>, then
// --version=<major> and --profile=<name> when given, then the steps).
KVX_CHILD_ROLE(host)
{
    HANDLE pipe = nullptr;
    int major = 16;
    std::string profile = "KvxHost";
    std::vector<std::string> steps;
    for (const std::wstring &arg : args) {
        if (arg.rfind(L"--pipe=", 0) == 0) {
            pipe = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::stoull(arg.substr(7))));
        } else if (arg.rfind(L"--version=", 0) == 0) {
            major = std::stoi(arg.substr(10));
        } else if (arg.rfind(L"--profile=", 0) == 0) {
            profile.assign(arg.begin() + 10, arg.end());
        } else {
            steps.emplace_back(arg.begin(), arg.end());
        }
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Korvex::Test::OutlookHost host(major);
    host.UseProfile(profile);
    int index = 0;
    for (const std::string &step : steps) {
        ++index;
        const HRESULT hr = host.RunStep(step);
        char line[128];
        const int length = std::snprintf(line, sizeof line, "%s %08lx\n", step.c_str(), static_cast<unsigned long>(hr));
        DWORD written = 0;
        if (pipe) {
            WriteFile(pipe, line, static_cast<DWORD>(length), &written, nullptr);
        }
        if (FAILED(hr)) {
            return index;
        }
    }
    return 0;
}
