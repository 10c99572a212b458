#include "Context/StoreContextManager.h"

#include <mapicode.h>
#include <mapitags.h>

#include <cstring>
#include <cwctype>

#include "Base/Guid.h"
#include "Context/OutlookOfflineState.h"
#include "Context/StoreContext.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "Logging/CLogBlock.h"
#include "Logging/CLogSuppressThisThread.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Rpc/UserSession.h"
#include "Sync/ChangeManager.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store {

using namespace Util::LogBits;

StoreContextManager g_StoreContextManager;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\StoreContextManager.cpp";
constexpr const wchar_t kLockPrefix[] = L"KORVEX_CREATE_STORE_ENTRY_ID_";
constexpr const wchar_t kSyncPreventPrefix[] = L"PREVENT_SYNC_CALLS__";

TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, function, line, false);
}

TraceVarArgs WarningLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Warning, kSource, function, line, false);
}

TraceVarArgs Comment()
{
    return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false);
}

bool EqualNoCase(const wchar_t *a, const wchar_t *b)
{
    if (!a || !b) {
        return false;
    }
    for (; *a && *b; ++a, ++b) {
        if (std::towlower(*a) != std::towlower(*b)) {
            return false;
        }
    }
    return *a == *b;
}

const wchar_t *DisplayName(IStoreContext *context)
{
    const wchar_t *name = context ? context->GetStoreDisplayName() : nullptr;
    return name ? name : L"UNKNOWN";
}

}  // namespace

std::wstring MakeCreateStoreEntryIdLockName(const wchar_t *profileName)
{
    return std::wstring(kLockPrefix) + (profileName ? profileName : L"");
}

StoreContextManager::StoreContextManager() : m_csStoreContextMgr(L"m_csStoreContextMgr", 1000) {}

StoreContextManager::~StoreContextManager()
{
    SetIsShuttingDown(true);
    m_bDestructing = true;
    if (m_hSyncPreventEvent) {
        CloseHandle(m_hSyncPreventEvent);
    }
    // Contexts still registered at unload are not released: their stores may be gone.
}

void StoreContextManager::DeferredCtor()
{
    Util::AutoCriticalSection lock(m_csDeferredCtor);
    m_bDeferredCtorDone = 1;
}

bool StoreContextManager::InitStoreContextManager()
{
    m_bUninitialized = false;
    return true;
}

bool StoreContextManager::UninitStoreContextManager()
{
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::StoreContextManager::UninitStoreContextManager",
                    std::wstring());
    if (m_bUninitialized) {
        Comment()(L"StoreContextManager already uninitialized");
        return false;
    }
    UnpatchAddrBookWithHandler(false);
    m_bUninitialized = true;
    return true;
}

void StoreContextManager::OnOutlookStartupComplete()
{
    CLogBlock block(AreaGeneral, FnAPI, L"Korvex::Store::StoreContextManager::OnOutlookStartupComplete",
                    std::wstring());
}

void StoreContextManager::OnShutdown_()
{
    CLogBlock block(AreaGeneral, FnAPI, L"Korvex::Store::StoreContextManager::OnShutdown_", std::wstring());
    SetIsShuttingDown(true);
    DeleteAllSyncRequests();
}

void StoreContextManager::OnAbortShutdown_()
{
    CLogBlock block(AreaGeneral, FnAPI, L"Korvex::Store::StoreContextManager::OnAbortShutdown_", std::wstring());
    SetIsShuttingDown(false);
}

void StoreContextManager::SetIsShuttingDown(bool on)
{
    Util::AutoCriticalSection lock(m_csShuttingDown);
    m_bShuttingDown = on;
}

bool StoreContextManager::IsShuttingDown()
{
    Util::AutoCriticalSection lock(m_csShuttingDown);
    return m_bShuttingDown;
}

