#include "SyncedStore.h"

#include <mapiutil.h>

#include <cstdio>

#include "Context/IStoreContext.h"
#include "Context/StoreContext.h"
#include "Context/StoreContextManager.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ProfileParams.h"
#include "PstFixture.h"
#include "Provider/KorvexMSProvider.h"
#include "Provider/KorvexMsgStore.h"
#include "Rpc/UserSession.h"
#include "Sync/ChangeManager.h"
#include "Sync/Synchronizer.h"

namespace Korvex::Test {

using KvxPlatform::ComPtr;

namespace {

constexpr wchar_t kPassword[] = L"secret";

LPTSTR A(const std::string &s) { return reinterpret_cast<LPTSTR>(const_cast<char *>(s.c_str())); }
std::wstring Wide(const std::string &s) { return std::wstring(s.begin(), s.end()); }

// Account names unique to this process and call.
std::wstring NewAccountName()
{
    static volatile LONG count = 0;
    return L"sync-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(InterlockedIncrement(&count)) +
           L"@example.test";
}

void DeleteProfile(const std::string &name)
{
    ComPtr<IProfAdmin> admin;
    if (SUCCEEDED(MAPIAdminProfiles(0, admin.Put()))) {
        admin->DeleteProfile(A(name), 0);
    }
}

}  // namespace

HRESULT SyncedStore::Open(const std::wstring &folder, const std::string &profile,
                          const std::function<void(const std::wstring &account)> &beforeLogon)
{
    Close();
    m_mapi = MAPIInitialize(nullptr) == S_OK;
    if (!m_mapi) {
        return MAPI_E_NOT_INITIALIZED;
    }
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    m_profile = profile;
    m_account = KvmsAccount{NewAccountName(), L"Synced Owner", kPassword, GUID{}, 1};
    CoCreateGuid(&m_account.id);
    DeleteProfile(profile);
    HRESULT hr = CreateKvmsProfile(m_server, folder, profile, m_account);
    if (FAILED(hr)) {
        return hr;
    }
    m_ownsProfile = true;
    if (beforeLogon) {
        beforeLogon(m_account.address);
    }
    return Logon();
}

HRESULT SyncedStore::Attach(const std::string &profile)
{
    Close();
    m_mapi = MAPIInitialize(nullptr) == S_OK;
    if (!m_mapi) {
        return MAPI_E_NOT_INITIALIZED;
    }
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    m_profile = profile;
    m_ownsProfile = false;
    return Logon();
}

HRESULT SyncedStore::Reopen()
{
    const bool owns = m_ownsProfile;
    m_ownsProfile = false;
    Close();
    const HRESULT hr = Attach(m_profile);
    m_ownsProfile = owns;
    return hr;
}

HRESULT SyncedStore::Logon()
{
    // COM as on the client's thread: the server session builds documents.
    m_com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    ComPtr<IProfAdmin> admin;
    HRESULT hr = MAPIAdminProfiles(0, admin.Put());
    if (SUCCEEDED(hr)) {
        hr = admin->AdminServices(A(m_profile), nullptr, 0, 0, m_services.Put());
    }
    if (SUCCEEDED(hr)) {
        hr = FindKvmsService(m_profile, m_service, m_provider);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The store provider's sections are the profile's: its own for a null UID.
    m_support = new KvxPstTest::SupportDouble();
    IMsgServiceAdmin *services = m_services.Get();
    const MAPIUID provider = m_provider;
    m_support->openProfileSection = [services, provider](LPMAPIUID uid, ULONG flags, LPPROFSECT *section) {
        MAPIUID which = uid ? *uid : provider;
        return services->OpenProfileSection(&which, nullptr, flags, section);
    };
    // The guarded writes open the store through the support object, as MAPI opens it.
    m_support->openEntry = [this](ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG *type,
                                  LPUNKNOWN *out) -> HRESULT {
        if (!m_inner) {
            return MAPI_E_NOT_FOUND;
        }
        if (iid && *iid == IID_IMsgStore) {
            m_inner->AddRef();
            *out = m_inner;
            *type = MAPI_STORE;
            return S_OK;
        }
        return m_inner->OpenEntry(cb, id, iid, flags, type, out);
    };
    ComPtr<IMSProvider> pst = KvxPstTest::Provider::Create();
    if (!pst) {
        return MAPI_E_NOT_FOUND;
    }
    m_pProvider = new Store::KorvexMSProvider(pst.Detach());
    m_pProvider->AddRef();
    const std::wstring name = Wide(m_profile);
    ULONG cbSecurity = 0;
    LPBYTE security = nullptr;
    IMSLogon *logon = nullptr;
    IMsgStore *store = nullptr;
    hr = static_cast<IMSProvider *>(m_pProvider)
             ->Logon(m_support, 0, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(name.c_str())), 0, nullptr,
                     KvxPstTest::kLogonFlags | MAPI_UNICODE, nullptr, &cbSecurity, &security, nullptr, &logon, &store);
    m_logon = ComPtr<IMSLogon>(logon);
    m_store = ComPtr<IMsgStore>(store);
    if (FAILED(hr) || !m_store) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (Store::KorvexMsgStore *own = Store::KorvexMsgStore::FromObject(m_store.Get())) {
        m_inner = own->GetInnerStore();
        if (m_inner) {
            m_inner->AddRef();
        }
        own->Release();
    }
    if (!m_inner || !Store::g_StoreContextManager.GetContextForStore(m_inner, &m_context, 0) || !m_context) {
        m_context = nullptr;
        return MAPI_E_NOT_FOUND;
    }
    // The account's address, for the server's control calls of an attached logon.
    Mapi::ProfileParams params;
    hr = Mapi::GetProfileParams(m_support, &params);
    if (FAILED(hr)) {
        return hr;
    }
    m_account.address = params.wsEmailAddress.c_str();
    // The context's own synchronizer; a process the sync is off for has none, so one is made as
    // the context makes it.
    m_sync = m_context->GetSynchronizer();
    if (!m_sync) {
        m_sync = new Sync::Synchronizer(m_inner);
        m_sync->AddRef();
        m_sync->InitSynchronizer(params);
        m_sync->AddUser();
        m_ownSync = true;
    }
    return m_sync->GetConnection() ? S_OK : E_FAIL;
}

void SyncedStore::LendSynchronizer()
{
    auto *context = dynamic_cast<Store::StoreContext *>(m_context);
    if (m_ownSync && m_sync && context && !m_lent) {
        context->LendSynchronizer(m_sync);
        m_lent = true;
    }
}

void SyncedStore::Close()
{
    if (auto *context = m_lent ? dynamic_cast<Store::StoreContext *>(m_context) : nullptr) {
        context->LendSynchronizer(nullptr);
    }
    m_lent = false;
    if (m_sync) {
        if (m_ownSync) {
            m_sync->RequestShutdown();
        }
        m_sync->Release();
        m_sync = nullptr;
        m_ownSync = false;
    }
    if (m_context) {
        m_context->Release();
        m_context = nullptr;
    }
    Store::StoreContextManager::StoreKey key;
    if (m_inner) {
        key = Store::StoreContextManager::EntryId(m_inner);
        m_inner->Release();
        m_inner = nullptr;
    }
    Sync::ChangeManager::FreeChangeCache();
    if (m_logon) {
        ULONG flags = 0;
        m_logon->Logoff(&flags);
    }
    m_store = {};
    m_logon = {};
    while (!key.empty() && Store::g_StoreContextManager.RemoveStoreContext(key)) {
    }
    if (!m_profile.empty()) {
        const std::wstring name = Wide(m_profile);
        Rpc::UserSession::ReleaseSupportObject(name.c_str());
        Rpc::UserSession::ReleaseSharedSession(name.c_str());
    }
    Store::g_StoreContextManager.DeleteAllSyncRequests();
    if (m_support) {
        m_support->Release();
        m_support = nullptr;
    }
    if (m_pProvider) {
        ULONG flags = 0;
        static_cast<IMSProvider *>(m_pProvider)->Shutdown(&flags);
        m_pProvider->Release();
        m_pProvider = nullptr;
    }
    m_services = {};
    if (m_ownsProfile) {
        ClearInjections();
        DeleteProfile(m_profile);
        m_ownsProfile = false;
    }
    if (m_com) {
        CoUninitialize();
        m_com = false;
    }
    if (m_mapi) {
        MAPIUninitialize();
        m_mapi = false;
    }
}

bool SyncedStore::Inject(const std::string &members) const
{
    return m_server.Control(L"POST", L"/inject", "{\"agent\": \"" + AgentTag() + "\", " + members + "}").status ==
           200;
}

void SyncedStore::ClearInjections() const { m_server.Control(L"DELETE", L"/inject?agent=" + AgentQuery()); }

bool SyncedStore::Change(const std::string &ops) const
{
    const std::string account(m_account.address.begin(), m_account.address.end());
    return m_server.Control(L"POST", L"/change", "{\"account\": \"" + account + "\", \"ops\": " + ops + "}").status ==
           200;
}

std::wstring SyncedStore::StoreToken() const
{
    Mapi::NamedProps *names = m_inner ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_inner) : nullptr;
    if (!names) {
        return std::wstring();
    }
    const ULONG tag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
    LPSPropValue value = nullptr;
    std::wstring token;
    if (SUCCEEDED(HrGetOneProp(m_inner, tag, &value)) && value && value->ulPropTag == tag && value->Value.lpszW) {
        token = value->Value.lpszW;
    }
    MAPIFreeBuffer(value);
    return token;
}

std::string SyncedStore::ServerToken() const
{
    const TestServer::Reply reply = m_server.Control(L"GET", L"/mailbox?account=" + m_account.address);
    const size_t at = reply.body.find("\"token\":");
    if (at == std::string::npos) {
        return std::string();
    }
    const size_t from = reply.body.find_first_of("0123456789", at);
    const size_t end = reply.body.find_first_not_of("0123456789", from);
    return from == std::string::npos ? std::string() : reply.body.substr(from, end - from);
}

std::string SyncedStore::AgentTag()
{
    char tag[32];
    snprintf(tag, sizeof(tag), "P%X T", static_cast<unsigned>(GetCurrentProcessId()));
    return tag;
}

std::wstring SyncedStore::AgentQuery()
{
    std::string tag = AgentTag();
    tag.replace(tag.find(' '), 1, "%20");
    return Wide(tag);
}

}  // namespace Korvex::Test
