#include "Context/StoreContext.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cwchar>

#include "Context/StoreContextManager.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\StoreContext.cpp";
// The longest store display name kept for log lines.
constexpr size_t kMaxDisplayName = 99;

TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, function, line, false);
}

TraceVarArgs Comment(DWORD area = AreaGeneral)
{
    return TraceVarArgs(true, false, area, General, nullptr, nullptr, 0, false);
}

const wchar_t *OrEmpty(const Mapi::MapiWString &text) { return text.c_str(); }

}  // namespace

volatile LONG StoreContext::m_cStoreContexts = 0;

IStoreContext::IStoreContext() = default;
IStoreContext::~IStoreContext() = default;

StoreContext::StoreContext(IMsgStore *store, IMsgStore *innerStore)
    : m_pInnerStore(innerStore), m_specialFolders(innerStore)
{
    (void)store;
    m_nContextNumber = static_cast<int>(InterlockedIncrement(&m_cStoreContexts));
    if (m_pInnerStore) {
        m_pInnerStore->AddRef();
        m_storeEntryId = StoreContextManager::EntryId(m_pInnerStore);
    }
    wchar_t text[256];
    const wchar_t *name = GetStoreDisplayName();
    swprintf(text, 256, L"p:%p StoreContext  #%d '%ls'", static_cast<void *>(this), m_nContextNumber,
             name ? name : L"");
    SetIdText(text);
    CLogBlock block(AreaGeneral, FnCtorDtor, L"Korvex::Store::StoreContext::StoreContext", IdText());
    m_hSyncCompletedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

StoreContext::~StoreContext()
{
    CLogBlock block(AreaGeneral, FnCtorDtor, L"Korvex::Store::StoreContext::~StoreContext", IdText());
    if (m_pInnerStore) {
        UninitStoreContext();
    }
    if (m_hSyncCompletedEvent) {
        CloseHandle(m_hSyncCompletedEvent);
    }
    delete[] m_pszStoreDisplayName;
}

ULONG STDMETHODCALLTYPE StoreContext::Release()
{
    if (GetRefCount() == 1) {
        CLogBlock block(AreaGeneral, FnIUnknown, L"Korvex::Store::StoreContext::Release", IdText());
        return IStoreContext::Release();
    }
    return IStoreContext::Release();
}

void StoreContext::Execute()
{
    SyncStoreSynchronous();
}

bool StoreContext::InitStoreContext(IMAPISupport *support, const wchar_t *profileName,
                                    const Mapi::ProfileParams &params)
{
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::StoreContext::InitStoreContext", IdText());
    Comment()(L"ProfileName = %s", profileName ? profileName : L"");
    m_profileName = profileName ? profileName : L"";
    if (!support) {
        ErrorLine(L"Korvex::Store::StoreContext::InitStoreContext", __LINE__)(L"Invalid IMAPISupport pointer passed in");
        return false;
    }
    m_profileParams = params;
    m_specialFolders.InitSF(m_profileParams.bPrimaryStore);
    Comment()(L"GetStoreOwnerDisplayName() = %s", GetStoreOwnerDisplayName());
    Comment()(L"GetStoreOwnerEmail() = %s", GetStoreOwnerEmail());
    return true;
}

bool StoreContext::UninitStoreContext()
{
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::StoreContext::UninitStoreContext", IdText());
    Comment()(L"'%s'", m_pszStoreDisplayName ? m_pszStoreDisplayName : L"");
    StopSynchronizing();
    if (m_pInnerStore) {
        m_pInnerStore->Release();
        m_pInnerStore = nullptr;
    }
    delete[] m_pszStoreDisplayName;
    m_pszStoreDisplayName = nullptr;
    return true;
}

void StoreContext::PostMSProvLogonInit()
{
    Util::AutoCriticalSection lock(m_csPostLogonInit);
    m_bPostLogonInitDone = true;
}

BOOL StoreContext::SetInitializationFlag()
{
    Mapi::NamedProps *names = m_pInnerStore ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pInnerStore) : nullptr;
    if (!names) {
        ErrorLine(L"Korvex::Store::StoreContext::SetInitializationFlag", __LINE__)(L"- could not init name props...");
        return FALSE;
    }
    SPropValue value{};
    value.ulPropTag = NAMED_PROP(Mapi::NamedProps::PR_STORE_HAS_BEEN_INITIALISED, PT_BOOLEAN, names);
    value.Value.b = TRUE;
    return m_pInnerStore->SetProps(1, &value, nullptr) == S_OK ? 1 : 0;
}

