#include "Provider/KorvexMsgStore.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Com/COMReentrancyPreventer.h"
#include "Context/MapiStoreFolders.h"
#include "Context/StoreContextManager.h"
#include "Diagnostics/CallStack.h"
#include "Diagnostics/MapiDump.h"
#include "Diagnostics/MapiValueText.h"
#include "IdMap/IdMapper.h"
#include "Environment/ProcessIdentity.h"
#include "Logging/KVXLogging.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/CMAPIUID.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/InfoDumps.h"
#include "Mapi/KorvexMailItemBase.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Objects/KorvexMessage.h"
#include "Provider/CKorvexExchangeManageStore.h"
#include "Provider/CKorvexManageStore.h"
#include "Provider/CustomActions.h"
#include "Provider/KorvexMSLogon.h"
#include "Provider/KorvexMSProvider.h"
#include "Provider/ObjectManager.h"
#include "Provider/StoreProps.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Store {

namespace {

using namespace Util::LogBits;

const wchar_t kFile[] = L"src\\Sp\\Provider\\KorvexMsgStore.cpp";

TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kFile, function, line, false);
}
TraceVarArgs Note(DWORD area, DWORD level)
{
    return TraceVarArgs(true, false, area, level, nullptr, nullptr, 0, false);
}

volatile LONG g_lStoresCreated = 0;
thread_local bool t_insideProviderLogon = false;

// The store context's view of a store: its PR_STORE_ENTRYID.
StoreContextManager::StoreKey ContextKeyOf(IMsgStore *inner)
{
    return StoreContextManager::EntryId(inner);
}

// The one-off entry id of the context's store owner, copied into parent's memory.
bool OwnerEntryId(IStoreContext *context, bool wide, void *parent, SBinary &out)
{
    std::wstring profile;
    context->GetProfileName(profile);
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(profile.c_str());
    if (!support) {
        ErrorLine(L"GetEntryIdFromContext", __LINE__)(L"Failed to get support object");
        return false;
    }
    const wchar_t *name = context->GetStoreOwnerDisplayName();
    const wchar_t *address = context->GetStoreOwnerEmail();
    ULONG cb = 0;
    LPENTRYID entryId = nullptr;
    HRESULT hr;
    if (wide) {
        hr = support->CreateOneOff(const_cast<LPWSTR>(name ? name : L""), const_cast<LPWSTR>(L"SMTP"),
                                   const_cast<LPWSTR>(address ? address : L""), MAPI_UNICODE | MAPI_SEND_NO_RICH_INFO,
                                   &cb, &entryId);
    } else {
        std::string name8 = Narrow(name), type8 = "SMTP", address8 = Narrow(address);
        hr = support->CreateOneOff(reinterpret_cast<LPWSTR>(name8.data()), reinterpret_cast<LPWSTR>(type8.data()),
                                   reinterpret_cast<LPWSTR>(address8.data()), MAPI_SEND_NO_RICH_INFO, &cb, &entryId);
    }
    if (FAILED(hr) || !entryId) {
        return false;
    }
    Util::ScopedBuffer<ENTRYID> held(entryId);
    void *copy = nullptr;
    if (FAILED(Mapi::Memory::AllocateMore(cb, parent, &copy))) {
        return false;
    }
    std::memcpy(copy, entryId, cb);
    out.cb = cb;
    out.lpb = static_cast<LPBYTE>(copy);
    return true;
}

// A new manage-store object of the store, handed out for the interface: whatever its set-up answers,
// or only once set up.
template <class Manage>
HRESULT HandOutManageStore(KorvexMsgStore *store, REFIID iid, void **out, const wchar_t *name, bool needsSetUp)
{
    const wchar_t kSeparator[] = L"##############################";
    Note(AreaMAPI, CmntIUnknown)(L"%ls", kSeparator);
    Note(AreaMAPI, CmntIUnknown)(L"%ls", name);
    Note(AreaMAPI, CmntIUnknown)(L"%ls", kSeparator);
    KvxAtl::CComObject<Manage> *manage = nullptr;
    HRESULT hr = KvxAtl::CComObject<Manage>::CreateInstance(&manage);
    if (FAILED(hr) || !manage) {
        *out = nullptr;
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    manage->AddRef();
    hr = manage->Initialize(store);
    if (SUCCEEDED(hr) || !needsSetUp) {
        hr = manage->QueryInterface(iid, out);
    } else {
        *out = nullptr;
    }
    manage->Release();
    return hr;
}

}  // namespace

