// The account manager's in-process server: its class object, DllCanUnloadNow, and its registration
// for the current user (HKCU\Software\Classes\CLSID\{class id}\InprocServer32).
#include <windows.h>
#include <olectl.h>

#include <string>

#include "AccountObjects.h"
#include "KvxAccountMgr.h"
#include "common/HResultError.h"

using namespace KvxOlmapi;

namespace {

class CAccountManagerFactory final : public KvxPlatform::ComObject<CAccountManagerFactory, IClassFactory> {
public:
    static constexpr HRESULT kNullOutPointer = E_POINTER;
    static bool Answers(REFIID riid) { return riid == IID_IClassFactory; }

    CAccountManagerFactory() { ModuleUsers::Add(); }

    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        return HResultError::Guard([&] {
            auto *manager = new CAccountManager();
            HRESULT hr = manager->QueryInterface(riid, object);
            manager->Release();
            return hr;
        });
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        if (lock) {
            ModuleUsers::Add();
        } else {
            ModuleUsers::Remove();
        }
        return S_OK;
    }

private:
    ~CAccountManagerFactory() override { ModuleUsers::Remove(); }
};

// Below the classes root.
std::wstring ClassPath()
{
    wchar_t guid[40] = {};
    StringFromGUID2(CLSID_OlkAccountManager, guid, 40);
    return std::wstring(L"CLSID\\") + guid;
}

// Below HKEY_CURRENT_USER.
std::wstring ClassKey() { return L"Software\\Classes\\" + ClassPath(); }

std::wstring ModulePath()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ClassKey), &self)) {
        return {};
    }
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(path, length);
}

LSTATUS SetText(HKEY root, const std::wstring &key, const wchar_t *name, const std::wstring &value)
{
    return RegSetKeyValueW(root, key.c_str(), name, REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

bool Register(HKEY root, const std::wstring &key, const std::wstring &path)
{
    return SetText(root, key, nullptr, L"Account manager") == ERROR_SUCCESS &&
           SetText(root, key + L"\\InprocServer32", nullptr, path) == ERROR_SUCCESS &&
           SetText(root, key + L"\\InprocServer32", L"ThreadingModel", L"Both") == ERROR_SUCCESS;
}

// The server the classes root names for the class (empty: none).
std::wstring RootServer()
{
    wchar_t text[MAX_PATH + 1] = {};
    DWORD size = sizeof(text) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, (ClassPath() + L"\\InprocServer32").c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                     text, &size) != ERROR_SUCCESS) {
        return {};
    }
    return text;
}

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (rclsid != CLSID_OlkAccountManager) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return HResultError::Guard([&] {
        auto *factory = new CAccountManagerFactory();
        HRESULT hr = factory->QueryInterface(riid, ppv);
        factory->Release();
        return hr;
    });
}

STDAPI DllCanUnloadNow() { return ModuleUsers::Count() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer()
{
    const std::wstring path = ModulePath();
    if (path.empty()) {
        return SELFREG_E_CLASS;
    }
    if (!Register(HKEY_CURRENT_USER, ClassKey(), path)) {
        return SELFREG_E_CLASS;
    }
    // Where the classes root does not show the per-user classes (Wine), COM finds the class only
    // in the classes root itself.
    if (_wcsicmp(RootServer().c_str(), path.c_str()) != 0 && !Register(HKEY_CLASSES_ROOT, ClassPath(), path)) {
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

STDAPI DllUnregisterServer()
{
    const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, ClassKey().c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return SELFREG_E_CLASS;
    }
    RegDeleteKeyW(HKEY_CURRENT_USER, ClassKey().c_str());
    // A copy in the classes root goes too when it names this module.
    if (_wcsicmp(RootServer().c_str(), ModulePath().c_str()) == 0) {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassPath().c_str());
        RegDeleteKeyW(HKEY_CLASSES_ROOT, ClassPath().c_str());
    }
    return S_OK;
}

// Test switch: how many times the process's account managers were initialised with those flags.
STDAPI_(ULONG) KvxTestAccountManagerInits(DWORD dwFlags) { return InitRecord::Count(dwFlags); }
