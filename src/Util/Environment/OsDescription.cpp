#include "Environment/OsDescription.h"

#include <windows.h>

#include <cwchar>

namespace Korvex::Util {

namespace {

using RtlGetVersionFn = LONG(WINAPI *)(OSVERSIONINFOEXW *);
using GetNativeSystemInfoFn = void(WINAPI *)(SYSTEM_INFO *);
using GetProductInfoFn = BOOL(WINAPI *)(DWORD, DWORD, DWORD, DWORD, DWORD *);

struct NameRow {
    DWORD minor;  // 0xFFFF: any minor version
    const wchar_t *workstation;
    const wchar_t *server;
};

// Major version 6 and 10 names; the first matching row wins.
const NameRow kVersion6[] = {
    {0, L"Windows Vista ", L"Windows Server 2008 "},
    {1, L"Windows 7 ", L"Windows Server 2008 R2 "},
    {3, L"Windows 8.1 ", L"Windows Server 2012 r2 "},
    {0xFFFF, L"Windows 8 ", L"Windows Server 2012 "},
};
const NameRow kVersion10 = {0xFFFF, L"Windows 10 ", L"Windows Server 2016 Technical Preview "};

struct EditionRow {
    DWORD type;
    const wchar_t *name;
};

const EditionRow kEditions[] = {
    {1, L"Ultimate Edition"},
    {2, L"Home Basic Edition"},
    {3, L"Home Premium Edition"},
    {4, L"Enterprise Edition"},
    {6, L"Business Edition"},
    {7, L"Standard Edition"},
    {8, L"Datacenter Edition"},
    {9, L"Small Business Server"},
    {10, L"Enterprise Edition"},
    {11, L"Starter Edition"},
    {12, L"Datacenter Edition (core installation)"},
    {13, L"Standard Edition (core installation)"},
    {14, L"Enterprise Edition (core installation)"},
    {15, L"Enterprise Edition for Itanium-based Systems"},
    {17, L"Web Server Edition"},
    {18, L"Cluster Server Edition"},
    {25, L"Small Business Server Premium Edition"},
    {48, L"Professional"},
};

constexpr WORD kSuiteStorageServer = 0x2000;
constexpr WORD kSuiteComputeServer = 0x4000;
constexpr WORD kSuiteWhServer = 0x8000;
constexpr int kServerR2 = 89;  // SM_SERVERR2

bool ReadVersion(OSVERSIONINFOEXW &info, bool &fromRtl)
{
    info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    fromRtl = rtlGetVersion && rtlGetVersion(&info) == 0;
    if (fromRtl) {
        return true;
    }
    info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    return GetVersionExW(reinterpret_cast<OSVERSIONINFOW *>(&info)) != 0;
}

SYSTEM_INFO ReadSystemInfo()
{
    SYSTEM_INFO system{};
    auto native = reinterpret_cast<GetNativeSystemInfoFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetNativeSystemInfo")));
    if (native) {
        native(&system);
    } else {
        GetSystemInfo(&system);
    }
    return system;
}

std::wstring EditionOf(const OSVERSIONINFOEXW &info)
{
    auto getProductInfo = reinterpret_cast<GetProductInfoFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetProductInfo")));
    DWORD type = 0;
    if (!getProductInfo || !getProductInfo(info.dwMajorVersion, info.dwMinorVersion, 0, 0, &type)) {
        type = 0;
    }
    for (const EditionRow &row : kEditions) {
        if (row.type == type) {
            return row.name;
        }
    }
    wchar_t text[32];
    _snwprintf(text, 32, L"Type=0x%X", static_cast<unsigned>(type));
    text[31] = L'\0';
    return text;
}

std::wstring Server2003Edition(const OSVERSIONINFOEXW &info, const SYSTEM_INFO &system)
{
    const WORD suite = info.wSuiteMask;
    if (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64) {
        if (suite & VER_SUITE_DATACENTER) {
            return L"Datacenter Edition for Itanium-based Systems";
        }
        return (suite & VER_SUITE_ENTERPRISE) ? L"Enterprise Edition for Itanium-based Systems" : L"";
    }
    if (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) {
        if (suite & VER_SUITE_DATACENTER) {
            return L"Datacenter x64 Edition";
        }
        return (suite & VER_SUITE_ENTERPRISE) ? L"Enterprise x64 Edition" : L"Standard x64 Edition";
    }
    if (suite & kSuiteComputeServer) {
        return L"Compute Cluster Edition";
    }
    if (suite & VER_SUITE_DATACENTER) {
        return L"Datacenter Edition";
    }
    if (suite & VER_SUITE_ENTERPRISE) {
        return L"Enterprise Edition";
    }
    return (suite & VER_SUITE_BLADE) ? L"Web Edition" : L"Standard Edition";
}

std::wstring Version5(const OSVERSIONINFOEXW &info, const SYSTEM_INFO &system)
{
    const bool workstation = info.wProductType == VER_NT_WORKSTATION;
    const WORD suite = info.wSuiteMask;
    if (info.dwMinorVersion == 2) {
        if (workstation && system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) {
            return L"Windows XP Professional x64 Edition";
        }
        std::wstring name;
        if (GetSystemMetrics(kServerR2)) {
            name = L"Windows Server 2003 R2, ";
        } else if (suite & kSuiteStorageServer) {
            name = L"Windows Storage Server 2003";
        } else if (suite & kSuiteWhServer) {
            name = L"Windows Home Server";
        } else {
            name = L"Windows Server 2003, ";
        }
        return name + Server2003Edition(info, system);
    }
    if (info.dwMinorVersion == 1) {
        return std::wstring(L"Windows XP ") + ((suite & VER_SUITE_PERSONAL) ? L"Home Edition" : L"Professional");
    }
    std::wstring name = L"Windows 2000 ";
    if (workstation) {
        return name + L"Professional";
    }
    if (suite & VER_SUITE_DATACENTER) {
        return name + L"Datacenter Server";
    }
    return name + ((suite & VER_SUITE_ENTERPRISE) ? L"Advanced Server" : L"Server");
}

// With GetVersionEx, 8.1 is recognised by comparing the minor version instead.
bool IsMinorAtLeast3()
{
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof(wanted);
    wanted.dwMajorVersion = 6;
    wanted.dwMinorVersion = 3;
    DWORDLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION, mask) != 0;
}

std::wstring Version6Or10(const OSVERSIONINFOEXW &info, bool fromRtl)
{
    const bool workstation = info.wProductType == VER_NT_WORKSTATION;
    if (info.dwMajorVersion >= 10) {
        return workstation ? kVersion10.workstation : kVersion10.server;
    }
    DWORD minor = info.dwMinorVersion;
    if (!fromRtl && minor >= 2) {
        minor = IsMinorAtLeast3() ? 3 : 2;
    }
    for (const NameRow &row : kVersion6) {
        if (row.minor == minor || row.minor == 0xFFFF) {
            std::wstring name = workstation ? row.workstation : row.server;
            if (!fromRtl && row.minor == 3 && workstation) {
                name += L"(GetVersionEx) ";
            }
            return name + EditionOf(info);
        }
    }
    return std::wstring();
}

}  // namespace

std::wstring OsDescription::Build()
{
    OSVERSIONINFOEXW info{};
    bool fromRtl = false;
    if (!ReadVersion(info, fromRtl) || info.dwPlatformId != VER_PLATFORM_WIN32_NT || info.dwMajorVersion < 5) {
        return std::wstring();
    }
    SYSTEM_INFO system = ReadSystemInfo();
    std::wstring text = L"Microsoft ";
    text += info.dwMajorVersion == 5 ? Version5(info, system) : Version6Or10(info, fromRtl);
    if (info.szCSDVersion[0]) {
        text += L" ";
        text += info.szCSDVersion;
    }
    wchar_t build[48];
    _snwprintf(build, 48, L" (build %u)", static_cast<unsigned>(info.dwBuildNumber));
    build[47] = L'\0';
    text += build;
    if (info.dwMajorVersion > 5) {
        if (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) {
            text += L", 64-bit";
        } else if (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL) {
            text += L", 32-bit";
        }
    }
    return text.size() > 255 ? text.substr(0, 255) : text;
}

}  // namespace Korvex::Util
