#include "ClientHost.h"

#include <algorithm>
#include <mutex>

#include "AddinHost.h"
#include "Application.h"
#include "ApplicationClass.h"
#include "ClientFolder.h"
#include "Explorers.h"
#include "Inspectors.h"
#include "MapiProps.h"
#include "NameSpace.h"
#include "common/HResultError.h"

namespace KvxClient {

using KvxPlatform::HResultError;

namespace {

constexpr UINT kQuitMessage = WM_APP + 1;

std::mutex g_lock;
std::shared_ptr<ClientHost> g_host;
// What the last host found of its add-ins and was asked, kept after it ended.
std::vector<KvxClientAddin> g_lastAddins;
bool g_quitAsked = false;

HINSTANCE Module()
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&Module), &self);
    return self;
}

// The profile the session logged on to: the subsystem's row of its status table.
std::wstring ProfileOf(IMAPISession *session)
{
    ComPtr<IMAPITable> table;
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(2, columns) = {2, {PR_RESOURCE_TYPE, PR_DISPLAY_NAME_W}};
    if (FAILED(session->GetStatusTable(MAPI_UNICODE, table.Put())) ||
        FAILED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows))) {
        return {};
    }
    std::wstring name;
    for (ULONG i = 0; i < rows->cRows && name.empty(); ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        if (v[0].ulPropTag == PR_RESOURCE_TYPE && v[0].Value.l == MAPI_SUBSYSTEM && v[1].ulPropTag == PR_DISPLAY_NAME_W) {
            name = v[1].Value.lpszW;
        }
    }
    FreeProws(rows);
    return name;
}

std::wstring OutlookKey(int major) { return L"Software\\Microsoft\\Office\\" + std::to_wstring(major) + L".0\\Outlook"; }

}  // namespace

ClientHost::ClientHost(IMAPISession *session, const KvxClientOptions &options)
    : m_thread(GetCurrentThreadId()),
      m_session(ComPtr<IMAPISession>::Share(session)),
      m_major(options.majorVersion ? options.majorVersion : 16),
      m_profile(options.profileName ? options.profileName : ProfileOf(session)),
      m_mainWindow(options.mainWindow),
      m_addins(std::make_unique<AddinHost>(*this))
{
}

ClientHost::~ClientHost()
{
    if (m_running && !m_ending) {
        End();
    }
}

std::shared_ptr<ClientHost> ClientHost::Current()
{
    std::lock_guard guard(g_lock);
    return g_host;
}

HRESULT ClientHost::Start(IMAPISession *session, const KvxClientOptions &options)
{
    if (session == nullptr || options.size < sizeof(KvxClientOptions)) {
        return E_INVALIDARG;
    }
    {
        std::lock_guard guard(g_lock);
        if (g_host) {
            return E_UNEXPECTED;
        }
        g_lastAddins.clear();
        g_quitAsked = false;
    }
    return HResultError::Guard([&] {
        auto host = std::make_shared<ClientHost>(session, options);
        bool started = false;
        try {
            if (options.uiLanguage) {
                host->WriteLanguage(options.uiLanguage);
            }
            host->Open(options.firstExplorer != FALSE);
            started = host->StartAddins(options.loadAddins != FALSE);
        } catch (...) {
            host->End();
            throw;
        }
        if (!started) {
            host->End();
            return S_FALSE;
        }
        return S_OK;
    });
}

HRESULT ClientHost::Quit()
{
    std::shared_ptr<ClientHost> host = Current();
    if (!host) {
        return S_FALSE;
    }
    if (!host->OnThread()) {
        return RPC_E_WRONG_THREAD;
    }
    if (host->m_busy > 0) {
        host->RequestQuit(false);  // runs once the call into the add-in has returned
        return S_OK;
    }
    host->End();
    return S_OK;
}

HRESULT ClientHost::Run(DWORD timeoutMs)
{
    std::shared_ptr<ClientHost> host = Current();
    if (!host) {
        return S_OK;
    }
    if (!host->OnThread()) {
        return RPC_E_WRONG_THREAD;
    }
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!host->m_ending) {
        const ULONGLONG now = GetTickCount64();
        if (now >= end) {
            return HRESULT_FROM_WIN32(WAIT_TIMEOUT);
        }
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 50)), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
        MSG message;
        while (!host->m_ending && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return S_OK;
}

