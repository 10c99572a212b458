// The module's registration: its type library (a resource of the module) and the interface ids of
// the model's objects and event sources for dispatch marshalling (ProxyStubClsid32 PSDispatch),
// in the classes root where COM looks them up.
#pragma once

#include <windows.h>

namespace KvxClient {

HRESULT RegisterTypeLibrary();
HRESULT UnregisterTypeLibrary();

}  // namespace KvxClient
