#include "ServerRegistration.h"

#include "KvxConverterSession.h"

#include <olectl.h>

namespace KvxConvSess {

namespace {

HRESULT SetText(HKEY key, const wchar_t *name, const std::wstring &value)
{
    const LONG rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

HRESULT CreateKey(const std::wstring &path, HKEY *key)
{
    const LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_SET_VALUE, nullptr, key, nullptr);
    return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

}  // namespace

std::wstring ServerRegistration::ClassKey()
{
    wchar_t guid[40] = {};
    StringFromGUID2(CLSID_IConverterSession, guid, 40);
    return std::wstring(L"CLSID\\") + guid;
}

HRESULT ServerRegistration::Register(const std::wstring &modulePath)
{
    HKEY key = nullptr;
    HRESULT hr = CreateKey(ClassKey(), &key);
    if (FAILED(hr)) {
        return SELFREG_E_CLASS;
    }
    hr = SetText(key, nullptr, L"MIME converter session");
    RegCloseKey(key);
    if (SUCCEEDED(hr)) {
        hr = CreateKey(ClassKey() + L"\\InprocServer32", &key);
    }
    if (SUCCEEDED(hr)) {
        hr = SetText(key, nullptr, modulePath);
        if (SUCCEEDED(hr)) {
            hr = SetText(key, L"ThreadingModel", L"Both");
        }
        RegCloseKey(key);
    }
    return SUCCEEDED(hr) ? S_OK : SELFREG_E_CLASS;
}

HRESULT ServerRegistration::Unregister()
{
    const LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

}  // namespace KvxConvSess
