// The in-process server's exports.
#include "CClassFactory.h"
#include "KvxCalendarConverter.h"
#include "KvxConverterSession.h"
#include "ModuleLocks.h"
#include "ServerRegistration.h"

#include "common/ComPtr.h"

#include <olectl.h>

#include <new>
#include <vector>

namespace {

HINSTANCE g_module = nullptr;

std::wstring ModulePath()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(g_module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return std::wstring();
        }
        if (n < path.size()) {
            return std::wstring(path.data(), n);
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (rclsid != CLSID_IConverterSession && rclsid != CLSID_CalendarConverter) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    KvxPlatform::ComPtr<KvxConvSess::CClassFactory> factory(new (std::nothrow) KvxConvSess::CClassFactory(rclsid));
    if (!factory) {
        return E_OUTOFMEMORY;
    }
    return factory->QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow()
{
    return KvxConvSess::ModuleLocks::Count() == 0 ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer()
{
    const std::wstring path = ModulePath();
    return path.empty() ? SELFREG_E_CLASS : KvxConvSess::ServerRegistration::Register(path);
}

STDAPI DllUnregisterServer()
{
    return KvxConvSess::ServerRegistration::Unregister();
}
