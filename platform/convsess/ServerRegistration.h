// The registry entries of the in-process server: each class id with its InprocServer32 key.
#pragma once

#include <windows.h>

#include <string>

namespace KvxConvSess {

class ServerRegistration {
public:
    // Writes HKEY_CLASSES_ROOT\CLSID\{class id} of each class for the module at path.
    static HRESULT Register(const std::wstring &modulePath);
    static HRESULT Unregister();
    static std::wstring ClassKey(REFCLSID clsid);
};

}  // namespace KvxConvSess
