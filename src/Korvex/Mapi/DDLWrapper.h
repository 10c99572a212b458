// The client's MAPI library's wrapping functions, bound by name from the library the client has
// already loaded into the process (it is never loaded here). Without the library or its functions
// wrapping passes the object through, unwrapping answers MAPI_E_NO_SUPPORT and no object counts
// as wrapped.
//   DDLWrapper::get_ddlWrapper();
//   IMAPIFolder *wrapped = nullptr;
//   if (SUCCEEDED(DDLWrapper::CreateNewWrappedFolder(folder, &wrapped))) ...
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxExports.h"

namespace Korvex::Mapi {

class KVXRPC_API DDLWrapper {
public:
    using CreateWrappedFn = HRESULT(WINAPI *)(void *object, ULONG, ULONG, GUID *const iid, ULONG *, int,
                                              void **result);
    using IsWrappedFn = long(WINAPI *)(IUnknown *object);
    using UnwrapFn = HRESULT(WINAPI *)(IUnknown *object, IUnknown **result);

    DDLWrapper();

    // Binds the three functions unless all three are bound already; a call after a failed
    // binding tries again.
    static void Initialize();
    // The one instance; the first call binds.
    static DDLWrapper &get_ddlWrapper();
    static int IsSupported();

    // The wrapped object with one reference in *result; without wrapping the object itself with
    // a reference added (S_OK). E_INVALIDARG for a null object or result pointer.
    static HRESULT CreateNewWrappedObject(IUnknown *object, GUID *iid, IUnknown **result);
    static HRESULT CreateNewWrappedMessage(IMessage *message, IMessage **result);
    static HRESULT CreateNewWrappedFolder(IMAPIFolder *folder, IMAPIFolder **result);
    // The object inside a wrapper with one reference in *result.
    static HRESULT UnwrapObject(IUnknown *object, IUnknown **result);
    static bool IsWrappedObject(IUnknown *object);

    static int m_bIsWrappingSupported;
    static CreateWrappedFn m_lpHrCreateNewWrappedObject;
    static IsWrappedFn m_lpFDDLIsDDLWrappedObj;
    static UnwrapFn m_lpDDLUnwrapObject;
};

}  // namespace Korvex::Mapi
