#include "Environment/OutlookEnvironment.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <string>

#include "Environment/ProcessIdentity.h"
#include "Errors/Win32Error.h"
#include "Holders/RegKey.h"
#include "Logging/CLogBlock.h"
#include "Logging/TraceVarArgs.h"
#include "Settings/RegUtil.h"

namespace Korvex::Util {

namespace {

// The source text of this file's log lines; it stays when the file moves.
const wchar_t kSource[] = L"src\\Util\\OutlookEnvironment.cpp";
const wchar_t kStoreModule[] = L"KVXSTORE32.dll";

template <typename... Args>
void Error(const wchar_t *function, int line, const wchar_t *format, Args... args)
{
    TraceVarArgs(true, true, 0, LogBits::Error, kSource, function, line, false)(format, args...);
}

template <typename... Args>
void Comment(DWORD level, const wchar_t *format, Args... args)
{
    TraceVarArgs(true, false, LogBits::AreaGeneral, level, nullptr, nullptr, 0, false)(format, args...);
}

// The DWORD value of the open key, when the value is one.
bool DwordValue(RegKey &key, const wchar_t *name, DWORD &value)
{
    RegValue read;
    if (key.QueryValue(name, read) != ERROR_SUCCESS || read.GetType() != REG_DWORD ||
        read.Data().size() != sizeof(DWORD)) {
        return false;
    }
    value = read.GetDword();
    return true;
}

// The root is opened first: when even that fails, the caller cannot go on.
void RequireRoot(HKEY root)
{
    RegKey key(root);
    LSTATUS status = key.Open(nullptr, KEY_READ);
    if (status != ERROR_SUCCESS) {
        throw Win32Error(static_cast<DWORD>(status), "cannot open the registry root");
    }
}

// Software\Microsoft\Office\<major>.<minor>\Outlook and below, for the running Outlook.
std::wstring OfficeKey(const wchar_t *below)
{
    unsigned char major = 0;
    unsigned char minor = 0;
    GetOutlookVersion(major, minor);
    return L"Software\\Microsoft\\Office\\" + std::to_wstring(major) + L"." + std::to_wstring(minor) + L"\\Outlook" +
           below;
}

// A DWORD setting; 0 when the settings keys cannot be opened.
DWORD DwordSetting(const wchar_t *name)
{
    RegUtil reg(name, KEY_READ, 0);
    if (reg.Status() != ERROR_SUCCESS) {
        return 0;
    }
    DWORD value = 0;
    DWORD size = sizeof(value);
    reg.QueryValue(reinterpret_cast<BYTE *>(&value), &size);
    return value;
}

DWORD PreSyncDelay(const wchar_t *name)
{
    DWORD seconds = DwordSetting(name);
    Comment(LogBits::General, L"%s: %d", name, static_cast<int>(seconds));
    return seconds;
}

using OfflineExport = int(WINAPI *)(const wchar_t *);

// The store provider's export, reached by name because this library does not link it.
int CallStoreExport(const wchar_t *profileName, const char *exportName, const wchar_t *function)
{
    if (IsBESKVX()) {
        return 0;
    }
    if (!profileName || !*profileName) {
        Error(function, __LINE__, L"No profile name passed to %s", function);
        return 0;
    }
    HMODULE store = GetModuleHandleW(kStoreModule);
    if (!store) {
        Error(function, __LINE__, L"Failed to get handle to %s", kStoreModule);
        return 0;
    }
    auto call = reinterpret_cast<OfflineExport>(reinterpret_cast<void *>(GetProcAddress(store, exportName)));
    if (!call) {
        Error(function, __LINE__, L"Failed to find exported %hs", exportName);
        return 0;
    }
    return call(profileName);
}

}  // namespace

void GetOutlookVersion(unsigned char &major, unsigned char &minor)
{
    major = 11;
    minor = 0;
    RequireRoot(HKEY_CLASSES_ROOT);
    RegKey key(HKEY_CLASSES_ROOT);
    if (key.Open(L"Outlook.Application\\CurVer", KEY_READ) != ERROR_SUCCESS) {
        return;
    }
    wchar_t text[RegLimits::cchMaxText + 1] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof(text) - sizeof(wchar_t);  // keeps a terminator in every case
    LSTATUS result = RegQueryValueExW(key.Handle(), nullptr, nullptr, &type, reinterpret_cast<BYTE *>(text), &size);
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

unsigned long GetOutlookLanguage(int honourSetting)
{
    CLogBlock block(LogBits::AreaGeneral, LogBits::FnInternal, L"Korvex::Util::GetOutlookLanguage", L"");
    DWORD setting = GetKVXLanguage();
    if (setting != 0) {
        Comment(LogBits::General, L"KVX language set. LCID = %d ", static_cast<int>(setting));
        if (honourSetting) {
            return setting;
        }
    }
    DWORD uiLanguage = GetUserDefaultUILanguage();
    Comment(LogBits::General, L"GetUserDefaultUILanguage LCID = %d ", static_cast<int>(uiLanguage));
    Comment(LogBits::General, L"GetUserDefaultLangID LCID = %d ", static_cast<int>(GetUserDefaultLangID()));
    Comment(LogBits::General, L"GetUserDefaultLCID LCID = %d ", static_cast<int>(GetUserDefaultLCID()));
    RequireRoot(HKEY_CURRENT_USER);
    RegKey key(HKEY_CURRENT_USER);
    if (key.Open(OfficeKey(L"").c_str(), KEY_ALL_ACCESS) != ERROR_SUCCESS) {
        Error(L"Korvex::Util::GetOutlookLanguage", __LINE__, L"Cant get Outlook's Current user UILanguage ");
        return uiLanguage;
    }
    DWORD outlookLanguage = 0;
    if (DwordValue(key, L"LastUILanguage", outlookLanguage)) {
        Comment(LogBits::General, L"Outlook's User UI Language LCID = %d ", static_cast<int>(outlookLanguage));
        return outlookLanguage;
    }
    return uiLanguage;
}

unsigned long GetFirstDayOfWeek()
{
    RequireRoot(HKEY_CURRENT_USER);
    RegKey key(HKEY_CURRENT_USER);
    if (key.Open(OfficeKey(L"\\Options\\Calendar").c_str(), KEY_ALL_ACCESS) != ERROR_SUCCESS) {
        Error(L"Korvex::Util::GetFirstDayOfWeek", __LINE__, L"Can't get Outlook's first day of week setting");
        return 0;
    }
    DWORD first = 0;
    if (DwordValue(key, L"FirstDOW", first)) {
        Comment(LogBits::Detailed, L"Outlook's first day of week = %x ", static_cast<unsigned>(first));
        return first;
    }
    return 0;
}

int IsOLScheduledSendRcvDisabled()
{
    if (GetApplicationType() != AppTypeOutlook) {
        return 0;
    }
    unsigned char major = 0;
    unsigned char minor = 0;
    GetOutlookVersion(major, minor);
    if (major <= 11) {
        return 0;
    }
    RegKey key(HKEY_CURRENT_USER);
    LSTATUS status = key.Create(OfficeKey(L"\\Options\\General").c_str(), KEY_READ);
    if (status != ERROR_SUCCESS) {
        Error(L"Korvex::Util::IsOLScheduledSendRcvDisabled", __LINE__, L"Unable to open/query Disabled key (%x)",
              static_cast<unsigned>(status));
        return 0;
    }
    DWORD disabled = 0;
    return DwordValue(key, L"AutoSyncDisable", disabled) && disabled == 1 ? 1 : 0;
}

HWND FindClientWindow()
{
    if (GetApplicationType() == AppTypeOutlook) {
        return FindWindowW(L"rctrl_renwnd32", nullptr);
    }
    return GetForegroundWindow();
}

int IsOutlookOfflineExport(const wchar_t *profileName)
{
    return CallStoreExport(profileName, "IsOutlookOffline_", L"Korvex::Util::IsOutlookOfflineExport");
}

int SetOutlookOfflineExport(const wchar_t *profileName)
{
    return CallStoreExport(profileName, "SetOutlookOffline_", L"Korvex::Util::SetOutlookOfflineExport");
}

unsigned long GetKVXLanguage()
{
    return DwordSetting(L"KVXLanguage");
}

unsigned long GetPreSyncDelaySecsForRemoteChange()
{
    return PreSyncDelay(L"PreSyncDelaySecsAfterRemoteChange");
}

unsigned long GetPreSyncDelaySecsForLocalChange()
{
    return PreSyncDelay(L"PreSyncDelaySecsAfterLocalChange");
}

}  // namespace Korvex::Util