void SetInsideProviderLogon(bool inside)
{
    t_insideProviderLogon = inside;
}
bool IsInsideProviderLogon()
{
    return t_insideProviderLogon;
}

// Builds a computed store property for tag into value, its memory chained to parent.
bool BuildComputedValue(ULONG tag, ULONG flags, IStoreContext *context, IStoreContext *primary, void *parent,
                        SPropValue &value)
{
    const bool wide = PROP_TYPE(tag) == PT_UNICODE || (PROP_TYPE(tag) == PT_UNSPECIFIED && (flags & MAPI_UNICODE));
    const ULONG id = PROP_ID(tag);
    if (id == PROP_ID(PR_MAILBOX_OWNER_NAME) || id == PROP_ID(PR_USER_NAME)) {
        const wchar_t *name = context->GetStoreOwnerDisplayName();
        if (wide) {
            value.ulPropTag = PROP_TAG(PT_UNICODE, id);
            Mapi::Memory::CopyStringMore(value.Value.lpszW, name ? name : L"", parent);
        } else {
            value.ulPropTag = PROP_TAG(PT_STRING8, id);
            Mapi::Memory::CopyStringMore(value.Value.lpszA, Narrow(name).c_str(), parent);
        }
        return true;
    }
    IStoreContext *owner = id == PROP_ID(PR_USER_ENTRYID) ? primary : context;
    if (!owner || !OwnerEntryId(owner, wide, parent, value.Value.bin)) {
        return false;
    }
    value.ulPropTag = tag;
    return true;
}

KorvexMsgStore::KorvexMsgStore(IMsgStore *inner, HANDLE storeLogonEvent, KorvexMSProvider *provider, bool spooler)
    : IMsgStoreWrapperImpl(inner),
      m_bSpooler(spooler),
      m_hStoreLogonEvent(storeLogonEvent),
      m_pCreatingProvider(provider),
      m_nInstance(static_cast<int>(InterlockedIncrement(&g_lStoresCreated)))
{
    SPropValue *name = nullptr;
    if (inner && SUCCEEDED(HrGetOneProp(inner, PR_DISPLAY_NAME_W, &name)) && name) {
        const wchar_t *text = name->Value.lpszW ? name->Value.lpszW : L"";
        if (*text) {
            wchar_t buffer[512];
            swprintf(buffer, sizeof(buffer) / sizeof(buffer[0]), L"p:%p i:%p t:%-4X MsgStore #%d '%ls'%ls",
                     static_cast<void *>(static_cast<IMsgStore *>(this)), static_cast<void *>(inner),
                     static_cast<unsigned>(GetCurrentThreadId()), m_nInstance, text, spooler ? L" SPOOLER" : L"");
            SetIdText(buffer);
        } else {
            SetIdText(L"");
        }
    }
    if (name) {
        Mapi::Memory::FreeBuffer(name);
    }
    if (m_pCreatingProvider) {
        m_pCreatingProvider->AddToOpenProviderObjectsList(GetIdText());
    }
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::KorvexMsgStore::KorvexMsgStore", IdText());
}

KorvexMsgStore::~KorvexMsgStore()
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::KorvexMsgStore::~KorvexMsgStore", IdText());
    WithdrawStoreLogon();
    if (!m_bUninitialized) {
        KorvexMsgStore::UninitMsgStore();
    }
    if (m_pCreatingProvider) {
        m_pCreatingProvider->RemoveFromOpenProviderObjectsList(GetIdText());
    }
}

KorvexMsgStore *KorvexMsgStore::FromObject(IUnknown *object)
{
    void *self = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_IKorvexMsgStoreSelf, &self)) || !self) {
        return nullptr;
    }
    return static_cast<KorvexMsgStore *>(static_cast<IMsgStore *>(self));
}

void KorvexMsgStore::WithdrawStoreLogon()
{
    // The context manager's background logon of the parent store is not kept in this form;
    // the handle is only forgotten.
    m_hStoreLogonEvent = nullptr;
}

