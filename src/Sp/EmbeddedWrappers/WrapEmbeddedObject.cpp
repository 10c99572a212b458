#include "EmbeddedWrappers/WrapEmbeddedObject.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapiutil.h>

#include <cstring>
#include <new>

#include "EmbeddedWrappers/IAttachEmbeddedWrapperImpl.h"
#include "EmbeddedWrappers/IMAPIFolderEmbeddedWrapperImpl.h"
#include "EmbeddedWrappers/IMessageEmbeddedWrapperImpl.h"
#include "EmbeddedWrappers/IMsgStoreEmbeddedWrapperImpl.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/CMAPIUID.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"

namespace Korvex::Store::Wrappers {

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\EmbeddedWrappers\\WrapEmbeddedObject.cpp";

// Creates the wrapper over the interface pointer (the wrapper takes its reference) and runs its
// Initialize; the wrapper, with one reference, or null with the failure.
template <class Wrapper, class Interface, class... Args>
HRESULT Make(Interface *inner, IUnknown **out, Args &&...args)
{
    auto *wrapper = new (std::nothrow) Wrapper(inner, std::forward<Args>(args)...);
    if (!wrapper) {
        inner->Release();
        return E_OUTOFMEMORY;
    }
    wrapper->AddRef();
    HRESULT hr = wrapper->Initialize();
    if (FAILED(hr)) {
        wrapper->Release();
        return hr;
    }
    *out = static_cast<Interface *>(wrapper);
    return S_OK;
}

}  // namespace

HRESULT StampEmbeddedKey(IMAPIProp *object, const MAPIUID &embeddedKey)
{
    Mapi::CMAPIUID signature(embeddedKey);
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromSignature(signature);
    if (!names) {
        TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, L"Korvex::Store::Wrappers::StampEmbeddedKey", __LINE__,
                     false)(L"Could not init named props");
        return E_FAIL;
    }
    SPropValue value{};
    value.ulPropTag = NAMED_PROP(Mapi::NamedProps::PR_KORVEX_PROP_8661, PT_BINARY, names);
    value.Value.bin.cb = sizeof(MAPIUID);
    value.Value.bin.lpb = reinterpret_cast<BYTE *>(const_cast<MAPIUID *>(&embeddedKey));
    return HrSetOneProp(object, &value);
}

HRESULT WrapEmbeddedObject(LONG kind, const EmbeddedIdentity &identity, IUnknown **object)
{
    if (!object || !*object) {
        return MAPI_E_INVALID_PARAMETER;
    }
    const IID *iid = nullptr;
    switch (kind) {
    case EmbeddedColumnMapper::KindAttachment:
        iid = &IID_IAttachment;
        break;
    case EmbeddedColumnMapper::KindMessage:
        iid = &IID_IMessage;
        break;
    case EmbeddedColumnMapper::KindStore:
        iid = &IID_IMsgStore;
        break;
    case EmbeddedColumnMapper::KindFolder:
    case EmbeddedColumnMapper::KindRootFolder:
        iid = &IID_IMAPIFolder;
        break;
    default:
        return S_OK;
    }
    void *inner = nullptr;
    HRESULT hr = (*object)->QueryInterface(*iid, &inner);
    (*object)->Release();
    *object = nullptr;
    if (FAILED(hr) || !inner) {
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    switch (kind) {
    case EmbeddedColumnMapper::KindAttachment:
        return Make<IAttachEmbeddedWrapperImpl>(static_cast<IAttach *>(inner), object, identity);
    case EmbeddedColumnMapper::KindMessage:
        return Make<IMessageEmbeddedWrapperImpl>(static_cast<IMessage *>(inner), object, identity);
    case EmbeddedColumnMapper::KindStore:
        return Make<IMsgStoreEmbeddedWrapperImpl>(static_cast<IMsgStore *>(inner), object, identity.params,
                                                  identity.storeEntryId, identity.embeddedKey);
    default:
        return Make<IMAPIFolderEmbeddedWrapperImpl>(static_cast<IMAPIFolder *>(inner), object,
                                                    kind == EmbeddedColumnMapper::KindRootFolder ? TRUE : FALSE,
                                                    identity);
    }
}

HRESULT WrapEmbeddedObject(LONG kind, ULONG rootNodeId, ULONG supportMask, const Mapi::ProfileParams &params,
                           const BYTE (&storeEntryId)[EmbeddedColumnMapper::kStoreEntryIdSize],
                           const MAPIUID &embeddedKey, const MAPIUID &parentKey, IUnknown **object)
{
    EmbeddedIdentity identity;
    identity.rootNodeId = rootNodeId;
    identity.supportMask = supportMask;
    identity.params = params;
    std::memcpy(identity.storeEntryId, storeEntryId, sizeof storeEntryId);
    identity.embeddedKey = embeddedKey;
    identity.parentKey = parentKey;
    return WrapEmbeddedObject(kind, identity, object);
}

}  // namespace Korvex::Store::Wrappers
