// OpenIMsgSession / CloseIMsgSession / OpenIMsgOnIStg.
#include <windows.h>
#include <mapix.h>
#include <imessage.h>

#include "CMsgOnStg.h"

#include <new>

// A session only groups the messages a caller opens; it holds the caller's allocator.
struct _MSGSESS {
    LPMALLOC malloc = nullptr;
};

STDAPI_(SCODE) OpenIMsgSession(LPMALLOC lpMalloc, ULONG ulFlags, LPMSGSESS *lppMsgSess)
{
    if (!lppMsgSess) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMsgSess = nullptr;
    if (ulFlags & ~MAPI_UNICODE) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    auto *session = new (std::nothrow) _MSGSESS;
    if (!session) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    session->malloc = lpMalloc;
    if (lpMalloc) {
        lpMalloc->AddRef();
    }
    *lppMsgSess = session;
    return S_OK;
}

STDAPI_(void) CloseIMsgSession(LPMSGSESS lpMsgSess)
{
    if (!lpMsgSess) {
        return;
    }
    if (lpMsgSess->malloc) {
        lpMsgSess->malloc->Release();
    }
    delete lpMsgSess;
}

STDAPI_(SCODE) OpenIMsgOnIStg(LPMSGSESS, LPALLOCATEBUFFER lpAllocateBuffer, LPALLOCATEMORE lpAllocateMore,
                              LPFREEBUFFER lpFreeBuffer, LPMALLOC, LPVOID, LPSTORAGE lpStg,
                              MSGCALLRELEASE *lpfMsgCallRelease, ULONG ulCallerData, ULONG ulFlags,
                              LPMESSAGE *lppMsg)
{
    if (!lppMsg) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMsg = nullptr;
    if (!lpAllocateBuffer || !lpAllocateMore || !lpFreeBuffer || !lpStg) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (ulFlags & ~(IMSG_NO_ISTG_COMMIT | MAPI_UNICODE)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    auto *message = new (std::nothrow)
        KvxMapi::CMsgOnStg({lpAllocateBuffer, lpAllocateMore, lpFreeBuffer}, lpStg, lpfMsgCallRelease, ulCallerData, ulFlags);
    if (!message) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    HRESULT hr = message->Load();
    if (FAILED(hr)) {
        message->Release();
        return hr;
    }
    *lppMsg = message;
    return S_OK;
}
