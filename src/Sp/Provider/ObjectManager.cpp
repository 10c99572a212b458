#include "Provider/ObjectManager.h"

#include <mapicode.h>

#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "Com/COpenWrappers.h"
#include "Context/StoreContextManager.h"
#include "Diagnostics/MapiDump.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ProfileParams.h"
#include "Objects/KorvexMAPIFolder.h"
#include "Objects/KorvexMessage.h"
#include "Provider/ColumnMapper.h"
#include "Provider/KorvexMSLogon.h"
#include "Provider/KorvexMailUser.h"
#include "Provider/KorvexMsgStore.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Store::ObjectManager {

namespace {

using namespace Util::LogBits;

const wchar_t kSource[] = L"src\\Sp\\Provider\\ObjectManager.cpp";

// The identity saved per profile: each text is set by the first save that finds it unset.
struct SavedIdentity {
    wchar_t *displayName = nullptr;
    wchar_t *emailAddress = nullptr;
};

Util::CriticalSection &IdentityLock()
{
    static Util::CriticalSection lock;
    return lock;
}
// Texts are never freed, so pointers handed out stay valid for the process.
std::map<std::wstring, SavedIdentity> &Identities()
{
    static std::map<std::wstring, SavedIdentity> identities;
    return identities;
}

std::wstring ProfileKey(const wchar_t *profileName)
{
    if (!profileName || !*profileName) {
        profileName = Rpc::UserSession::GetGlobalProfileName();
    }
    return profileName ? std::wstring(profileName) : std::wstring();
}

// Whether the store's context says primary. A KorvexMsgStore is looked up by its own key; any
// other store through its PR_STORE_ENTRYID.
bool IsPrimaryStore(IMAPIProp *store, KorvexMsgStore *own)
{
    if (!store) {
        return false;
    }
    IStoreContext *context = nullptr;
    bool found = own ? g_StoreContextManager.GetContextForStore(own->ContextKey(), &context, 0)
                     : g_StoreContextManager.GetContextForStore(store, &context, 0);
    if (!found || !context) {
        return false;
    }
    const bool primary = context->IsPrimaryStore() != FALSE;
    context->Release();
    return primary;
}

}  // namespace

HRESULT WrapObject(ULONG objectType, IMAPIProp *store, IUnknown **object)
{
    CLogBlock block(AreaGeneral, FnInternal, L"ObjectManager::WrapObject", L"");
    ::DumpObjectType(objectType);
    if (!object || !*object) {
        return E_INVALIDARG;
    }
    KorvexMsgStore *own = KorvexMsgStore::FromObject(store);
    const bool primary = IsPrimaryStore(store, own);
    HRESULT hr = S_OK;
    switch (objectType) {
        case MAPI_STORE:
            TraceVarArgs(true, true, 0, Error, kSource, L"ObjectManager::WrapObject", __LINE__,
                         false)(L"Wrapping of store objects not handled. Should not be possible to get here.");
            break;
        case MAPI_FOLDER: {
            auto *inner = static_cast<IMAPIFolder *>(static_cast<IUnknown *>(*object));
            KorvexMAPIFolder *folder =
                primary ? new KorvexMAPIFolder(inner, own) : new KorvexMAPIDelegateFolder(inner, own);
            void *unknown = nullptr;
            folder->QueryInterface(IID_IUnknown, &unknown);
            *object = static_cast<IUnknown *>(unknown);
            hr = folder->Initialize();
            break;
        }
        case MAPI_MESSAGE: {
            auto *inner = static_cast<IMessage *>(static_cast<IUnknown *>(*object));
            KorvexMessage *message = primary ? new KorvexMessage(inner, own) : new KorvexDelegateMessage(inner, own);
            *object = static_cast<IMessage *>(message);
            hr = message->Initialize();
            message->AddRef();
            break;
        }
        case MAPI_MAILUSER: {
            auto *user = new KorvexMailUser(static_cast<IMailUser *>(static_cast<IUnknown *>(*object)));
            hr = user->Initialize();
            user->AddRef();
            *object = static_cast<IMailUser *>(user);
            break;
        }
        default:
            // Attachments, tables and other address-book objects pass as they came, with the
            // caller's one reference.
            break;
    }
    if (own) {
        own->Release();
    }
    return hr;
}

