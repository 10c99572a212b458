#include "ClientSession.h"

#include <mapiutil.h>

#include <algorithm>

#include "ClientError.h"
#include "KvxMapiOffline.h"
#include "Output.h"
#include "Profiles.h"
#include "Ui/UiSeam.h"
#include "common/ComObject.h"

namespace KvxClient {

using KvxPlatform::ComPtr;

namespace {

constexpr wchar_t kWindowClass[] = L"rctrl_renwnd32";
constexpr ULONG kLogonFlags = MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE;
constexpr ULONG kStoreFlags = MAPI_BEST_ACCESS | MDB_WRITE | MDB_NO_DIALOG;

// The store provider closes the client's window when the user must not go on (a sign-in the
// user gave up): the client then ends instead of waiting.
volatile LONG g_closeAsked = 0;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        InterlockedExchange(&g_closeAsked, 1);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Hears the end of one switch of the offline state: the sinks advised before it (the store's)
// have then been told.
class SwitchSink final : public KvxPlatform::ComObject<SwitchSink, IMAPIOfflineNotify> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIOfflineNotify; }
    STDMETHODIMP_(void) Notify(const MAPIOFFLINE_NOTIFY *notify) override
    {
        if (notify && notify->NotifyType == MAPIOFFLINE_NOTIFY_TYPE_STATECHANGE_DONE) {
            InterlockedExchange(&m_done, 1);
        }
    }
    bool Done() const { return m_done != 0; }

private:
    volatile LONG m_done = 0;
};

// How long a switch of the offline state may take to be announced.
constexpr DWORD kSwitchMs = 30000;

// The installed client's major version (HKCR Outlook.Application\CurVer), 11 when none is
// registered, as the store provider reads it: it picks the library of the offline object.
int ClientMajorVersion()
{
    wchar_t text[128] = {};
    DWORD size = sizeof(text) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, L"Outlook.Application\\CurVer", nullptr, RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS) {
        return 11;
    }
    // "Outlook.Application.16" (a minor part may follow).
    const wchar_t *number = text;
    for (const wchar_t *p = text; *p; ++p) {
        if (*p == L'.' && p[1] >= L'0' && p[1] <= L'9') {
            number = p + 1;
            break;
        }
    }
    const int major = _wtoi(number);
    return major > 0 ? major : 11;
}

// Message boxes and dialogs of the store provider have no one to answer them in a console: their
// text goes to standard error and they take their cautious answer.
std::optional<INT_PTR> AnswerUi(const Korvex::Util::UiRequest &request)
{
    using Kind = Korvex::Util::UiRequest::Kind;
    if (request.kind == Kind::DialogCreated) {
        return std::nullopt;
    }
    if (request.kind == Kind::Dialog) {
        PrintError(L"kvxclient: a dialog was cancelled (no one to answer it here)");
        return IDCANCEL;
    }
    PrintError(L"kvxclient: message: " + request.caption + L": " + OneLine(request.text, 400));
    switch (request.type & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDCANCEL;
    }
}

// The name of the profile MAPI uses by default.
std::wstring DefaultProfile()
{
    for (const ProfileRow &row : ListProfiles()) {
        if (row.isDefault) {
            return row.name;
        }
    }
    throw ClientError(L"no default profile: name one with --profile, or make one with profile create --default");
}

}  // namespace

ClientSession::ClientSession(const std::wstring &profile) : m_profile(profile)
{
    m_com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    Korvex::Util::UiSeam::SetHandler(AnswerUi);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassW(&windowClass);
    m_window = CreateWindowExW(0, kWindowClass, L"kvxclient", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                               windowClass.hInstance, nullptr);
    Check(MAPIInitialize(nullptr), L"MAPIInitialize");
    m_mapi = true;
}

ClientSession::~ClientSession()
{
    Shutdown();
    if (m_mapi) {
        MAPIUninitialize();
    }
    if (m_window) {
        DestroyWindow(m_window);
    }
    UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr));
    Korvex::Util::UiSeam::SetHandler({});
    if (m_com) {
        CoUninitialize();
    }
}

// As the client closes: the store provider is told the client shuts down (its threads stop and
// its pending work is dropped), then the store and the session go.
void ClientSession::Shutdown()
{
    if (!m_session) {
        return;
    }
    if (HMODULE store = GetModuleHandleW(L"KVXSTORE32.dll")) {
        using Export = HRESULT(WINAPI *)();
        if (auto shutdown = reinterpret_cast<Export>(reinterpret_cast<void *>(GetProcAddress(store, "OnShutdown")))) {
            shutdown();
        }
    }
    m_store = {};
    m_session->Logoff(reinterpret_cast<ULONG_PTR>(m_window), 0, 0);
    m_session = {};
}

const std::wstring &ClientSession::Profile()
{
    if (m_profile.empty()) {
        m_profile = DefaultProfile();
    }
    return m_profile;
}

