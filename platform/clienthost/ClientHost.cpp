#include "ClientHost.h"

#include <mutex>

#include "Application.h"
#include "ClientFolder.h"
#include "Explorers.h"
#include "Inspectors.h"
#include "MapiProps.h"
#include "NameSpace.h"
#include "common/HResultError.h"

namespace KvxClient {

using KvxPlatform::HResultError;

namespace {

std::mutex g_lock;
std::shared_ptr<ClientHost> g_host;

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
      m_mainWindow(options.mainWindow)
{
}

ClientHost::~ClientHost()
{
    if (m_running) {
        Close();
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
    }
    return HResultError::Guard([&] {
        auto host = std::make_shared<ClientHost>(session, options);
        if (options.uiLanguage) {
            host->WriteLanguage(options.uiLanguage);
        }
        try {
            host->Open(options.firstExplorer != FALSE);
        } catch (...) {
            host->Close();
            throw;
        }
        std::lock_guard guard(g_lock);
        g_host = std::move(host);
        return S_OK;
    });
}

HRESULT ClientHost::Quit()
{
    std::shared_ptr<ClientHost> host = Current();
    if (!host) {
        return E_UNEXPECTED;
    }
    if (!host->OnThread()) {
        return RPC_E_WRONG_THREAD;
    }
    host->Close();
    std::lock_guard guard(g_lock);
    g_host.reset();
    return S_OK;
}

void ClientHost::Open(bool firstExplorer)
{
    m_running = true;
    auto self = shared_from_this();
    m_application = new Application(self);
    m_namespace = new NameSpace(self);
    m_explorers = new Explorers(self);
    m_inspectors = new Inspectors(self);
    if (firstExplorer) {
        const Bytes storeId = DefaultStoreId();
        ComPtr<IMsgStore> store = Store(storeId);
        const Bytes inbox = ClientFolder::DefaultFolderId(store.Get(), 6);
        m_explorers->Open(ClientFolder::Make(self, store, storeId, inbox), m_mainWindow, true);
    }
}

void ClientHost::Close()
{
    // Windows first (their Close events), then the objects; everything still held is disconnected.
    if (m_inspectors) {
        m_inspectors->CloseAll();
    }
    if (m_explorers) {
        m_explorers->CloseAll();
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