HRESULT WrapStoreObject(IMsgStore *innerStore, IMsgStore *underlyingStore, HANDLE storeLogonEvent, IUnknown **out,
                        KorvexMSProvider *provider, bool spooler)
{
    CLogBlock block(AreaGeneral, FnInternal, L"ObjectManager::WrapStoreObject", L"");
    if (!innerStore || !out) {
        return E_INVALIDARG;
    }
    auto *store = new KorvexMsgStore(innerStore, storeLogonEvent, provider, spooler);
    // Held across the initialisation, so that a reference taken and dropped inside it cannot end it.
    store->AddRef();
    HRESULT hr = store->InitMsgStore(underlyingStore);
    if (FAILED(hr)) {
        delete store;
        *out = nullptr;
        return hr;
    }
    *out = static_cast<IMsgStore *>(store);
    Util::LogRefCount(L"After AddRef OUTER STORE", *out);
    return hr;
}

HRESULT WrapLogonObject(IMSLogon *innerLogon, IMAPISupport *, KorvexMsgStore *store, KorvexMSLogon **out,
                        KorvexMSProvider *provider, bool spooler)
{
    if (!out) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (!innerLogon) {
        return E_INVALIDARG;
    }
    auto *logon = new (std::nothrow) KorvexMSLogon(innerLogon, store, provider, spooler);
    if (!logon) {
        return E_OUTOFMEMORY;
    }
    logon->AddRef();
    *out = logon;
    return S_OK;
}

HRESULT GetMappedProps(KorvexMsgStore *store, IMAPIProp *inner, LPSPropTagArray tags, ULONG flags, ULONG *count,
                       LPSPropValue *values)
{
    if (!inner || !count || !values) {
        return E_INVALIDARG;
    }
    *count = 0;
    *values = nullptr;
    Util::ScopedBuffer<SPropTagArray> copy;
    if (tags) {
        SPropTagArray *fresh = nullptr;
        if (FAILED(
                Mapi::Memory::AllocateBuffer(CbNewSPropTagArray(tags->cValues), reinterpret_cast<void **>(&fresh))) ||
            !fresh) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        fresh->cValues = tags->cValues;
        std::memcpy(fresh->aulPropTag, tags->aulPropTag, tags->cValues * sizeof(ULONG));
        copy.Attach(fresh);
    }
    Mapi::NamedProps *names = store ? store->NamedProps() : Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(inner);
    ColumnMapper mapper;
    mapper.InitColumnMapper(names);
    ColumnMapper::MappingList *list = nullptr;
    if (copy) {
        mapper.MapColumns(copy.Get(), &list);
    }
    std::unique_ptr<ColumnMapper::MappingList> heldList(list);
    HRESULT hr = inner->GetProps(copy.Get(), flags, count, values);
    if (heldList && SUCCEEDED(hr)) {
        mapper.UnmapProps(copy.Get(), *count, *values, heldList.get());
    }
    return hr;
}

void SaveIdentity(const Mapi::ProfileParams &params)
{
    CLogBlock block(AreaGeneral, FnInternal, L"ObjectManager::SaveIdentity", L"");
    Util::AutoCriticalSection guard(IdentityLock());
    SavedIdentity &saved = Identities()[ProfileKey(params.wsProfileName.c_str())];
    if (!saved.displayName && !params.wsDisplayName.empty()) {
        Mapi::Memory::CopyString(saved.displayName, params.wsDisplayName.c_str());
    }
    if (!saved.emailAddress && !params.wsFullEmailAddress.empty()) {
        Mapi::Memory::CopyString(saved.emailAddress, params.wsFullEmailAddress.c_str());
    }
}

const wchar_t *SavedDisplayName(const wchar_t *profileName)
{
    Util::AutoCriticalSection guard(IdentityLock());
    auto found = Identities().find(ProfileKey(profileName));
    return found == Identities().end() ? nullptr : found->second.displayName;
}

const wchar_t *SavedEmailAddress(const wchar_t *profileName)
{
    Util::AutoCriticalSection guard(IdentityLock());
    auto found = Identities().find(ProfileKey(profileName));
    return found == Identities().end() ? nullptr : found->second.emailAddress;
}

}  // namespace Korvex::Store::ObjectManager
