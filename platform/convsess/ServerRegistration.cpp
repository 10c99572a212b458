#include "ServerRegistration.h"

#include "KvxCalendarConverter.h"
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

struct ServerClass {
    const CLSID *clsid;
    const wchar_t *name;
};

const ServerClass kClasses[] = {{&CLSID_IConverterSession, L"MIME converter session"},
                                {&CLSID_CalendarConverter, L"Calendar converter"}};

}  // namespace

std::wstring ServerRegistration::ClassKey(REFCLSID clsid)
{
    wchar_t guid[40] = {};
    StringFromGUID2(clsid, guid, 40);
    return std::wstring(L"CLSID\\") + guid;
}

HRESULT ServerRegistration::Register(const std::wstring &modulePath)
{
    for (const ServerClass &c : kClasses) {
        const std::wstring classKey = ClassKey(*c.clsid);
        HKEY key = nullptr;
        HRESULT hr = CreateKey(classKey, &key);
        if (FAILED(hr)) {
            return SELFREG_E_CLASS;
        }
        hr = SetText(key, nullptr, c.name);
        RegCloseKey(key);
        if (SUCCEEDED(hr)) {
            hr = CreateKey(classKey + L"\\InprocServer32", &key);
        }
        if (SUCCEEDED(hr)) {
            hr = SetText(key, nullptr, modulePath);
            if (SUCCEEDED(hr)) {
                hr = SetText(key, L"ThreadingModel", L"Both");
            }
            RegCloseKey(key);
        }
        if (FAILED(hr)) {
            return SELFREG_E_CLASS;
        }
    }
    return S_OK;
}

HRESULT ServerRegistration::Unregister()
{
    HRESULT result = S_OK;
    for (const ServerClass &c : kClasses) {
        const LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(*c.clsid).c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
            result = SELFREG_E_CLASS;
        }
    }
    return result;
}

}  // namespace KvxConvSess