void ClientSession::Logon()
{
    if (m_store) {
        return;
    }
    const std::string name = ProfileName(Profile());
    Check(MAPILogonEx(reinterpret_cast<ULONG_PTR>(m_window), reinterpret_cast<LPTSTR>(const_cast<char *>(name.c_str())),
                      nullptr, kLogonFlags, m_session.Put()),
          L"MAPILogonEx");
    ComPtr<IMAPITable> stores;
    Check(m_session->GetMsgStoresTable(0, stores.Put()), L"IMAPISession::GetMsgStoresTable");
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_DEFAULT_STORE}};
    LPSRowSet rows = nullptr;
    Check(HrQueryAllRows(stores.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows),
          L"HrQueryAllRows");
    HRESULT hr = MAPI_E_NOT_FOUND;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        if (v[0].ulPropTag == PR_ENTRYID && v[1].ulPropTag == PR_DEFAULT_STORE && v[1].Value.b) {
            hr = m_session->OpenMsgStore(reinterpret_cast<ULONG_PTR>(m_window), v[0].Value.bin.cb,
                                         reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb), nullptr, kStoreFlags,
                                         m_store.Put());
            break;
        }
    }
    FreeProws(rows);
    Check(hr, L"IMAPISession::OpenMsgStore");
    // The client's first use of the store outside the logon finishes the store's set-up.
    SizedSPropTagArray(3, tags) = {3, {PR_DISPLAY_NAME_W, PR_STORE_SUPPORT_MASK, PR_IPM_SUBTREE_ENTRYID}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    hr = m_store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values);
    MAPIFreeBuffer(values);
    Check(hr, L"IMsgStore::GetProps");
    // The run starts offline: the store's sync waits for `online`, which the store then hears.
    SetState(false);
}

IMAPISession *ClientSession::Session()
{
    Logon();
    return m_session.Get();
}

IMsgStore *ClientSession::Store()
{
    Logon();
    return m_store.Get();
}

ComPtr<IMAPIOfflineMgr> ClientSession::OpenOffline()
{
    const wchar_t *name = ClientMajorVersion() > 14 ? L"OLMAPI32.DLL" : L"MSMAPI32.DLL";
    HMODULE library = LoadLibraryW(name);
    if (!library) {
        throw ClientError(std::wstring(L"LoadLibrary(") + name + L")", HRESULT_FROM_WIN32(GetLastError()));
    }
    auto open = reinterpret_cast<HROPENOFFLINEOBJ *>(
        reinterpret_cast<void *>(GetProcAddress(library, "HrOpenOfflineObj@20")));
    IMAPIOfflineMgr *offline = nullptr;
    const HRESULT hr = open ? open(0, Profile().c_str(), &GUID_GlobalState, nullptr, &offline) : MAPI_E_NO_SUPPORT;
    FreeLibrary(library);  // the library keeps itself loaded while its objects live
    Check(hr, L"HrOpenOfflineObj");
    return ComPtr<IMAPIOfflineMgr>(offline);
}

void ClientSession::SetOnline(bool online)
{
    Logon();
    SetState(online);
}

void ClientSession::SetState(bool online)
{
    ComPtr<IMAPIOfflineMgr> offline = OpenOffline();
    const ULONG state = online ? MAPIOFFLINE_STATE_ONLINE : MAPIOFFLINE_STATE_OFFLINE;
    ULONG current = 0;
    if (SUCCEEDED(offline->GetCurrentState(&current)) && current == state) {
        m_online = online;
        return;
    }
    // The store's sink hears the switch on the offline object's thread, which may need this
    // thread's window (a message box, a close): its messages keep flowing while the switch is
    // announced, and the switch is not made blocking.
    ComPtr<SwitchSink> sink(new SwitchSink);
    MAPIOFFLINE_ADVISEINFO info{sizeof info, 0, MAPIOFFLINE_CALLBACK_TYPE_NOTIFY, sink.Get(),
                                MAPIOFFLINE_ADVISE_TYPE_STATECHANGE, MAPIOFFLINE_STATE_ALL};
    ULONG token = 0;
    Check(offline->Advise(MAPIOFFLINE_ADVISE_DEFAULT, &info, &token), L"IMAPIOfflineMgr::Advise");
    if (online) {
        GetSystemTimeAsFileTime(&m_onlineSince);
    }
    const HRESULT hr = offline->SetCurrentState(0, MAPIOFFLINE_STATE_OFFLINE_MASK, state, nullptr);
    const bool told = SUCCEEDED(hr) && PumpUntil([&] { return sink->Done(); }, kSwitchMs);
    offline->Unadvise(MAPIOFFLINE_UNADVISE_DEFAULT, token);
    Check(hr, L"IMAPIOffline::SetCurrentState");
    if (!told) {
        throw ClientError(L"IMAPIOffline::SetCurrentState", MAPI_E_TIMEOUT, L"the switch was not announced");
    }
    m_online = online;
}

bool ClientSession::CloseAsked() const { return g_closeAsked != 0; }

bool ClientSession::PumpUntil(const std::function<bool()> &done, DWORD timeoutMs)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!done()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= end) {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 50)),
                                  QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

}  // namespace KvxClient
