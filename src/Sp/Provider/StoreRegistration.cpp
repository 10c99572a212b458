#include "Provider/StoreRegistration.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "Holders/RegKey.h"
#include "Logging/KorvexLogging.h"
#include "Mapi/ClientSwitches.h"

namespace Korvex::Store {

namespace {

const wchar_t kSource[] = L"src\\Sp\\Provider\\StoreRegistration.cpp";
constexpr REGSAM kAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;

TraceVarArgs Error(int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, L"DllRegisterServer", line, false);
}

std::wstring VersionKey(const wchar_t *format, const wchar_t *version)
{
    wchar_t path[256] = {};
    _snwprintf(path, std::size(path) - 1, format, version);
    return path;
}

// Creates the key and sets its "KVMS" text; the Win32 error.
LONG WriteText(const std::wstring &path, const wchar_t *text)
{
    Util::RegKey key(HKEY_LOCAL_MACHINE);
    LONG error = key.Create(path.c_str(), kAccess);
    if (error == ERROR_SUCCESS) {
        error = key.SetValue(StoreRegistration::kValueName, Util::RegValue(text));
    }
    return error;
}

}  // namespace

HRESULT StoreRegistration::Register()
{
    const wchar_t *sharedText = Mapi::IsBESKVX() ? kSharedCalendarBES : kSharedCalendar;
    for (const wchar_t *version : kOfficeVersions) {
        const std::wstring shared = VersionKey(kSharedCalendarKey, version);
        if (LONG error = WriteText(shared, sharedText)) {
            Error(__LINE__)(L"Failed to set Korvex Shared calendar GUID under %ls. Error 0x%x", shared.c_str(),
                            static_cast<unsigned>(error));
            return E_FAIL;
        }
        const std::wstring freeBusy = VersionKey(kFreeBusyKey, version);
        if (LONG error = WriteText(freeBusy, kFreeBusy)) {
            Error(__LINE__)(L"Failed to set Korvex Free busy GUID under %ls. Error 0x%x", freeBusy.c_str(),
                            static_cast<unsigned>(error));
            return E_FAIL;
        }
    }
    Util::RegKey search(HKEY_LOCAL_MACHINE);
    if (search.Open(kSearchPreferencesKey, kAccess) == ERROR_SUCCESS) {
        for (const wchar_t *name : kSearchValues) {
            Util::RegValue existing;
            const LONG error = search.QueryValue(name, existing);
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                Util::RegValue one;
                one.SetType(REG_DWORD);
                one.Data().assign(sizeof(DWORD), 0);
                one.Data()[0] = 1;
                search.SetValue(name, one);
            }
        }
    }
    return S_OK;
}

HRESULT StoreRegistration::Unregister()
{
    for (const wchar_t *version : kOfficeVersions) {
        for (const wchar_t *format : {kSharedCalendarKey, kFreeBusyKey}) {
            Util::RegKey key(HKEY_LOCAL_MACHINE);
            if (key.Open(VersionKey(format, version).c_str(), KEY_SET_VALUE) == ERROR_SUCCESS) {
                RegDeleteValueW(key.Handle(), kValueName);
            }
        }
    }
    // Only the search values as registration writes them: a preference someone else set stays.
    Util::RegKey search(HKEY_LOCAL_MACHINE);
    if (search.Open(kSearchPreferencesKey, KEY_READ | KEY_SET_VALUE) == ERROR_SUCCESS) {
        for (const wchar_t *name : kSearchValues) {
            Util::RegValue value;
            if (search.QueryValue(name, value) == ERROR_SUCCESS && value.GetType() == REG_DWORD &&
                value.Data().size() == sizeof(DWORD) && value.GetDword() == 1) {
                RegDeleteValueW(search.Handle(), name);
            }
        }
    }
    return S_OK;
}

}  // namespace Korvex::Store
