// The wrapping entry points of the client's MAPI library.
#include <windows.h>
#include <mapicode.h>
#include <mapiguid.h>

#include "DdlWrappers.h"
#include "KvxMapiWrapping.h"
#include "ModulePin.h"
#include "common/ComPtr.h"
#include "common/HResultError.h"

using namespace KvxOlmapi;

namespace {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;

// A wrapper of the object's interface T, or E_NOINTERFACE when the object does not answer it.
template <class Wrapper, class T>
HRESULT Wrap(void *object, REFIID iid, void **wrapped)
{
    ComPtr<T> typed;
    if (FAILED(static_cast<IUnknown *>(object)->QueryInterface(iid, reinterpret_cast<void **>(typed.Put()))) ||
        !typed) {
        return E_NOINTERFACE;
    }
    PinModule();
    T *wrapper = new Wrapper(typed.Get());
    typed.Detach();  // the wrapper holds it now
    *wrapped = wrapper;
    return S_OK;
}

bool WrapFails()
{
    DWORD value = 0, type = 0, cb = sizeof(value);
    return RegGetValueW(HKEY_CURRENT_USER, KVX_OLMAPI_SWITCH_KEY, KVX_OLMAPI_WRAP_FAILS, RRF_RT_REG_DWORD, &type,
                        &value, &cb) == ERROR_SUCCESS &&
           value != 0;
}

}  // namespace

STDAPI HrCreateNewWrappedObject(void *pvUnwrapped, ULONG, ULONG, GUID *const pIID, ULONG *, BOOL, void **ppWrapped)
{
    if (ppWrapped) {
        *ppWrapped = nullptr;
    }
    if (!pvUnwrapped || !pIID || !ppWrapped) {
        return E_INVALIDARG;
    }
    if (WrapFails()) {
        return MAPI_E_NO_SUPPORT;
    }
    return HResultError::Guard([&]() -> HRESULT {
        if (*pIID == IID_IMAPIFolder) {
            return Wrap<WrappedFolder, IMAPIFolder>(pvUnwrapped, IID_IMAPIFolder, ppWrapped);
        }
        if (*pIID == IID_IMessage) {
            return Wrap<WrappedMessage, IMessage>(pvUnwrapped, IID_IMessage, ppWrapped);
        }
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    });
}

STDAPI_(BOOL) FDDLIsDDLWrappedObj(IUnknown *pUnk)
{
    if (!pUnk) {
        return FALSE;
    }
    ComPtr<IKvxDdlWrapped> wrapper;
    return SUCCEEDED(pUnk->QueryInterface(IID_IKvxDdlWrapped, reinterpret_cast<void **>(wrapper.Put()))) && wrapper;
}

STDAPI UnwrapObjectAll(IUnknown *pUnk, IUnknown **ppUnwrapped)
{
    if (ppUnwrapped) {
        *ppUnwrapped = nullptr;
    }
    if (!pUnk || !ppUnwrapped) {
        return E_INVALIDARG;
    }
    ComPtr<IKvxDdlWrapped> wrapper;
    if (FAILED(pUnk->QueryInterface(IID_IKvxDdlWrapped, reinterpret_cast<void **>(wrapper.Put()))) || !wrapper) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return wrapper->GetWrapped(ppUnwrapped);
}