std::vector<KvxClientAddin> ClientHost::AddinRecord()
{
    if (std::shared_ptr<ClientHost> host = Current()) {
        return host->m_addins->Snapshot();
    }
    std::lock_guard guard(g_lock);
    return g_lastAddins;
}

bool ClientHost::QuitAsked()
{
    std::lock_guard guard(g_lock);
    return g_quitAsked;
}

ClientHost::Busy::Busy(ClientHost &host) : m_host(host) { ++m_host.m_busy; }

ClientHost::Busy::~Busy()
{
    if (--m_host.m_busy == 0 && m_host.m_quitPending) {
        m_host.PostQuit();
    }
}

void ClientHost::Open(bool firstExplorer)
{
    m_running = true;
    auto self = shared_from_this();
    m_quitWindow = CreateWindowExW(0, QuitWindowClass(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Module(), nullptr);
    if (m_quitWindow == nullptr) {
        throw HResultError(HRESULT_FROM_WIN32(GetLastError()));
    }
    m_application = new Application(self);
    m_namespace = new NameSpace(self);
    m_explorers = new Explorers(self);
    m_inspectors = new Inspectors(self);
    {
        std::lock_guard guard(g_lock);
        g_host = self;
    }
    // "Outlook.Application" answers from here on; the first explorer is there before any add-in.
    m_class = std::make_unique<ApplicationClass>(m_major);
    if (firstExplorer) {
        const Bytes storeId = DefaultStoreId();
        ComPtr<IMsgStore> store = Store(storeId);
        const Bytes inbox = ClientFolder::DefaultFolderId(store.Get(), 6);
        m_explorers->Open(ClientFolder::Make(self, store, storeId, inbox), m_mainWindow, true);
    }
}

bool ClientHost::StartAddins(bool loadAddins)
{
    if (loadAddins) {
        m_addins->Load(AddinKeys::Read(HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER));
    }
    if (!m_addins->ConnectAll() || !m_addins->UpdateAll()) {
        return false;
    }
    RibbonRequests();
    if (!m_addins->CompleteAll()) {
        return false;
    }
    m_application->Fire(DIID_ApplicationEvents, KvxEventStartup, L"Startup");
    return !m_quitPending;
}

void ClientHost::End()
{
    if (m_ending) {
        return;
    }
    m_ending = true;
    m_quitPending = false;
    // Windows first (their Close events), then the client's Quit and the add-ins' ends; everything
    // still held afterwards is disconnected.
    if (m_inspectors) {
        m_inspectors->CloseAll();
    }
    if (m_explorers) {
        m_explorers->CloseAll();
    }
    if (m_application) {
        m_application->Fire(DIID_ApplicationEvents, KvxEventQuit, L"Quit");
    }
    m_addins->ShutdownAll();
    m_class.reset();
    {
        std::lock_guard guard(g_lock);
        g_lastAddins = m_addins->Snapshot();
        if (g_host.get() == this) {
            g_host.reset();
        }
    }
    m_running = false;
    m_active = nullptr;
    const auto release = [](auto *&object) {
        if (object) {
            object->Release();
            object = nullptr;
        }
    };
    release(m_inspectors);
    release(m_explorers);
    release(m_namespace);
    release(m_application);
    m_stores.clear();
    RestoreLanguage();
    if (m_quitWindow) {
        DestroyWindow(m_quitWindow);
        m_quitWindow = nullptr;
    }
}

void ClientHost::RequestQuit(bool asked)
{
    if (asked) {
        std::lock_guard guard(g_lock);
        g_quitAsked = true;
    }
    if (m_ending) {
        return;
    }
    m_quitPending = true;
    if (m_busy == 0) {
        PostQuit();
    }
}

void ClientHost::PostQuit()
{
    if (m_quitWindow) {
        PostMessageW(m_quitWindow, kQuitMessage, 0, 0);
    }
}

LRESULT CALLBACK ClientHost::QuitWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != kQuitMessage) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    std::shared_ptr<ClientHost> host = Current();  // held while it ends
    if (host && host->m_quitWindow == window && host->m_quitPending && host->m_busy == 0) {
        host->End();
    }
    return 0;
}