BOOL StoreContext::HasBeenInitialized()
{
    Mapi::NamedProps *names = m_pInnerStore ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pInnerStore) : nullptr;
    if (!names) {
        ErrorLine(L"Korvex::Store::StoreContext::HasBeenInitialized", __LINE__)(L"could not init name props...");
        return FALSE;
    }
    SPropValue *value = nullptr;
    BOOL result = FALSE;
    if (SUCCEEDED(HrGetOneProp(m_pInnerStore,
                               NAMED_PROP(Mapi::NamedProps::PR_STORE_HAS_BEEN_INITIALISED, PT_BOOLEAN, names), &value)) &&
        value) {
        result = value->Value.b ? TRUE : FALSE;
    }
    if (value) {
        Mapi::Memory::FreeBuffer(value);
    }
    return result;
}

LONG StoreContext::GetRefCount()
{
    return static_cast<LONG>(m_lRefCount);
}

BOOL StoreContext::TriggerSync(BOOL evenOffline)
{
    CLogBlock block(AreaSync, FnInternal, L"Korvex::Store::StoreContext::TriggerSync", IdText());
    clock_t now = clock();
    {
        Util::AutoCriticalSection lock(m_csLastTriggeredSync);
        if (m_lastTriggeredSync != 0 && (now - m_lastTriggeredSync) * 1000 / CLOCKS_PER_SEC < 500) {
            return FALSE;
        }
    }
    if (IsSyncInProgress()) {
        Comment(AreaSync)(L"Sync already in progress for this store context");
        // Without a synchroniser there is no running sync to wake.
        return FALSE;
    }
    {
        Util::AutoCriticalSection lock(m_csLastTriggeredSync);
        m_lastTriggeredSync = now ? now : 1;
    }
    g_StoreContextManager.QueueSync(m_pInnerStore, evenOffline);
    return TRUE;
}

HRESULT StoreContext::SyncStoreSynchronous()
{
    // No synchroniser yet: nothing to run.
    if (m_bNotifyOnSyncDone && m_hSyncCompletedEvent) {
        SetEvent(m_hSyncCompletedEvent);
    }
    return S_FALSE;
}

BOOL StoreContext::GetServerName(Mapi::MapiWString &name)
{
    name = m_profileParams.wsServerName;
    return TRUE;
}

BOOL StoreContext::GetStoreOwnerGuid(GUID &guid)
{
    guid = m_profileParams.bPrimaryStore ? m_profileParams.guidUserId : m_profileParams.guidDelegateUserId;
    return TRUE;
}

const wchar_t *StoreContext::GetStoreOwnerDisplayName()
{
    return m_profileParams.bPrimaryStore ? OrEmpty(m_profileParams.wsDisplayName)
                                         : OrEmpty(m_profileParams.wsDelegateDisplayName);
}

const wchar_t *StoreContext::GetStoreOwnerEmail()
{
    return m_profileParams.bPrimaryStore ? OrEmpty(m_profileParams.wsFullEmailAddress)
                                         : OrEmpty(m_profileParams.wsDelegateFullEmailAddress);
}

const wchar_t *StoreContext::GetStoreDisplayName()
{
    if (m_pszStoreDisplayName || !m_pInnerStore) {
        return m_pszStoreDisplayName;
    }
    SPropValue *value = nullptr;
    if (SUCCEEDED(HrGetOneProp(m_pInnerStore, PR_DISPLAY_NAME_W, &value)) && value && value->Value.lpszW) {
        size_t length = std::wcslen(value->Value.lpszW);
        if (length > kMaxDisplayName) {
            length = kMaxDisplayName;
        }
        m_pszStoreDisplayName = new wchar_t[length + 1];
        std::wmemcpy(m_pszStoreDisplayName, value->Value.lpszW, length);
        m_pszStoreDisplayName[length] = L'\0';
    }
    if (value) {
        Mapi::Memory::FreeBuffer(value);
    }
    return m_pszStoreDisplayName;
}

}  // namespace Korvex::Store