StoreContextManager::StoreKey StoreContextManager::EntryId(IMAPIProp *object)
{
    StoreKey key;
    if (!object) {
        return key;
    }
    CLogSuppressThisThread quiet;
    SizedSPropTagArray(1, tags) = {1, {PR_STORE_ENTRYID}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    HRESULT hr = object->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values);
    if (hr == S_OK && values && count == 1 && values[0].ulPropTag == PR_STORE_ENTRYID && values[0].Value.bin.lpb) {
        key.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
    }
    if (values) {
        Mapi::Memory::FreeBuffer(values);
    }
    return key;
}

StoreContextManager::StoreKey StoreContextManager::EntryId(const SBinary &entryId)
{
    if (!entryId.lpb || entryId.cb == 0) {
        return StoreKey();
    }
    return StoreKey(entryId.lpb, entryId.lpb + entryId.cb);
}

bool StoreContextManager::SetupContextForStore(IMsgStore *store, IMsgStore *innerStore, const wchar_t *profileName)
{
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::StoreContextManager::SetupContextForStore",
                    std::wstring());
    if (!innerStore) {
        ErrorLine(L"Korvex::Store::StoreContextManager::SetupContextForStore", __LINE__)(L"Invalid store pointer");
        return false;
    }
    if (profileName) {
        m_strProfileName = profileName;
    } else {
        ErrorLine(L"Korvex::Store::StoreContextManager::SetupContextForStore", __LINE__)(
            L"Invalid profile name passed in\n");
    }
    InitStoreContextManager();
    StoreKey key = EntryId(innerStore);
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    auto found = m_mapContexts.find(key);
    if (found != m_mapContexts.end() && found->second) {
        Comment()(L"Context for store already exists. Incrementing refcount");
        found->second->AddRef();
        return true;
    }
    Comment()(L"Context for store not found. Allocating new contex");
    IStoreContext *context = new StoreContext(store, innerStore);
    context->AddRef();
    m_mapContexts[key] = context;
    return true;
}

bool StoreContextManager::GetContextFromMap(const StoreKey &key, IStoreContext **out, int alsoClosed)
{
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    IStoreContext *context = nullptr;
    auto found = m_mapContexts.find(key);
    if (found != m_mapContexts.end()) {
        context = found->second;
    }
    if (!context && alsoClosed) {
        auto closed = m_mapClosedStores.find(key);
        if (closed != m_mapClosedStores.end()) {
            context = closed->second;
        }
    }
    if (!context) {
        return false;
    }
    context->AddRef();
    *out = context;
    return true;
}

bool StoreContextManager::GetContextForStore(const StoreKey &key, IStoreContext **out, int alsoClosed)
{
    if (!out) {
        ErrorLine(L"Korvex::Store::StoreContextManager::GetContextForStore", __LINE__)(L"Invalid return pointer");
        return false;
    }
    return GetContextFromMap(key, out, alsoClosed);
}

bool StoreContextManager::GetContextForStore(IMAPIProp *store, IStoreContext **out, int alsoClosed)
{
    if (!out) {
        ErrorLine(L"Korvex::Store::StoreContextManager::GetContextForStore", __LINE__)(L"Invalid return pointer");
        return false;
    }
    if (!store) {
        ErrorLine(L"Korvex::Store::StoreContextManager::GetContextForStore", __LINE__)(L"Invalid IMAPIProp pointer");
        return false;
    }
    return GetContextFromMap(EntryId(store), out, alsoClosed);
}

bool StoreContextManager::GetContextForStore(const SBinary &key, IStoreContext **out, int alsoClosed)
{
    if (!out) {
        ErrorLine(L"Korvex::Store::StoreContextManager::GetContextForStore", __LINE__)(L"Invalid return pointer");
        return false;
    }
    return GetContextFromMap(EntryId(key), out, alsoClosed);
}

void StoreContextManager::AddStoreContextUsage(IMsgStore *store)
{
    StoreKey key = EntryId(store);
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    ++m_mapUsage[key];
}