bool KorvexMsgStore::FindContext(IStoreContext **context)
{
    *context = nullptr;
    if (m_contextKey.empty()) {
        return false;
    }
    return g_StoreContextManager.GetContextForStore(m_contextKey, context, 0) && *context;
}

Mapi::NamedProps *KorvexMsgStore::NamedProps()
{
    Mapi::NamedProps *names = m_pNamedProps.load(std::memory_order_acquire);
    if (!names) {
        Mapi::CMAPIUID signature(m_mappingSignature);
        names = Mapi::NamedPropsManager::GetNamedPropsFromSignature(signature);
        m_pNamedProps.store(names, std::memory_order_release);
    }
    return names;
}

HRESULT KorvexMsgStore::InitMsgStore(IMsgStore *underlyingStore)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::KorvexMsgStore::InitMsgStore", IdText());
    g_StoreContextManager.InitStoreContextManager();
    Util::ScopedInterface<IMsgStore> inner(HoldInner());
    if (!inner) {
        return MAPI_E_INVALID_OBJECT;
    }
    SizedSPropTagArray(2, tags) = {2, {PR_ENTRYID, PR_MAPPING_SIGNATURE}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    HRESULT hr = inner->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
    Util::ScopedBuffer<SPropValue> heldValues(values);
    if (hr != S_OK || count != 2 || !values || values[1].Value.bin.cb != sizeof(MAPIUID)) {
        ErrorLine(L"Korvex::Store::KorvexMsgStore::InitMsgStore", __LINE__)(
            L"Failed to retreive cached store props. Error 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    m_storeEntryId.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
    std::memcpy(&m_mappingSignature, values[1].Value.bin.lpb, sizeof(MAPIUID));
    m_contextKey = ContextKeyOf(inner.Get());

    Util::ScopedInterface<IStoreContext> context;
    if (!FindContext(context.Out())) {
        ErrorLine(L"Korvex::Store::KorvexMsgStore::InitMsgStore", __LINE__)(L"Failed to find context for store");
        return E_FAIL;
    }
    SPropValue *recordKey = nullptr;
    IMsgStore *keySource = underlyingStore ? underlyingStore : inner.Get();
    hr = HrGetOneProp(keySource, PR_STORE_RECORD_KEY, &recordKey);
    Util::ScopedBuffer<SPropValue> heldKey(recordKey);
    if (hr != S_OK || !recordKey) {
        ErrorLine(L"Korvex::Store::KorvexMsgStore::InitMsgStore", __LINE__)(
            L"Failed to retreive store record key. Error 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    std::memcpy(&m_storeRecordKey, recordKey->Value.bin.lpb,
                recordKey->Value.bin.cb < sizeof(MAPIUID) ? recordKey->Value.bin.cb : sizeof(MAPIUID));

    if (IMAPIFolder *root = Mapi::GetRootFolder(inner.Get())) {
        Util::ScopedInterface<IMAPIFolder> heldRoot(root);
        Mapi::KorvexMailItemBase(root).KorvexId(11);
    }
    if (IMAPIFolder *ipm =
            context->GetSpecialFolders().GetSpecialFolder(MapiSpecialFolders::IpmSubtree, nullptr, nullptr)) {
        Util::ScopedInterface<IMAPIFolder> heldIpm(ipm);
        Mapi::KorvexMailItemBase(ipm).KorvexId(1);
    }
    m_bPrimary = context->IsPrimaryStore() != FALSE;
    return S_OK;
}

HRESULT KorvexMsgStore::UninitMsgStore()
{
    if (m_bUninitialized) {
        return S_OK;
    }
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::KorvexMsgStore::UninitMsgStore", IdText());
    if (m_pProvider) {
        m_pProvider->RemoveOpenStore(static_cast<IMsgStore *>(this), m_bSpooler);
    }
    m_bUninitialized = true;
    return S_OK;
}

void KorvexMsgStore::ReleaseStoreContext()
{
    if (m_bContextReleased) {
        return;
    }
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::KorvexMsgStore::ReleaseStoreContext", IdText());
    Util::ScopedInterface<IMsgStore> inner(HoldInner());
    if (inner) {
        g_StoreContextManager.RemoveStoreContextUsageWithHandler(inner.Get());
    }
    m_bContextReleased = true;
}

void KorvexMsgStore::SetProvider(KorvexMSProvider *provider, bool spooler)
{
    if (!provider) {
        return;
    }
    m_pProvider = provider;
    provider->AddOpenStore(static_cast<IMsgStore *>(this), spooler);
    m_bSpooler = spooler;
}

void KorvexMsgStore::SetPairedLogon(KorvexMSLogon *logon)
{
    m_pPairedLogon = logon;
    Util::ScopedInterface<IMsgStore> inner(HoldInner());
    if (inner) {
        g_StoreContextManager.AddStoreContextUsage(inner.Get());
    }
}

void KorvexMsgStore::ForgetPairedLogon(KorvexMSLogon *logon)
{
    if (m_pPairedLogon == logon) {
        m_pPairedLogon = nullptr;
        // The use counted for the pair ends with it: the client may still hold the store, and its
        // last release no longer finds a paired logon.
        ReleaseStoreContext();
    }
}

IMsgStore *KorvexMsgStore::GetInnerStore()
{
    return PeekInner();
}

STDMETHODIMP_(ULONG) KorvexMsgStore::Release()
{
    LONG count = InterlockedDecrement(&m_lRefCount);
    if (count == 0) {
        delete this;
        return 0;
    }
    const Util::MessagingAppType app = Util::GetApplicationType();
    if (count == 1 && m_pPairedLogon && (!m_bNeedsIpmTree || app == Util::AppTypeCalHelper)) {
        CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::KorvexMsgStore::Release", IdText());
        Util::COMReentrancyPreventer guard;
        WithdrawStoreLogon();
        ReleaseStoreContext();
        UninitMsgStore();
        if (app == Util::AppTypeRunDll32) {
            Note(AreaGeneral, General)(L"Final-releasing MailApplet store");
            m_pPairedLogon->ClearPairedMsgStore();
            m_pPairedLogon = nullptr;
            count = InterlockedDecrement(&m_lRefCount);
            Note(AreaGeneral, General)(L"ulResult: %d", static_cast<int>(count));
            if (count == 0) {
                delete this;
                return 0;
            }
        }
    }
    return static_cast<ULONG>(count);
}

STDMETHODIMP KorvexMsgStore::QueryInterface(REFIID iid, void **out)
{
    CLogBlock block(AreaMAPI, FnIUnknown, L"Korvex::Store::KorvexMsgStore::QueryInterface", IdText());
    if (!out) {
        return E_POINTER;
    }
    if (iid == IID_IKorvexMsgStoreSelf) {
        *out = static_cast<IMsgStore *>(this);
        AddRef();
        return S_OK;
    }
    const wchar_t kSeparator[] = L"##############################";
    if (iid == IID_IKorvexManageStore) {
        return HandOutManageStore<CKorvexManageStore>(this, iid, out, L"IKorvexManageStore interface", false);
    }
    if (iid == IID_IExchangeManageStoreAny[0]) {
        return HandOutManageStore<CKorvexExchangeManageStore>(this, iid, out, L"IExchangeManageStore interface", true);
    }
    const wchar_t *named = nullptr;
    if (iid == IID_IExchangeManageStoreAny[1]) {
        named = L"IExchangeManageStore2 interface";
    } else if (iid == IID_IExchangeManageStoreAny[2]) {
        named = L"IExchangeManageStore3 interface";
    } else if (iid == IID_IExchangeManageStoreAny[3]) {
        named = L"IExchangeManageStore4 interface";
    }
    if (named) {
        Note(AreaMAPI, CmntIUnknown)(L"%ls", kSeparator);
        Note(AreaMAPI, CmntIUnknown)(L"%ls", named);
        Note(AreaMAPI, CmntIUnknown)(L"%ls", kSeparator);
    } else {
        Note(AreaMAPI, CmntIUnknown)(L"other interface");
    }
    return IMsgStoreWrapperImpl::QueryInterface(iid, out);
}

STDMETHODIMP KorvexMsgStore::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                      LPSPropValue *lppPropArray)
{
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::KorvexMsgStore::GetProps", IdText());
    Util::ScopedInterface<IMsgStore> inner(HoldInner());
    if (!inner) {
        return MAPI_E_INVALID_OBJECT;
    }
    if (!lpcValues || !lppPropArray) {
        return E_INVALIDARG;
    }
    if (g_logger.GetLogDetailCmntStoreInfo()) {
        Mapi::DumpStoreInfo(inner.Get(), "Korvex::Store::KorvexMsgStore::GetProps");
    }
    HRESULT hr = ObjectManager::GetMappedProps(this, inner.Get(), lpPropTagArray, ulFlags, lpcValues, lppPropArray);
    if (FAILED(hr)) {
        Mapi::ProcessLastError(inner.Get(), hr, L"Korvex::Store::KorvexMsgStore::GetProps", __LINE__);
        return hr;
    }
    Util::ScopedInterface<IStoreContext> context;
    if (!FindContext(context.Out())) {
        Note(AreaGeneral,
             General)(L"Could not find StoreContext. Maybe delegate store closure removed the StoreContext");
        return hr;
    }
    if (!IsInsideProviderLogon()) {
        context->PostMSProvLogonInit();
    }
    std::wstring profile;
    context->GetProfileName(profile);
    Util::ScopedInterface<IStoreContext> primary;
    if (!g_StoreContextManager.GetPrimaryStoreContext(profile.c_str(), primary.Out()) || !primary.Get()) {
        ErrorLine(L"Korvex::Store::KorvexMsgStore::GetProps", __LINE__)(L"could not get the primary store context");
        return hr;
    }
    if (!lpPropTagArray) {
        HRESULT appended = AppendComputedProps(ulFlags, context.Get(), primary.Get(), lpcValues, lppPropArray);
        return appended == S_OK ? hr : appended;
    }
    HRESULT replaced = ReplaceComputedProps(lpPropTagArray, ulFlags, context.Get(), primary.Get(), *lpcValues, *lppPropArray);
    if (FAILED(replaced)) {
        return replaced;
    }
    if (replaced == MAPI_W_ERRORS_RETURNED) {
        hr = replaced;
    }
    if (hr == MAPI_W_ERRORS_RETURNED) {
        bool anyError = false;
        for (ULONG i = 0; i < *lpcValues; ++i) {
            anyError = anyError || PROP_TYPE((*lppPropArray)[i].ulPropTag) == PT_ERROR;
        }
        if (!anyError) {
            hr = S_OK;
        }
    }
    ::DumpPropValues(Props, *lpcValues, *lppPropArray, false);
    return hr;
}

HRESULT KorvexMsgStore::AppendComputedProps(ULONG flags, IStoreContext *context, IStoreContext *primary, ULONG *count,
                                            LPSPropValue *values)
{
    const SPropTagArray &computed = ComputedStoreTags(flags & MAPI_UNICODE);
    const ULONG total = *count + computed.cValues;
    SPropValue *fresh = nullptr;
    if (FAILED(Mapi::Memory::AllocateBuffer(total * sizeof(SPropValue), reinterpret_cast<void **>(&fresh))) || !fresh) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    std::memset(fresh, 0, total * sizeof(SPropValue));
    for (ULONG i = 0; i < *count; ++i) {
        if (FAILED(PropCopyMore(&fresh[i], &(*values)[i], Mapi::Memory::GetAllocateMore(), fresh))) {
            fresh[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID((*values)[i].ulPropTag));
            fresh[i].Value.err = MAPI_E_NOT_ENOUGH_MEMORY;
        }
    }
    HRESULT result = S_OK;
    for (ULONG i = 0; i < computed.cValues; ++i) {
        SPropValue &value = fresh[*count + i];
        if (!BuildComputedValue(computed.aulPropTag[i], flags, context, primary, fresh, value)) {
            value.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(computed.aulPropTag[i]));
            value.Value.err = MAPI_E_NOT_FOUND;
            result = MAPI_W_ERRORS_RETURNED;
        }
    }
    Mapi::Memory::FreeBuffer(*values);
    *values = fresh;
    *count = total;
    return result;
}

HRESULT KorvexMsgStore::ReplaceComputedProps(LPSPropTagArray tags, ULONG flags, IStoreContext *context,
                                             IStoreContext *primary, ULONG count, LPSPropValue values)
{
    Mapi::NamedProps *names = NamedProps();
    if (!names) {
        ErrorLine(L"Korvex::Store::KorvexMsgStore::GetProps", __LINE__)(L"could not obtain named props...");
        return E_FAIL;
    }
    const ULONG privateTag = NAMED_PROP(Mapi::NamedProps::PR_STORE_TYPE_PRIVATE, PT_BOOLEAN, names);
    HRESULT result = S_OK;
    for (ULONG i = 0; i < count && i < tags->cValues; ++i) {
        SPropValue &value = values[i];
        const ULONG requested = tags->aulPropTag[i];
        const ULONG id = PROP_ID(requested);
        if (IsComputedStoreProp(id)) {
            const ULONG type = PROP_TYPE(value.ulPropTag);
            const ULONG builderFlags = (type == PT_UNICODE || type == PT_BINARY) ? MAPI_UNICODE : flags;
            SPropValue built{};
            if (BuildComputedValue(requested, builderFlags, context, primary, values, built)) {
                value = built;
            } else {
                value.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(value.ulPropTag));
                value.Value.err = MAPI_E_NOT_FOUND;
                result = MAPI_W_ERRORS_RETURNED;
            }
        } else if (id == PROP_ID(PR_OOF_STATE)) {
            value.ulPropTag = PR_OOF_STATE;
            value.Value.b = FALSE;
        } else if (id == PROP_ID(PR_MDB_PROVIDER)) {
            void *bytes = nullptr;
            if (SUCCEEDED(Mapi::Memory::AllocateMore(sizeof(MAPIUID), values, &bytes))) {
                const GUID &provider = context->IsPrimaryStore()    ? kPrimaryStoreProvider
                                       : context->IsEmbeddedStore() ? kEmbeddedStoreProvider
                                                                    : kDelegateStoreProvider;
                std::memcpy(bytes, &provider, sizeof(GUID));
                value.ulPropTag = PR_MDB_PROVIDER;
                value.Value.bin.cb = sizeof(GUID);
                value.Value.bin.lpb = static_cast<LPBYTE>(bytes);
            }
        } else if (id == PROP_ID(privateTag) && m_bPrimary) {
            value.ulPropTag = privateTag;
            value.Value.b = TRUE;
        }
    }
    return result;
}

