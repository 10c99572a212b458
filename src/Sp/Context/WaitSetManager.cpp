#include "Context/WaitSetManager.h"

#include <vector>

#include "Context/OutlookOfflineState.h"
#include "Context/StoreContextManager.h"
#include "Context/WaitSet.h"
#include "Environment/ProcessIdentity.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ClientSwitches.h"
#include "Provider/ProviderEntry.h"
#include "Rpc/UserInfo.h"
#include "Rpc/UserSession.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\WaitSetManager.cpp";

TraceVarArgs Comment() { return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false); }
TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}
TraceVarArgs WarningLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Warning, kSource, function, line, false);
}

Util::CriticalSection &InstanceLock()
{
    static Util::CriticalSection lock;
    return lock;
}
long g_instances = 0;

void Lines(const wchar_t *rule, const wchar_t *text)
{
    Comment()(L"%s", rule);
    Comment()(L"%s", text);
    Comment()(L"%s", rule);
}

}  // namespace

// ---- CWaitSetManager.

CWaitSetManager::CWaitSetManager()
{
    Util::AutoCriticalSection lock(InstanceLock());
    if (++g_instances != 1) {
        ErrorLine(L"Korvex::Store::CWaitSetManager::CWaitSetManager", __LINE__)(L"We have %d WaitSetManagers. Expected 1",
                                                                                static_cast<int>(g_instances));
    }
}

CWaitSetManager::~CWaitSetManager()
{
    Uninitialize();
    Util::AutoCriticalSection lock(InstanceLock());
    if (--g_instances != 0) {
        ErrorLine(L"Korvex::Store::CWaitSetManager::~CWaitSetManager", __LINE__)(
            L"We have %d WaitSetManagers. Expected 0", static_cast<int>(g_instances));
    }
}

long CWaitSetManager::InstanceCount()
{
    Util::AutoCriticalSection lock(InstanceLock());
    return g_instances;
}

bool CWaitSetManager::Uninitialize()
{
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::CWaitSetManager::Uninitialize", IdText());
    Util::AutoCriticalSection lock(m_cs);
    for (auto &entry : m_waitSets) {
        delete entry.second;
    }
    m_waitSets.clear();
    return true;
}

CWaitSet *CWaitSetManager::FindWaitSet(const std::wstring &server)
{
    Util::AutoCriticalSection lock(m_cs);
    auto found = m_waitSets.find(server);
    return found == m_waitSets.end() ? nullptr : found->second;
}

size_t CWaitSetManager::WaitSetCount()
{
    Util::AutoCriticalSection lock(m_cs);
    return m_waitSets.size();
}

HRESULT CWaitSetManager::AllocateAccountToWaitSet(const wchar_t *name, IMsgStore *store, BOOL primary)
{
    if (primary || Util::IsBESKVX()) {
        return AllocateAccountToWaitSetInternal(name, store);
    }
    Comment()(L"Suppressing WaitSet registration for delegate account '%s'", name ? name : L"");
    return S_OK;
}

HRESULT CWaitSetManager::AllocateAccountToWaitSetInternal(const wchar_t *name, IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Store::CWaitSetManager::AllocateAccountToWaitSetInternal";
    CLogBlock block(AreaGeneral, FnInternal, function, IdText());
    if (!name || !store) {
        return E_INVALIDARG;
    }
    IStoreContext *context = nullptr;
    if (!g_StoreContextManager.GetContextForStore(store, &context, 0) || !context) {
        ErrorLine(function, __LINE__)(L"Failed to get context for store");
        return E_FAIL;
    }
    std::wstring profile;
    context->GetProfileName(profile);
    const BOOL primary = context->IsPrimaryStore();
    std::wstring server;
    GUID guid{};
    const bool bes = Util::IsBESKVX() != 0;
    if (bes) {
        Rpc::UserSession *session = Rpc::UserSession::GetInstance(profile.c_str());
        if (!session) {
            context->Release();
            ErrorLine(function, __LINE__)(L"Failed to get UserSession object");
            return E_FAIL;
        }
        Rpc::UserInfo info;
        HRESULT hr = session->GetUserAccountInfo(name, info, 1, 1);
        if (FAILED(hr)) {
            context->Release();
            ErrorLine(function, __LINE__)(L"Failed to get Account info for user %ls. Error 0x%x", name,
                                          static_cast<unsigned>(hr));
            return hr;
        }
        server = info.mailHost.c_str() ? info.mailHost.c_str() : L"";
        guid = info.accountId;
    } else {
        Mapi::MapiWString serverName;
        if (!context->GetServerName(serverName)) {
            context->Release();
            ErrorLine(function, __LINE__)(L"Failed to read server name from profile");
            return E_FAIL;
        }
        server = serverName.c_str() ? serverName.c_str() : L"";
        if (!context->GetStoreOwnerGuid(guid)) {
            context->Release();
            ErrorLine(function, __LINE__)(L"Failed to read owner GUID from profile");
            return E_FAIL;
        }
    }
    context->Release();
    if (server.empty()) {
        ErrorLine(function, __LINE__)(L"No server name...exiting");
        return E_FAIL;
    }
    Util::AutoCriticalSection lock(m_cs);
    Comment()(L"Looking for WaitRequest for server: '%s'", server.c_str());
    CWaitSet *waitSet = nullptr;
    auto found = m_waitSets.find(server);
    if (found != m_waitSets.end()) {
        Comment()(L"Already got CWaitSet for server '%s'", server.c_str());
        waitSet = found->second;
    } else {
        Comment()(L"Not found");
        if (!m_waitSets.empty()) {
            ErrorLine(function, __LINE__)(L"Already got WaitSet but for different server");
            ErrorLine(function, __LINE__)(L"Orphan WaitSets in this manager:");
            for (const auto &entry : m_waitSets) {
                ErrorLine(function, __LINE__)(L"%s", entry.second->GetIdText());
            }
            ErrorLine(function, __LINE__)(L"could not find or create wait request object for user: %s", server.c_str());
            return S_OK;
        }
        Comment()(L"Creating new WaitSet for server: '%s'", server.c_str());
        waitSet = new CWaitSet(profile.c_str(), server.c_str(), bes ? TRUE : FALSE);
        waitSet->SetIdText(waitSet->IdText() + L" owned by manager " + IdText());
        m_waitSets.emplace(server, waitSet);
    }
    waitSet->AddAccountToWaitset(name, guid, store, primary);
    return S_OK;
}