void StoreContextManager::RemoveStoreContextUsage(IMsgStore *store)
{
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::StoreContextManager::RemoveStoreContextUsage",
                    std::wstring());
    StoreKey key = EntryId(store);
    std::vector<IStoreContext *> shutdown;
    {
        Util::AutoCriticalSection lock(m_csStoreContextMgr);
        auto context = m_mapContexts.find(key);
        if (context == m_mapContexts.end() || !context->second) {
            ErrorLine(L"Korvex::Store::StoreContextManager::RemoveStoreContextUsage", __LINE__)(
                L"Can't find context for store");
        }
        const wchar_t *account =
            context != m_mapContexts.end() && context->second ? DisplayName(context->second) : L"UNKNOWN";
        auto usage = m_mapUsage.find(key);
        if (usage != m_mapUsage.end()) {
            if (usage->second <= 1) {
                m_mapUsage.erase(usage);
                Comment()(L"StoreContext for account '%s' is no longer in use by any stores -> erasing from usage map",
                          account);
            } else {
                --usage->second;
                Comment()(L"%d store(s) still using context '%s'", static_cast<int>(usage->second), account);
            }
        }
        bool inUse = false;
        for (const auto &entry : m_mapUsage) {
            auto used = m_mapContexts.find(entry.first);
            inUse = inUse || (used != m_mapContexts.end() && used->second && !used->second->IsStoreClosed());
        }
        // From Outlook 2010 on, closing a store other than the primary one shuts nothing down.
        unsigned char major = 0;
        unsigned char minor = 0;
        Util::GetOutlookVersion(major, minor);
        bool secondary = context != m_mapContexts.end() && context->second && !context->second->IsPrimaryStore();
        if (inUse || (!Mapi::IsBESKVX() && major >= 14 && secondary)) {
            Comment()(L"%d StoreContext(s) still in use", static_cast<int>(m_mapUsage.size()));
            return;
        }
        Comment()(L"No StoreContexts remain in use. Shut them down");
        Sync::ChangeManager::FreeChangeCache();
        for (ContextMap *map : {&m_mapContexts, &m_mapClosedStores}) {
            for (const auto &entry : *map) {
                if (entry.second) {
                    entry.second->AddRef();
                    shutdown.push_back(entry.second);
                }
            }
        }
    }
    DeleteAllSyncRequests();
    Comment()(L"Releasing all store contexts");
    for (IStoreContext *context : shutdown) {
        if (IMsgStore *inner = context->GetInnerStore()) {
            RemoveStoreContext(EntryId(inner));
            context->UninitStoreContext();
        }
        context->Release();
    }
    UnpatchAddrBookWithHandler(true);
}

void StoreContextManager::RemoveStoreContextUsageWithHandler(IMsgStore *store)
{
    Comment()(L"In %hs", "Korvex::Store::StoreContextManager::RemoveStoreContextUsageWithHandler");
    try {
        RemoveStoreContextUsage(store);
    } catch (...) {
        ErrorLine(L"Korvex::Store::StoreContextManager::RemoveStoreContextUsageWithHandler", __LINE__)(
            L"Got unexpected exception: %x", 0u);
    }
}

bool StoreContextManager::RemoveStoreContext(const StoreKey &key)
{
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::StoreContextManager::RemoveStoreContext", std::wstring());
    IStoreContext *removed = nullptr;
    bool noneLeft = false;
    {
        Util::AutoCriticalSection lock(m_csStoreContextMgr);
        auto found = m_mapContexts.find(key);
        if (found != m_mapContexts.end() && found->second) {
            removed = found->second;
            Comment()(L"StoreContext '%s' found in StoreContextMap", removed->GetIdText());
            m_mapContexts.erase(found);
            noneLeft = m_mapContexts.empty();
            if (!noneLeft) {
                Comment()(L"%d StoreContext(s) remain", static_cast<int>(m_mapContexts.size()));
            }
        } else {
            Comment()(L"StoreContext not found -> Look in ClosedStoresMap");
            auto closed = m_mapClosedStores.find(key);
            if (closed != m_mapClosedStores.end() && closed->second) {
                Comment()(L"StoreContext found in ClosedStoresMap");
                IStoreContext *context = closed->second;
                m_mapClosedStores.erase(closed);
                DeleteStoreSyncRequests(context);
                context->Release();
            } else {
                Comment()(L"StoreContext not found");
            }
            return false;
        }
    }
    DeleteStoreSyncRequests(removed);
    removed->Release();
    if (noneLeft) {
        Comment()(L"All StoreContexts are down -> closing StoreContextManager");
        UninitStoreContextManager();
    }
    return true;
}