const wchar_t *ClientHost::QuitWindowClass()
{
    static const wchar_t name[] = L"KvxClientHostQuit";
    WNDCLASSW windowClass{};
    if (!GetClassInfoW(Module(), name, &windowClass)) {
        windowClass.lpfnWndProc = QuitWindowProc;
        windowClass.hInstance = Module();
        windowClass.lpszClassName = name;
        RegisterClassW(&windowClass);
    }
    return name;
}

void ClientHost::WindowClosed()
{
    if (!m_ending && m_explorers->OpenCount() == 0 && m_inspectors->OpenCount() == 0) {
        RequestQuit(false);
    }
}

IDispatch *ClientHost::ApplicationObject() const { return m_application ? m_application->NewRef() : nullptr; }
IDispatch *ClientHost::NameSpaceObject() const { return m_namespace ? m_namespace->NewRef() : nullptr; }

ComPtr<IMsgStore> ClientHost::Store(const Bytes &storeId)
{
    for (const auto &known : m_stores) {
        ULONG same = 0;
        if (known.first == storeId ||
            (SUCCEEDED(m_session->CompareEntryIDs(
                 static_cast<ULONG>(known.first.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(known.first.data())),
                 static_cast<ULONG>(storeId.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(storeId.data())), 0,
                 &same)) &&
             same)) {
            return known.second;
        }
    }
    ComPtr<IMsgStore> store;
    HResultError::Check(m_session->OpenMsgStore(reinterpret_cast<ULONG_PTR>(m_mainWindow),
                                                static_cast<ULONG>(storeId.size()),
                                                reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(storeId.data())), nullptr,
                                                MAPI_BEST_ACCESS | MDB_NO_DIALOG, store.Put()));
    m_stores.emplace_back(storeId, store);
    return store;
}

Bytes ClientHost::DefaultStoreId()
{
    ComPtr<IMAPITable> table;
    HResultError::Check(m_session->GetMsgStoresTable(0, table.Put()));
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_DEFAULT_STORE}};
    HResultError::Check(
        HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows));
    Bytes id;
    for (ULONG i = 0; i < rows->cRows && id.empty(); ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        if (v[0].ulPropTag == PR_ENTRYID && v[1].ulPropTag == PR_DEFAULT_STORE && v[1].Value.b) {
            id.assign(v[0].Value.bin.lpb, v[0].Value.bin.lpb + v[0].Value.bin.cb);
        }
    }
    FreeProws(rows);
    if (id.empty()) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    return id;
}

IDispatch *ClientHost::ActiveWindow() const
{
    if (m_active) {
        m_active->AddRef();
    }
    return m_active;
}

void ClientHost::SetActiveWindow(IDispatch *window) { m_active = window; }

void ClientHost::Forget(IDispatch *window)
{
    if (m_active == window) {
        m_active = m_explorers ? m_explorers->Active() : nullptr;
        if (m_active) {
            m_active->Release();  // held by its collection
        }
    }
}

void ClientHost::WriteLanguage(LANGID language)
{
    const std::wstring key = OutlookKey(m_major);
    DWORD old = 0;
    DWORD size = sizeof old;
    m_hadLanguage = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"LastUILanguage", RRF_RT_REG_DWORD, nullptr, &old,
                                 &size) == ERROR_SUCCESS;
    m_oldLanguage = old;
    const DWORD value = language;
    HResultError::CheckWin32(
        RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"LastUILanguage", REG_DWORD, &value, sizeof value));
    m_languageWritten = true;
}

void ClientHost::RestoreLanguage()
{
    if (!m_languageWritten) {
        return;
    }
    const std::wstring key = OutlookKey(m_major);
    if (m_hadLanguage) {
        RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"LastUILanguage", REG_DWORD, &m_oldLanguage,
                        sizeof m_oldLanguage);
    } else {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"LastUILanguage");
    }
    m_languageWritten = false;
}

}  // namespace KvxClient
