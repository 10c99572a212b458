/*
 * Finds out which Outlook version is registered and which language the product's texts should use.
 * GetOutlookLanguage combines the other two readers: it asks for the product's own setting first,
 * then builds Outlook's registry path from the version and reads the language there. Each source
 * that gives nothing usable leads to a fallback, so callers get a value and no error code.
 */
#include "OutlookEnvironment.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>

#include "CLogBlock.h"
#include "RegUtil.h"
#include "TraceVarArgs.h"

namespace Korvex::Util {

namespace {

const wchar_t kSource[] = L"src\\Util\\OutlookEnvironment.cpp";

// A general comment of the utility area.
TraceVarArgs Comment()
{
    return TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false);
}

}  // namespace

void GetOutlookVersion(unsigned char &major, unsigned char &minor)
{
    // Set before anything can fail, so that each early return, and a text that does not match,
    // leaves 11.0 in place.
    major = 11;
    minor = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Outlook.Application\\CurVer", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    wchar_t text[RegLimits::cchMaxText + 1] = {};
    DWORD type = REG_NONE;
    // One character is held back from the zeroed buffer, because the registry may return a text
    // without a terminator and swscanf needs one.
    DWORD size = sizeof(text) - sizeof(wchar_t);  // keeps a terminator in every case
    LSTATUS result = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(text), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ) {
        return;
    }
    // Literal characters in a swscanf format match by exact case, so the text is brought to the
    // case of the pattern.
    for (wchar_t &c : text) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    int readMajor = 0;
    int readMinor = 0;
    int count = swscanf(text, L"OUTLOOK.APPLICATION.%d.%d", &readMajor, &readMinor);
    // "Outlook.Application.16" yields one number: major becomes 16 and minor keeps its 0. The
    // minor number is taken only when a second one was read.
    if (count >= 1) {
        major = static_cast<unsigned char>(readMajor & 0xFF);
    }
    if (count >= 2) {
        minor = static_cast<unsigned char>(readMinor & 0xFF);
    }
}

unsigned long GetKVXLanguage()
{
    RegUtil reg(L"KVXLanguage", KEY_READ, 0);
    if (reg.Status() != ERROR_SUCCESS) {
        return 0;
    }
    DWORD value = 0;
    DWORD size = sizeof(value);
    // The result is not checked: when nothing is stored, QueryValue has already put the
    // catalogue's default into value.
    reg.QueryValue(reinterpret_cast<BYTE *>(&value), &size);
    return value;
}

unsigned long GetOutlookLanguage(int honourSetting)
{
    CLogBlock block(LogBits::AreaGeneral, LogBits::FnInternal, L"Korvex::Util::GetOutlookLanguage", L"");
    const unsigned long setting = GetKVXLanguage();
    if (setting != 0) {
        Comment()(L"KVX language set. LCID = %d ", static_cast<int>(setting));
        // A setting that is not honoured is logged all the same, and the search goes on with
        // Outlook's language.
        if (honourSetting) {
            return setting;
        }
    }
    // This is the answer for both failures below, a missing Outlook key and an unusable value.
    const LANGID uiLanguage = GetUserDefaultUILanguage();
    Comment()(L"GetUserDefaultUILanguage LCID = %d ", static_cast<int>(uiLanguage));
    Comment()(L"GetUserDefaultLangID LCID = %d ", static_cast<int>(GetUserDefaultLangID()));
    Comment()(L"GetUserDefaultLCID LCID = %d ", static_cast<int>(GetUserDefaultLCID()));

    unsigned char major = 0;
    unsigned char minor = 0;
    GetOutlookVersion(major, minor);
    wchar_t path[64] = {};
    // Version 16.0 gives Software\Microsoft\Office\16.0\Outlook.
    swprintf(path, 64, L"Software\\Microsoft\\Office\\%d.%d\\Outlook", major, minor);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        TraceVarArgs(true, true, 0, LogBits::Error, kSource, L"Korvex::Util::GetOutlookLanguage", __LINE__, false)(
            L"Cant get Outlook's Current user UILanguage ");
        return uiLanguage;
    }
    DWORD value = 0;
    DWORD type = REG_NONE;
    DWORD size = sizeof(value);
    const LSTATUS result =
        RegQueryValueExW(key, L"LastUILanguage", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    // Anything but a four-byte REG_DWORD is ignored.
    if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) {
        return uiLanguage;
    }
    Comment()(L"Outlook's User UI Language LCID = %d ", static_cast<int>(value));
    return value;
}

}  // namespace Korvex::Util