STDMETHODIMP KorvexMsgStore::GetPropList(ULONG ulFlags, LPSPropTagArray *lppPropTagArray)
{
    Util::ScopedInterface<IMsgStore> inner(HoldInner());
    if (!inner) {
        return MAPI_E_INVALID_OBJECT;
    }
    HRESULT hr = inner->GetPropList(ulFlags, lppPropTagArray);
    if (FAILED(hr) || !lppPropTagArray || !*lppPropTagArray) {
        return hr;
    }
    const SPropTagArray &computed = ComputedStoreTags(ulFlags & MAPI_UNICODE);
    SPropTagArray *old = *lppPropTagArray;
    const ULONG total = old->cValues + computed.cValues;
    SPropTagArray *fresh = nullptr;
    if (FAILED(Mapi::Memory::AllocateBuffer(CbNewSPropTagArray(total), reinterpret_cast<void **>(&fresh))) || !fresh) {
        return hr;
    }
    fresh->cValues = total;
    std::memcpy(fresh->aulPropTag, old->aulPropTag, old->cValues * sizeof(ULONG));
    std::memcpy(fresh->aulPropTag + old->cValues, computed.aulPropTag, computed.cValues * sizeof(ULONG));
    Mapi::Memory::FreeBuffer(old);
    *lppPropTagArray = fresh;
    return hr;
}

