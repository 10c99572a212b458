#include "OutlookEnvironment.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>

#include "RegUtil.h"

namespace Korvex::Util {

void GetOutlookVersion(unsigned char &major, unsigned char &minor)
{
    major = 11;
    minor = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Outlook.Application\\CurVer", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    wchar_t text[RegLimits::cchMaxText + 1] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof(text) - sizeof(wchar_t);  // keeps a terminator in every case
    LSTATUS result = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(text), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ) {
        return;
    }
    for (wchar_t &c : text) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    int readMajor = 0;
    int readMinor = 0;
    int count = swscanf(text, L"OUTLOOK.APPLICATION.%d.%d", &readMajor, &readMinor);
    if (count >= 1) {
        major = static_cast<unsigned char>(readMajor & 0xFF);
    }
    if (count >= 2) {
        minor = static_cast<unsigned char>(readMinor & 0xFF);
    }
}

}  // namespace Korvex::Util
