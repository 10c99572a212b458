// The BES edition's background store logons (the "ST_LOGON" thread, or pool jobs in the BES
// agent), the shared session of the agent's own profile, the pool's completion sink, and the
// removal of a device-server user's stores from the profile.
#include "Context/StoreContextManager.h"

#include <mapiutil.h>

#include <ctime>
#include <list>

#include "Context/StoreLogonRequest.h"
#include "EmbeddedWrappers/IMsgStoreEmbeddedWrapperImpl.h"
#include "Environment/ProcessIdentity.h"
#include "IdMap/IdMapper.h"
#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/ProfileParams.h"
#include "Pool/CJobsPrototype.h"
#include "Pool/CPriorityThreadPool.h"
#include "Pool/CStoreSyncJob.h"
#include "ScopedInterface.h"
#include "ScopedMapiInitialize.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/AutoCrossProcessLock.h"
#include "Threading/CrossProcessLock.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\StoreLogons.cpp";
constexpr const wchar_t kSharedProfile[] = L"BlackBerryServer";
constexpr DWORD kLogonPollMs = 3000;
constexpr time_t kSharedSessionIdleSecs = 30;
// Asks profile sections for write access even when they are read-only to the caller.
constexpr ULONG kForceAccess = 0x00080000;
constexpr int kJobPriority = 2;

TraceVarArgs Comment() { return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false); }
TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}

using Prototype = CMultiThreadedSingleton<CJobsPrototype<CStoreSyncJob>>;

}  // namespace

CPriorityThreadPool &StoreContextManager::Pool()
{
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    if (!m_pool) {
        m_pool = std::make_unique<CPriorityThreadPool>(this);
    }
    return *m_pool;
}

bool StoreContextManager::QueueStoreSyncJob(IExecutionBridge *bridge)
{
    CStoreSyncJob *job = Prototype::Instance().Clone();
    if (!job) {
        return false;
    }
    job->m_nPriority = kJobPriority;
    job->m_nId = Prototype::Instance().NextJobId();
    job->m_pBridge = bridge;
    const JobAdmission admission = Pool().AddJob(job);
    if (admission == JobAdmission::RefusedStopped) {
        job->m_pBridge = nullptr;
        Prototype::Instance().OnJobCompleted(job);
        return false;
    }
    return true;
}

void StoreContextManager::OnJobCompleted(CJob *job)
{
    if (job && !job->m_bRan && job->m_pBridge) {
        job->m_pBridge->Abandon();
    }
    Prototype::Instance().OnJobCompleted(job);
}

void StoreContextManager::StopJobPrototype()
{
    Prototype::Instance().SetStop();
}