bool StoreContextManager::RemoveStoreContext(IMsgStore *store)
{
    if (!store) {
        ErrorLine(L"Korvex::Store::StoreContextManager::RemoveStoreContext", __LINE__)(L"Invalid store pointer");
        return false;
    }
    return RemoveStoreContext(EntryId(store));
}

void StoreContextManager::EraseStoreContextFromMainMap(const StoreKey &key)
{
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    m_mapContexts.erase(key);
}

bool StoreContextManager::OnStoreClosed(const wchar_t *ownerEmail)
{
    if (!ownerEmail) {
        return false;
    }
    Comment()(L"Store for %ls is closed. Moving from StoreContextMap to ClosedStoreMap...", ownerEmail);
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    for (auto entry = m_mapContexts.begin(); entry != m_mapContexts.end(); ++entry) {
        IStoreContext *context = entry->second;
        if (context && !context->IsStoreClosed() && EqualNoCase(context->GetStoreOwnerEmail(), ownerEmail)) {
            StoreKey key = entry->first;
            m_mapContexts.erase(entry);
            context->StoreClosed();
            m_mapClosedStores[key] = context;
            Comment()(L"...done moving to ClosedStoreMap");
            return true;
        }
    }
    return false;
}

void StoreContextManager::EnsureSinglePrimaryContext(IStoreContext *context)
{
    if (!context || !context->IsPrimaryStore()) {
        Comment()(L"new store is not primary");
        return;
    }
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    std::wstring profile;
    context->GetProfileName(profile);
    std::vector<StoreKey> displaced;
    for (const auto &entry : m_mapContexts) {
        IStoreContext *other = entry.second;
        if (!other || other == context || !other->IsPrimaryStore()) {
            continue;
        }
        std::wstring otherProfile;
        other->GetProfileName(otherProfile);
        if (otherProfile == profile) {
            Comment()(L"removing existing primary store from context map, store display name: %s", DisplayName(other));
            displaced.push_back(entry.first);
        }
    }
    // The displaced contexts stay with their store objects; only the registry forgets them.
    for (const StoreKey &key : displaced) {
        m_mapContexts.erase(key);
    }
}

bool StoreContextManager::GetPrimaryStoreContext(const wchar_t *profileName, IStoreContext **out)
{
    if (!out) {
        ErrorLine(L"Korvex::Store::StoreContextManager::GetPrimaryStoreContext", __LINE__)(L"Invalid return pointer");
        return false;
    }
    std::wstring wanted = profileName ? profileName : L"";
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    for (const auto &entry : m_mapContexts) {
        IStoreContext *context = entry.second;
        if (!context || !context->IsPrimaryStore()) {
            continue;
        }
        std::wstring profile;
        context->GetProfileName(profile);
        if (profile == wanted) {
            context->AddRef();
            *out = context;
            return true;
        }
    }
    WarningLine(L"Korvex::Store::StoreContextManager::GetPrimaryStoreContext", __LINE__)(
        L"Can't find primary store context for profile '%s'", wanted.c_str());
    return false;
}

Mapi::IdMapper *StoreContextManager::GetIdMapperFromAccountGuid(const wchar_t *accountGuid)
{
    if (!accountGuid || !*accountGuid) {
        IStoreContext *primary = nullptr;
        if (!GetPrimaryStoreContext(Rpc::UserSession::GetGlobalProfileName(), &primary)) {
            ErrorLine(L"Korvex::Store::StoreContextManager::GetIdMapperFromAccountGuid", __LINE__)(L"Bad pContext");
            return nullptr;
        }
        Mapi::IdMapper *mapper = primary->GetIdMapper();
        primary->Release();
        return mapper;
    }
    std::vector<IStoreContext *> *contexts = GetStoreContextsAsVector();
    Mapi::IdMapper *mapper = nullptr;
    for (IStoreContext *context : *contexts) {
        if (!mapper) {
            GUID guid{};
            if (context->GetStoreOwnerGuid(guid)) {
                wchar_t text[Util::Guid::cchText];
                if (std::wcscmp(Util::Guid(guid).toString(text, Util::Guid::cchText), accountGuid) == 0) {
                    mapper = context->GetIdMapper();
                }
            }
        }
        context->Release();
    }
    delete contexts;
    return mapper;
}