void KorvexMsgStore::RunDiagnosticCommand(const wchar_t *command)
{
    int number = -1;
    std::wstring fileName;
    if (!ParseDiagnosticCommand(command, number, fileName)) {
        ErrorLine(L"Korvex::Store::KorvexMsgStore::SetProps", __LINE__)(L"Diagnostic command refused");
        return;
    }
    Util::ScopedInterface<IMsgStore> inner(HoldInner());
    std::unique_ptr<ICustomAction> action(CreateCustomAction(number, inner.Get()));
    if (!action) {
        return;
    }
    std::wstring folder = g_logger.GetLogsDir();
    if (folder.empty() && g_logger.CreateLogsDir()) {
        folder = g_logger.GetLogsDir();
    }
    if (folder.empty()) {
        ErrorLine(L"Korvex::Store::KorvexMsgStore::SetProps", __LINE__)(L"No log folder for the diagnostic dump");
        return;
    }
    action->Execute(folder + fileName);
}

STDMETHODIMP KorvexMsgStore::SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems)
{
    Util::ScopedInterface<IMsgStore> inner(HoldInner());
    if (!inner) {
        return MAPI_E_INVALID_OBJECT;
    }
    for (ULONG i = 0; lpPropArray && i < cValues; ++i) {
        if (lpPropArray[i].ulPropTag == kDiagnosticCommandTag) {
            RunDiagnosticCommand(lpPropArray[i].Value.lpszW);
            lpPropArray[i].ulPropTag = PR_NULL;
        }
    }
    return inner->SetProps(cValues, lpPropArray, lppProblems);
}