// Under the manager lock, BES edition: the agent's pool and the store-logon thread, once.
HRESULT StoreContextManager::StartBesServices()
{
    const Util::MessagingAppType app = Util::GetApplicationType();
    if (app == Util::AppTypeBlackBerryAgent && !Pool().IsStarted()) {
        Pool().Start();
        Comment()(L"starting thread pool..");
        Prototype::Instance().ResetStop();
    }
    if (app == Util::AppTypeCalHelper || m_hLogonThread) {
        return S_OK;
    }
    Comment()(L"Initializing Store Logon thread...");
    if (!m_hLogonRequestEvent) {
        m_hLogonRequestEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    if (!m_hLogonStopEvent) {
        m_hLogonStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    m_hLogonThread = CreateThread(nullptr, 0, &StoreContextManager::StoreLogonThreadProc, this, 0, &m_dwLogonThreadId);
    if (!m_hLogonThread) {
        const DWORD error = GetLastError();
        ErrorLine(L"Korvex::Store::StoreContextManager::InitiateStoreLogon", __LINE__)(
            L"Failed to create store logon thread. Error 0x%x", static_cast<unsigned>(error));
        return HRESULT_FROM_WIN32(error);
    }
    Comment()(L"Successfully initialized store logon thread");
    return S_OK;
}

DWORD WINAPI StoreContextManager::StoreLogonThreadProc(LPVOID parameter)
{
    g_logger.SetThreadName(L"ST_LOGON", 1, 1, 0, L"");
    auto *manager = static_cast<StoreContextManager *>(parameter);
    if (!manager) {
        ErrorLine(L"Korvex::Store::StoreContextManager::StoreLogonThreadProc", __LINE__)(
            L"Invalid store context manager pointer passed to thread");
        return 0;
    }
    Util::ScopedMapiInitialize mapi;
    HANDLE handles[2] = {manager->m_hLogonRequestEvent, manager->m_hLogonStopEvent};
    for (;;) {
        const DWORD result = WaitForMultipleObjects(2, handles, FALSE, kLogonPollMs);
        if (result == WAIT_OBJECT_0) {
            ResetEvent(handles[0]);
            for (;;) {
                StoreLogonRequest *request = nullptr;
                {
                    Util::AutoCriticalSection lock(manager->m_csStoreContextMgr);
                    if (manager->m_listLogonRequests.empty()) {
                        break;
                    }
                    request = manager->m_listLogonRequests.front();
                    manager->m_listLogonRequests.pop_front();
                    Comment()(L"Got StoreLogon Request");
                }
                request->Execute();
            }
        } else if (result == WAIT_TIMEOUT) {
            Util::AutoCriticalSection lock(manager->m_csStoreContextMgr);
            if (manager->m_tLastLogonRequest && time(nullptr) - manager->m_tLastLogonRequest > kSharedSessionIdleSecs) {
                manager->ReleaseStoreLogonSessionWithHandler();
                manager->m_tLastLogonRequest = 0;
                Comment()(L"Released shared store logon session");
            }
        } else {
            break;
        }
    }
    Comment()(L"Quit received...exiting thread.");
    return 0;
}

HRESULT StoreContextManager::InitiateStoreLogon(const wchar_t *profileName, const SBinary &parentEntryId, HANDLE *event)
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::InitiateStoreLogon";
    CLogBlock block(AreaGeneral, FnInternal, function, std::wstring());
    if (!event || !profileName || !parentEntryId.cb || !parentEntryId.lpb) {
        return E_INVALIDARG;
    }
    *event = nullptr;
    const bool shared = wcscmp(profileName, kSharedProfile) == 0;
    HRESULT hr = S_OK;
    {
        Util::AutoCriticalSection lock(m_csStoreContextMgr);
        if (Mapi::IsBESKVX()) {
            hr = StartBesServices();
        }
        if (SUCCEEDED(hr) && Util::GetApplicationType() == Util::AppTypeBlackBerryAgent && !m_spSharedLogonSession &&
            shared) {
            hr = MAPILogonEx(0, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(profileName)), nullptr,
                             StoreLogonRequest::kLogonFlags, &m_spSharedLogonSession);
            if (SUCCEEDED(hr)) {
                Comment()(L"Created shared store logon session");
            } else {
                m_spSharedLogonSession = nullptr;
            }
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    HANDLE created = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!created) {
        ErrorLine(function, __LINE__)(L"Failed to create store logon completion event");
        return E_FAIL;
    }
    StoreLogonRequest *request = nullptr;
    bool pooled = false;
    {
        Util::AutoCriticalSection lock(m_csStoreContextMgr);
        m_tLastLogonRequest = time(nullptr);
        request = new (std::nothrow)
            StoreLogonRequest(created, profileName, parentEntryId, shared ? m_spSharedLogonSession : nullptr);
        if (!request) {
            ErrorLine(function, __LINE__)(L"Failed to create store logon request");
            CloseHandle(created);
            return E_OUTOFMEMORY;
        }
        request->AddRef();
        m_mapLogonRequests[created] = request;
        *event = created;
        request->AddRef();  // the runner's, released by Execute
        pooled = m_pool && m_pool->IsStarted();
    }
    // Clone may wait for room that only jobs needing the manager's lock make: not under it.
    if (pooled && QueueStoreSyncJob(request)) {
        return S_OK;
    }
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    m_listLogonRequests.push_back(request);
    if (m_hLogonRequestEvent) {
        SetEvent(m_hLogonRequestEvent);
    }
    return S_OK;
}

HRESULT StoreContextManager::RemoveStoreLogon(HANDLE event)
{
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::StoreContextManager::RemoveStoreLogon", std::wstring());
    StoreLogonRequest *request = nullptr;
    {
        Util::AutoCriticalSection lock(m_csStoreContextMgr);
        auto found = m_mapLogonRequests.find(event);
        if (found == m_mapLogonRequests.end()) {
            return MAPI_E_NOT_FOUND;
        }
        request = found->second;
        m_mapLogonRequests.erase(found);
    }
    request->Release();
    return S_OK;
}

void StoreContextManager::RemoveAllStoreLogons()
{
    std::map<HANDLE, StoreLogonRequest *> requests;
    std::list<StoreLogonRequest *> queued;
    {
        Util::AutoCriticalSection lock(m_csStoreContextMgr);
        requests.swap(m_mapLogonRequests);
        queued.swap(m_listLogonRequests);
    }
    for (auto &entry : requests) {
        entry.second->Release();
    }
    for (StoreLogonRequest *request : queued) {
        request->Release();
    }
}

void StoreContextManager::ReleaseStoreLogonSessionWithHandler()
{
    IMAPISession *session = nullptr;
    {
        Util::AutoCriticalSection lock(m_csStoreContextMgr);
        session = m_spSharedLogonSession;
        m_spSharedLogonSession = nullptr;
    }
    if (!session) {
        return;
    }
    try {
        session->Release();
    } catch (...) {
        ErrorLine(L"Korvex::Store::StoreContextManager::ReleaseStoreLogonSessionWithHandler", __LINE__)(
            L"Exception handled. This is normal if the session still exists at shutdown. %x",
            static_cast<unsigned>(E_UNEXPECTED));
    }
}

bool StoreContextManager::HasSharedLogonSession()
{
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    return m_spSharedLogonSession != nullptr;
}

HRESULT StoreContextManager::RemoveBESUser(IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::RemoveBESUser";
    CLogBlock block(AreaGeneral, FnAPI, function, std::wstring());
    if (!store) {
        return E_INVALIDARG;
    }
    Util::ScopedInterface<IStoreContext> context;
    if (!GetContextForStore(store, context.Out(), 0) || !context) {
        ErrorLine(function, __LINE__)(L"Failed to get context for store. Error 0x%x", static_cast<unsigned>(E_FAIL));
        return E_FAIL;
    }
    // Other processes of the profile edit it under the same lock: no edit without it.
    Util::CrossProcessLock profileLock(0);
    if (!profileLock.Init(MakeCreateStoreEntryIdLockName(m_strProfileName.c_str()).c_str())) {
        ErrorLine(function, __LINE__)(L"ERROR - could not init global sync lock. no global protection");
        return E_FAIL;
    }
    Comment()(L" trying to get the sync lock...");
    Util::AutoCrossProcessLock held(profileLock, INFINITE, 1);
    if (!held.GotLock()) {
        ErrorLine(function, __LINE__)(L"ERROR - could not take the global sync lock");
        return E_FAIL;
    }
    Comment()(L" got the sync lock...");
    HRESULT hr = S_OK;
    const StoreKey key = EntryId(store);
    if (context->IsEmbeddedStore()) {
        Mapi::ProfileMailboxCache::Bytes parentEid;
        ULONG embedded = 0;
        const HRESULT details = m_profileMailboxCache.PMCGetParentStoreDetails(m_strProfileName, key, parentEid, embedded);
        hr = RemoveStoreFromProfile(context.Get());
        // Known by the interface only the wrapper answers: the store may be the local store's own.
        void *answer = nullptr;
        Util::ScopedInterface<IMsgStore> wrapped(
            SUCCEEDED(store->QueryInterface(Wrappers::kIidEmbeddedStoreWrapper, &answer)) ? static_cast<IMsgStore *>(answer)
                                                                                          : nullptr);
        if (wrapped) {
            auto *wrapper = static_cast<Wrappers::IMsgStoreEmbeddedWrapperImpl *>(wrapped.Get());
            const HRESULT deleted = wrapper->DeleteRootFolder();
            // The ids stay while the folders do.
            if (SUCCEEDED(deleted)) {
                if (Mapi::IdMapper *mapper = context->GetIdMapper()) {
                    mapper->RemoveAll();
                }
            }
            if (SUCCEEDED(hr)) {
                hr = deleted;
            }
        } else {
            ErrorLine(function, __LINE__)(L"Failed to remove embedded user's folders");
        }
        if (SUCCEEDED(details) && embedded < 2) {
            Comment()(L"Last embedded store is being removed.");
            Util::ScopedInterface<IStoreContext> parent;
            if (!parentEid.empty() && GetContextForStore(parentEid, parent.Out(), 0) && parent) {
                if (parent->GetSyncMsgTypes() == 0) {
                    Comment()(L"Parent store not in use. Removing from profile.");
                    const HRESULT removed = RemoveStoreFromProfile(parent.Get());
                    if (SUCCEEDED(hr)) {
                        hr = removed;
                    }
                }
            } else {
                ErrorLine(function, __LINE__)(L"Failed to get context for parent store. Error 0x%x",
                                              static_cast<unsigned>(E_FAIL));
                if (SUCCEEDED(hr)) {
                    hr = E_FAIL;
                }
            }
        }
    } else if (m_profileMailboxCache.PMCStoreHasEmbeddedStores(m_strProfileName, key)) {
        Comment()(L"Parent store has embedded stores -> Disabling sync on parent store.");
        context->SetSyncMsgTypes(0, FALSE);
    } else {
        Comment()(L"Parent store does not have embedded stores.");
        hr = RemoveStoreFromProfile(context.Get());
    }
    m_profileMailboxCache.ResetPMC();
    return hr;
}

namespace {

// The profile's service administration; the failures are logged.
HRESULT OpenServiceAdmin(const std::wstring &profile, Util::ScopedInterface<IMsgServiceAdmin> &admin)
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::RemoveStoreFromProfile";
    Util::ScopedInterface<IProfAdmin> profiles;
    HRESULT hr = MAPIAdminProfiles(0, profiles.Out());
    if (FAILED(hr) || !profiles) {
        ErrorLine(function, __LINE__)(L"Failed to retreive IProfAdmin interface. Error 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = profiles->AdminServices(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(profile.c_str())), nullptr, 0,
                                 MAPI_UNICODE, admin.Out());
    if (FAILED(hr) || !admin) {
        ErrorLine(function, __LINE__)(L"Failed to retreive AdminServices interface for profile %ls. Error 0x%x",
                                      profile.c_str(), static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
}

}  // namespace

HRESULT StoreContextManager::RemoveStoreFromProfile(IStoreContext *context)
{
    if (!context) {
        return E_INVALIDARG;
    }
    const wchar_t *owner = context->GetStoreOwnerEmail();
    MAPIUID service{};
    HRESULT hr = m_profileMailboxCache.GetServiceUIDFromPMC(m_strProfileName, owner, service);
    if (FAILED(hr)) {
        return hr;
    }
    Util::ScopedInterface<IMsgServiceAdmin> admin;
    if (FAILED(hr = OpenServiceAdmin(m_strProfileName, admin))) {
        return hr;
    }
    hr = admin->DeleteMsgService(&service);
    if (FAILED(hr)) {
        ErrorLine(L"Korvex::Store::StoreContextManager::RemoveStoreFromProfile", __LINE__)(
            L"Failed to delete msg service for email %ls from profile. Error 0x%x", owner ? owner : L"",
            static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT StoreContextManager::SetSyncMsgTypesInProfile(const wchar_t *ownerEmail, ULONG mask)
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::SetSyncMsgTypesInProfile";
    MAPIUID service{};
    const HRESULT found = m_profileMailboxCache.GetServiceUIDFromPMC(m_strProfileName, ownerEmail, service);
    if (FAILED(found)) {
        return found;
    }
    Comment()(L"Found user %s in profile", ownerEmail ? ownerEmail : L"");
    Util::ScopedInterface<IMsgServiceAdmin> admin;
    HRESULT hr = OpenServiceAdmin(m_strProfileName, admin);
    if (FAILED(hr)) {
        return hr;
    }
    Util::ScopedInterface<IProfSect> section;
    hr = admin->OpenProfileSection(&service, nullptr, MAPI_MODIFY | kForceAccess, section.Out());
    if (FAILED(hr) || !section) {
        ErrorLine(function, __LINE__)(L"Failed to open service profile section. Error 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    SPropValue value{};
    value.ulPropTag = PR_KORVEX_SET_SYNC_MSG_TYPES;
    value.Value.l = static_cast<LONG>(mask);
    hr = HrSetOneProp(section.Get(), &value);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"Failed to set PR_KORVEX_SET_SYNC_MSG_TYPES in profile. Error 0x%x",
                                      static_cast<unsigned>(hr));
        return hr;
    }
    return found;
}

}  // namespace Korvex::Store