bool StoreContextManager::GetMailboxEidForUser(const wchar_t *user, SBinary &entryId)
{
    if (!user) {
        ErrorLine(L"Korvex::Store::StoreContextManager::GetMailboxEidForUser", __LINE__)(L"mailbox DN is null");
        return false;
    }
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    for (const auto &entry : m_mapContexts) {
        IStoreContext *context = entry.second;
        if (!context || context->IsStoreClosed() || !EqualNoCase(context->GetStoreOwnerEmail(), user)) {
            continue;
        }
        IMsgStore *inner = context->GetInnerStore();
        SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
        ULONG count = 0;
        SPropValue *values = nullptr;
        HRESULT hr = inner ? inner->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values)
                           : MAPI_E_INVALID_OBJECT;
        if (hr != S_OK || !values || values[0].ulPropTag != PR_ENTRYID) {
            ErrorLine(L"Korvex::Store::StoreContextManager::GetMailboxEidForUser", __LINE__)(
                L"Failed to get store Eid. Error 0x%x", static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
            if (values) {
                Mapi::Memory::FreeBuffer(values);
            }
            return false;
        }
        void *copy = nullptr;
        bool copied = SUCCEEDED(Mapi::Memory::AllocateBuffer(values[0].Value.bin.cb, &copy)) && copy;
        if (copied) {
            std::memcpy(copy, values[0].Value.bin.lpb, values[0].Value.bin.cb);
            entryId.cb = values[0].Value.bin.cb;
            entryId.lpb = static_cast<BYTE *>(copy);
            Comment()(L"found the mailbox EID for '%s' in the store context", user);
        }
        Mapi::Memory::FreeBuffer(values);
        return copied;
    }
    Comment()(L"could not find the mailbox EID for '%s'...even in the profile", user);
    return false;
}

std::vector<IStoreContext *> *StoreContextManager::GetStoreContextsAsVector()
{
    auto *contexts = new std::vector<IStoreContext *>;
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    for (const auto &entry : m_mapContexts) {
        if (entry.second) {
            entry.second->AddRef();
            contexts->push_back(entry.second);
        }
    }
    return contexts;
}

void StoreContextManager::DumpStoreContexts()
{
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    Comment()(L"StoreContexts");
    Comment()(L"-------------");
    int number = 0;
    for (const auto &entry : m_mapUsage) {
        auto found = m_mapContexts.find(entry.first);
        IStoreContext *context = found != m_mapContexts.end() ? found->second : nullptr;
        // The registry's own reference is not counted.
        int references = context ? static_cast<int>(context->GetRefCount()) - 1 : 0;
        Comment()(L"#%-2d uc:%-2d rc:%-2d %s", ++number, static_cast<int>(entry.second), references,
                  context ? context->GetIdText() : L"");
    }
}

bool StoreContextManager::IsAllContextReleased()
{
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    return m_mapContexts.empty() && m_mapClosedStores.empty();
}

void StoreContextManager::UpdateAllMasterCatListMsgs(const BYTE *data, ULONG size, IStoreContext *skip)
{
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    for (const auto &entry : m_mapContexts) {
        IStoreContext *context = entry.second;
        if (!context || context == skip || (!skip && context->IsPrimaryStore())) {
            continue;
        }
        context->UpdateMasterCatListMsg(data, size);
    }
}

void StoreContextManager::UnpatchAddrBookWithHandler(bool withoutLock)
{
    if (!m_unpatchAddrBook) {
        return;
    }
    try {
        m_unpatchAddrBook(withoutLock);
    } catch (...) {
        ErrorLine(L"Korvex::Store::StoreContextManager::UnpatchAddrBookWithHandler", __LINE__)(
            L"Got unexpected exception while unpatching the address book");
    }
}