STDMETHODIMP KorvexMsgStore::Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask,
                                    LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection)
{
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::KorvexMsgStore::Advise", IdText());
    m_bNeedsIpmTree = false;
    Util::ScopedInterface<IMsgStore> inner(HoldInner());
    if (!inner) {
        return MAPI_E_INVALID_OBJECT;
    }
    return inner->Advise(cbEntryID, lpEntryID, ulEventMask, lpAdviseSink, lpulConnection);
}

STDMETHODIMP KorvexMsgStore::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                       ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::KorvexMsgStore::OpenEntry", IdText());
    ::DumpBinary(L"", Props, kFile, L"Korvex::Store::KorvexMsgStore::OpenEntry", __LINE__, cbEntryID,
                 reinterpret_cast<const BYTE *>(lpEntryID), 1000);
    Note(AreaMAPI, Param)(L"Requested IID: %s", ::IIDString(lpInterface));
    Note(AreaMAPI, Param)(L"ulFlags: 0x%x", static_cast<unsigned>(ulFlags));
    Util::ScopedInterface<IMsgStore> inner(HoldInner());
    if (!inner) {
        return MAPI_E_INVALID_OBJECT;
    }
    if (g_logger.GetLogDetailCmntStoreInfo()) {
        Mapi::DumpStoreInfo(inner.Get(), "Korvex::Store::KorvexMsgStore::OpenEntry");
        Note(AreaMAPI, General)(L"dumping info about the object being opened");
        SBinary entryId = {cbEntryID, reinterpret_cast<LPBYTE>(lpEntryID)};
        Mapi::DumpPropInfoEntryID(entryId, inner.Get(), "Korvex::Store::KorvexMsgStore::OpenEntry");
    }
    {
        Util::ScopedInterface<IStoreContext> context;
        if (FindContext(context.Out())) {
            context->PostMSProvLogonInit();
        } else {
            ErrorLine(L"Korvex::Store::KorvexMsgStore::OpenEntry",
                      __LINE__)(L"could not get store context for our store - skipping PostMSProvLogonInit().");
        }
    }
    HRESULT hr = inner->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
    if (FAILED(hr)) {
        Mapi::ProcessLastError(inner.Get(), hr, L"Korvex::Store::KorvexMsgStore::OpenEntry", __LINE__);
        return hr;
    }
    if (lpulObjType && lppUnk && *lppUnk) {
        ObjectManager::WrapObject(*lpulObjType, static_cast<IMsgStore *>(this), lppUnk);
    }
    return hr;
}

