#include "Provider/ComponentUpdate.h"

#include <windows.h>

#include "Logging/KorvexLogging.h"

namespace Korvex::Store {

namespace {

const wchar_t kSource[] = L"src\\Sp\\Provider\\ComponentUpdate.cpp";
const wchar_t kFunction[] = L"ComponentUpdate::UpdateCDOCreateProfile";
const wchar_t kAgentsKey[] = L"SOFTWARE\\Research In Motion\\BlackBerry Enterprise Server\\Agents";

TraceVarArgs ErrorLine(int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, kFunction, line, false);
}

}  // namespace

ComponentUpdate &ComponentUpdate::Instance()
{
    static ComponentUpdate instance;
    return instance;
}

void ComponentUpdate::UpdateCDOCreateProfile()
{
    if (m_bDone.exchange(true)) {
        return;
    }
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAgentsKey, 0, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &key);
    if (status != ERROR_SUCCESS) {
        ErrorLine(__LINE__)(L"%hs. Failed to open SOFTWARE\\Research In Motion\\BlackBerry Enterprise Server\\Agents "
                            L"registry key with write access: %x",
                            "ComponentUpdate::UpdateCDOCreateProfile", static_cast<unsigned>(status));
        return;
    }
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    const bool zero = RegQueryValueExW(key, L"CreateCDOProfile", nullptr, &type, reinterpret_cast<BYTE *>(&value),
                                       &size) == ERROR_SUCCESS &&
                      type == REG_DWORD && size == sizeof(value) && value == 0;
    if (!zero) {
        const DWORD off = 0;
        status = RegSetValueExW(key, L"CreateCDOProfile", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&off), sizeof(off));
        if (status != ERROR_SUCCESS) {
            ErrorLine(__LINE__)(L"%hs. Failed to set DWORD value CreateCDOProfile, error = %d",
                                "ComponentUpdate::UpdateCDOCreateProfile", static_cast<int>(status));
        }
    }
    RegCloseKey(key);
}

}  // namespace Korvex::Store