bool StoreContextManager::QueueSync(IStoreContext *context, int force)
{
    if (!context) {
        ErrorLine(L"Korvex::Store::StoreContextManager::QueueSync", __LINE__)(L"Invalid store context pointer");
        return false;
    }
    if (!Util::IsSyncEnabledForThisProcess()) {
        context->Release();
        return true;
    }
    std::wstring profile;
    context->GetProfileName(profile);
    if (!force && IsOutlookOffline(profile.c_str())) {
        WarningLine(L"Korvex::Store::StoreContextManager::QueueSync", __LINE__)(L"Not syncing because Outlook is OFFLINE");
        context->Release();
        return false;
    }
    Util::AutoCriticalSection lock(m_csSyncQueue);
    Comment()(L"Queueing SyncRequest type %d for store '%s'", 0, DisplayName(context));
    m_syncQueue.push_back(SyncRequest{context, force});
    return true;
}

bool StoreContextManager::QueueSync(IMsgStore *store, int force)
{
    if (!Util::IsSyncEnabledForThisProcess()) {
        return true;
    }
    if (!store) {
        ErrorLine(L"Korvex::Store::StoreContextManager::QueueSync", __LINE__)(L"Invalid store pointer");
        return false;
    }
    IStoreContext *context = nullptr;
    if (!GetContextForStore(store, &context, 0)) {
        ErrorLine(L"Korvex::Store::StoreContextManager::QueueSync", __LINE__)(
            L"Failed to locate context information for store. Ignoring sync request");
        return false;
    }
    return QueueSync(context, force);
}

void StoreContextManager::DeleteStoreSyncRequests(IStoreContext *context)
{
    std::vector<IStoreContext *> released;
    {
        Util::AutoCriticalSection lock(m_csSyncQueue);
        for (auto request = m_syncQueue.begin(); request != m_syncQueue.end();) {
            if (request->context == context) {
                released.push_back(request->context);
                request = m_syncQueue.erase(request);
            } else {
                ++request;
            }
        }
    }
    for (IStoreContext *request : released) {
        Comment()(L"Deleting old sync request for store: '%s'", DisplayName(request));
        request->Release();
    }
}

void StoreContextManager::DeleteAllSyncRequests()
{
    std::vector<SyncRequest> released;
    {
        Util::AutoCriticalSection lock(m_csSyncQueue);
        released.swap(m_syncQueue);
    }
    for (const SyncRequest &request : released) {
        Comment()(L"Deleting old sync request for store: '%s'", DisplayName(request.context));
        request.context->Release();
    }
}

std::vector<StoreContextManager::SyncRequest> StoreContextManager::QueuedSyncs()
{
    Util::AutoCriticalSection lock(m_csSyncQueue);
    return m_syncQueue;
}

int StoreContextManager::InitSyncPreventEvent(const wchar_t *profileName)
{
    if (!profileName) {
        ErrorLine(L"Korvex::Store::StoreContextManager::InitSyncPreventEvent", __LINE__)(L"profile name is NULL");
        return 0;
    }
    if (!Mapi::IsBESKVX() || Util::GetApplicationType() == Util::AppTypeCalHelper || !Mapi::IsBlackBerry() ||
        !(Mapi::IsBESManagerProfile(profileName) || Mapi::IsBESServerProfile(profileName)) || m_hSyncPreventEvent) {
        return 1;
    }
    std::wstring name = std::wstring(kSyncPreventPrefix) + profileName;
    Comment()(L"1st BES Agent so creating mutex: %s", name.c_str());
    m_hSyncPreventEvent = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    if (!m_hSyncPreventEvent) {
        ErrorLine(L"Korvex::Store::StoreContextManager::InitSyncPreventEvent", __LINE__)(
            L"could not create the mutex. error: %d", static_cast<int>(GetLastError()));
        return 0;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        ErrorLine(L"Korvex::Store::StoreContextManager::InitSyncPreventEvent", __LINE__)(
            L"this is not the first BES agent process");
    }
    return 1;
}

}  // namespace Korvex::Store