STDMETHODIMP KorvexMsgStore::StoreLogoff(ULONG *lpulFlags)
{
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::KorvexMsgStore::StoreLogoff", IdText());
    if (Util::StackIncludes("mcou|mcouas")) {
        TraceVarArgs(true, true, 0, Warning, kFile, L"Korvex::Store::KorvexMsgStore::StoreLogoff", __LINE__,
                     false)(L"Kaspersky call to StoreLogoff - ignoring.");
        return S_OK;
    }
    Util::ScopedInterface<IMsgStore> inner(HoldInner());
    if (!inner) {
        return MAPI_E_INVALID_OBJECT;
    }
    ReleaseStoreContext();
    UninitMsgStore();
    HRESULT hr = inner->StoreLogoff(lpulFlags);
    // The store is given up: later calls answer MAPI_E_INVALID_OBJECT, and the paired logon opens
    // the store again on its next OpenEntry.
    Util::ScopedInterface<IMsgStore> taken(TakeInner());
    return hr;
}

STDMETHODIMP KorvexMsgStore::GetOutgoingQueue(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    if (!g_logger.IsThreadName(L"MAIN    ")) {
        g_logger.SetThreadName(L"SPLRTHRD", 1, 0, 0, L"");
    }
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::KorvexMsgStore::GetOutgoingQueue", IdText());
    Note(AreaMAPI, Param)(L"ulFlags: %08X", static_cast<unsigned>(ulFlags));
    Util::ScopedInterface<IMsgStore> inner(HoldInner());
    if (!inner) {
        return MAPI_E_INVALID_OBJECT;
    }
    HRESULT hr = inner->GetOutgoingQueue(ulFlags, lppTable);
    if (ulFlags == 1 && hr == MAPI_E_NOT_FOUND) {
        Note(AreaMAPI, General)(L"Failed to get OGQ due to undocumented flags %08X", static_cast<unsigned>(ulFlags));
    }
    return hr;
}

