#include "Rpc/UserAgent.h"

#include <windows.h>

#include <cwchar>
#include <mutex>

#include "Mapi/ClientSwitches.h"

namespace Korvex::Rpc {

namespace {

using RtlGetVersionFn = LONG(WINAPI *)(OSVERSIONINFOEXW *);

// The system's own figures: RtlGetVersion is not subject to the compatibility shims that make
// GetVersionEx report an older Windows.
OSVERSIONINFOEXW WindowsVersion()
{
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    if (!rtlGetVersion || rtlGetVersion(&info) != 0) {
        info = {};
        info.dwOSVersionInfoSize = sizeof(info);
        GetVersionExW(reinterpret_cast<OSVERSIONINFOW *>(&info));
    }
    return info;
}

std::wstring LocaleText(LCTYPE type)
{
    wchar_t text[16] = {};
    if (!GetLocaleInfoW(LOCALE_USER_DEFAULT, type, text, 16)) {
        return std::wstring();
    }
    return text;
}

std::wstring BuildVersionText()
{
    const OSVERSIONINFOEXW os = WindowsVersion();
    wchar_t windows[48];
    swprintf(windows, 48, L"%lu.%lu.%lu", os.dwMajorVersion, os.dwMinorVersion, os.dwBuildNumber);
    wchar_t process[24];
    swprintf(process, 24, L" P%X", static_cast<unsigned>(GetCurrentProcessId()));
    return std::wstring(L"" KVX_VERSION_TEXT) + L" (" + windows + L" " + UserAgent::ShortServicePack(os.szCSDVersion) +
           L" " + LocaleText(LOCALE_SISO639LANGNAME) + L"-" + LocaleText(LOCALE_SISO3166CTRYNAME) + L")" + process;
}

}  // namespace

const std::wstring &UserAgent::VersionText()
{
    static std::once_flag once;
    static std::wstring text;
    std::call_once(once, [] { text = BuildVersionText(); });
    return text;
}

const wchar_t *UserAgent::Prefix(bool bes)
{
    return bes ? L"Korvex-KXB/" : L"Korvex-KVX/";
}

std::wstring UserAgent::ForRequest(long requestNumber, bool withPrefix)
{
    std::wstring agent = withPrefix ? Prefix(Mapi::IsBESKVX() != FALSE) : L"";
    agent += VersionText();
    wchar_t tail[48];
    swprintf(tail, 48, L" T%X", static_cast<unsigned>(GetCurrentThreadId()));
    agent += tail;
    if (requestNumber > 0) {
        swprintf(tail, 48, L" R%ld", requestNumber);
        agent += tail;
    }
    return agent;
}

std::wstring UserAgent::ShortServicePack(const std::wstring &servicePack)
{
    static const wchar_t kLong[] = L"Service Pack ";
    std::wstring text = servicePack;
    for (size_t at = text.find(kLong); at != std::wstring::npos; at = text.find(kLong, at + 2)) {
        text.replace(at, wcslen(kLong), L"SP");
    }
    return text;
}

}  // namespace Korvex::Rpc