// ---- The store context manager's waitset operations.

void StoreContextManager::CreateWaitSetMgr()
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::CreateWaitSetMgr";
    CLogBlock block(AreaGeneral, FnInternal, function, std::wstring());
    Util::AutoCriticalSection lock(m_csWaitSetConnection);
    if (m_pWaitSetMgr || CWaitSetManager::InstanceCount() != 0) {
        return;
    }
    if (!Util::IsSyncEnabledForThisProcess()) {
        WarningLine(function, __LINE__)(L"Waitsets disabled because sync not enabled for this process");
        return;
    }
    if (Mapi::IsBESKVX()) {
        if (!ProviderEntry::IsSyncEnabledForUser(m_strProfileName.c_str())) {
            return;
        }
    } else {
        IStoreContext *primary = nullptr;
        if (!GetPrimaryStoreContext(m_strProfileName.c_str(), &primary) || !primary) {
            ErrorLine(function, __LINE__)(L"Could not obtain primary store context");
            return;
        }
        const BOOL synced = primary->InitialSyncComplete();
        primary->Release();
        if (!synced) {
            WarningLine(function, __LINE__)(L"Waitsets disabled because primary store not yet synced");
            return;
        }
        if (!Mapi::SyncOnChangeEnabled()) {
            WarningLine(function, __LINE__)(L"Waitsets disabled because 'Sync On Change' unticked on Advanced dialog");
            return;
        }
        if (IsOutlookOffline(m_strProfileName.c_str())) {
            WarningLine(function, __LINE__)(L"Waitsets disabled because working offline");
            return;
        }
    }
    Comment()(L"Instantiating WaitRequestManager");
    m_pWaitSetMgr = new CWaitSetManager();
}

CWaitSetManager *StoreContextManager::TakeWaitSetMgr()
{
    Util::AutoCriticalSection lock(m_csWaitSetConnection);
    CWaitSetManager *manager = m_pWaitSetMgr;
    m_pWaitSetMgr = nullptr;
    return manager;
}

void StoreContextManager::DestroyWaitSetMgr()
{
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::StoreContextManager::DestroyWaitSetMgr", std::wstring());
    // Taken out under the lock, destroyed after it: a waitset thread reinstating an account
    // meanwhile needs the lock, finds no manager and stops.
    delete TakeWaitSetMgr();
}

CWaitSetManager *StoreContextManager::GetWaitSetMgr()
{
    Util::AutoCriticalSection lock(m_csWaitSetConnection);
    return m_pWaitSetMgr;
}

HRESULT StoreContextManager::AllocateAccountToCurrentWaitSetMgr(const wchar_t *name, IMsgStore *store, BOOL primary)
{
    Util::AutoCriticalSection lock(m_csWaitSetConnection);
    if (!m_pWaitSetMgr) {
        Comment()(L"No waitset manager -> '%s' is not reallocated", name ? name : L"");
        return S_FALSE;
    }
    return m_pWaitSetMgr->AllocateAccountToWaitSet(name, store, primary);
}

void StoreContextManager::StartWaitsets()
{
    if (IsShuttingDown()) {
        return;
    }
    Util::AutoCriticalSection lock(m_csWaitSetConnection);
    if (m_pWaitSetMgr) {
        return;
    }
    CreateWaitSetMgr();
    if (!m_pWaitSetMgr) {
        return;
    }
    Lines(L"--------------------", L"Starting waitsets");
    if (CreatePerServerWaitRequests()) {
        Lines(L"--------------------", L"Waitsets started");
    } else {
        ErrorLine(L"Korvex::Store::StoreContextManager::StartWaitsets", __LINE__)(L"Failed to start waitsets");
    }
}

int StoreContextManager::StopWaitsets()
{
    CWaitSetManager *manager = nullptr;
    {
        Util::AutoCriticalSection lock(m_csWaitSetConnection);
        if (!m_pWaitSetMgr) {
            return 0;
        }
        Lines(L"-----------------", L"Stopping waitsets");
        manager = TakeWaitSetMgr();
    }
    // The waitset threads are stopped outside the lock they may need.
    delete manager;
    Lines(L"-----------------", L"Waitsets stopped ");
    return 1;
}

int StoreContextManager::CreatePerServerWaitRequests()
{
    Util::AutoCriticalSection lock(m_csWaitSetConnection);
    if (!m_pWaitSetMgr) {
        return 0;
    }
    std::vector<IStoreContext *> *contexts = GetStoreContextsAsVector();
    HRESULT last = E_FAIL;
    {
        AutoFreeStoreContextVector release(contexts);
        for (IStoreContext *context : *contexts) {
            if (context->GetSyncMsgTypes() == 0) {
                Comment()(L"Not adding to waitset because the SyncMsgTypes mask is empty");
                continue;
            }
            last = m_pWaitSetMgr->AllocateAccountToWaitSet(context->GetStoreOwnerEmail(), context->GetInnerStore(),
                                                           context->IsPrimaryStore());
        }
    }
    delete contexts;
    return last == S_OK ? 1 : 0;
}

}  // namespace Korvex::Store