STDMETHODIMP KorvexMsgStore::SetLockState(LPMESSAGE lpMessage, ULONG ulLockState)
{
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::KorvexMsgStore::SetLockState", IdText());
    Util::ScopedInterface<IMsgStore> inner(HoldInner());
    if (!inner) {
        return MAPI_E_INVALID_OBJECT;
    }
    KorvexMessage *message = KorvexMessage::FromObject(lpMessage);
    if (!message) {
        return E_INVALIDARG;
    }
    HRESULT hr = inner->SetLockState(message->InnerMessage(), ulLockState);
    message->Release();
    return hr;
}

STDMETHODIMP KorvexMsgStore::FinishedMsg(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID)
{
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::KorvexMsgStore::FinishedMsg", IdText());
    Util::ScopedInterface<IMsgStore> inner(HoldInner());
    if (!inner) {
        return MAPI_E_INVALID_OBJECT;
    }
    return inner->FinishedMsg(ulFlags, cbEntryID, lpEntryID);
}

SpecialFolderEid KorvexMsgStore::SpecialFolderEidOf(ULONG id, const wchar_t *function, const wchar_t *missingContextText)
{
    if (!PeekInner()) {
        ErrorLine(function, __LINE__)(L" ***** Invalid inner store object");
        return SpecialFolderEid();
    }
    Util::ScopedInterface<IStoreContext> context;
    if (!FindContext(context.Out())) {
        ErrorLine(function, __LINE__)(L"%ls", missingContextText);
        return SpecialFolderEid();
    }
    // A copy: MapiSpecialFolders may reload the entry on another thread.
    return context->GetSpecialFolders().GetSpecialFolderEid(id);
}

SpecialFolderEid KorvexMsgStore::GetUserRootEid()
{
    return SpecialFolderEidOf(MapiSpecialFolders::IpmSubtree, L"Korvex::Store::KorvexMsgStore::GetUserRootEid",
                            L"Failed to find context for store");
}

SpecialFolderEid KorvexMsgStore::GetOutboxEid()
{
    return SpecialFolderEidOf(MapiSpecialFolders::Outbox, L"Korvex::Store::KorvexMsgStore::GetOutboxEid",
                            L"Failed to find context for store");
}

SpecialFolderEid KorvexMsgStore::GetInboxEid()
{
    return SpecialFolderEidOf(MapiSpecialFolders::Inbox, L"Korvex::Store::KorvexMsgStore::GetInboxEid",
                            L" ***** Failed to find context for store");
}

HRESULT KorvexMsgStore::GetEntryId(LONG serverId, ULONG *cb, LPBYTE *entryId)
{
    if (!cb || !entryId || !PeekInner()) {
        return E_FAIL;
    }
    Util::ScopedInterface<IStoreContext> context;
    if (!FindContext(context.Out())) {
        ErrorLine(L"Korvex::Store::KorvexMsgStore::GetEntryId", __LINE__)(L"Failed to find context for store");
        return E_FAIL;
    }
    Mapi::IdMapper *mapper = context->GetIdMapper();
    if (!mapper) {
        return E_FAIL;
    }
    if (!mapper->Contains(serverId)) {
        return MAPI_E_NOT_FOUND;
    }
    return mapper->Get(serverId, cb, entryId) ? S_OK : MAPI_E_NOT_FOUND;
}

}  // namespace Korvex::Store
