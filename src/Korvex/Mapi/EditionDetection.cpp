// Whether this process is the BlackBerry Enterprise Server edition, and which of its processes and
// profiles it works with.
#include <cwchar>
#include <iterator>
#include <string>

#include "Holders/RegKey.h"
#include "KorvexTrace.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/MachineSwitch.h"
#include "Mapi/SwitchLocks.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Mapi {

namespace {

using Util::AutoCriticalSection;
using Util::LogBits::AreaGeneral;
using Util::LogBits::AreaMAPI;
using Util::LogBits::FnDetailed;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\EditionDetection.cpp";
const wchar_t kBesSetupKey[] = L"Software\\Research In Motion\\BlackBerry Enterprise Server\\Setup";
const wchar_t kBesManagerKey[] =
    L"Software\\Research In Motion\\BlackBerry Enterprise Server\\Manager\\ExchangeAdaptor";
const wchar_t kBesAgentsKey[] = L"Software\\Research In Motion\\BlackBerry Enterprise Server\\Agents";

// The executables of the BlackBerry server that load this library.
const wchar_t *const kBlackBerryExecutables[] = {
    L"BLACKBERRYAGENT.EXE",
    L"BBMGRW32.EXE",
    L"BLACKBERRYMAILSTORESRVR.EXE",
    L"RUNDLL32.EXE",
};

int g_isBES = -1;
int g_isSingleUserBES = -1;
int g_isBES5 = -1;
std::wstring g_managerProfile;
std::wstring g_serverProfile;

struct SwitchTexts {
    const wchar_t *noKey;
    const wchar_t *noValue;
    const wchar_t *on;
    const wchar_t *off;
};

// Reads a machine-wide edition switch and logs what it found.
int ReadEditionSwitch(const wchar_t *name, DWORD area, const SwitchTexts &texts)
{
    const MachineSwitch::State state = MachineSwitch::Read(name);
    const wchar_t *text = state == MachineSwitch::NoKey     ? texts.noKey
                          : state == MachineSwitch::NoValue ? texts.noValue
                          : state == MachineSwitch::On      ? texts.on
                                                            : texts.off;
    KVX_RPC_COMMENT(area, General)(L"%s", text);
    return state == MachineSwitch::On ? 1 : 0;
}

struct ProfileKey {
    const wchar_t *path;
    const wchar_t *kind;  // "manager" or "server", for the log
    bool missingIsError;
};

// The profile name the BES part of the given key names, cached once read.
bool ReadBesProfile(const ProfileKey &key, std::wstring &cache, const wchar_t *function)
{
    if (!cache.empty()) {
        return true;
    }
    Util::RegKey reg(HKEY_CURRENT_USER);
    LONG error = reg.Open(key.path, KEY_QUERY_VALUE);
    if (error != ERROR_SUCCESS) {
        if (key.missingIsError) {
            KVX_RPC_ERROR(function)(L". could not open registry key: %d", error);
        } else {
            KVX_RPC_COMMENT(AreaMAPI, General)(L". could not open registry key: %d", error);
        }
        return false;
    }
    DWORD type = REG_NONE;
    DWORD size = 0;
    error = RegQueryValueExW(reg.Handle(), L"MAPIProfile", nullptr, &type, nullptr, &size);
    if (error != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        KVX_RPC_ERROR(function)(L". could not query registry key size: %d", error);
        return false;
    }
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    error = RegQueryValueExW(reg.Handle(), L"MAPIProfile", nullptr, &type, reinterpret_cast<BYTE *>(text.data()), &size);
    if (error != ERROR_SUCCESS) {
        KVX_RPC_ERROR(function)(L". could not query registry key: %d", error);
        return false;
    }
    text.resize(wcsnlen(text.c_str(), size / sizeof(wchar_t)));
    cache = text;
    return !cache.empty();
}

BOOL IsBesProfile(const wchar_t *profile, const ProfileKey &key, std::wstring &cache, const wchar_t *function)
{
    if (!profile || !IsBESKVX()) {
        return FALSE;
    }
    AutoCriticalSection guard(SwitchLocks::Switches());
    if (!ReadBesProfile(key, cache, function)) {
        return FALSE;
    }
    const bool same = _wcsicmp(cache.c_str(), profile) == 0;
    KVX_RPC_COMMENT(AreaMAPI, General)(L". this process is %s with the BES %s profile",
                                       same ? L"working" : L"not working", key.kind);
    return same ? TRUE : FALSE;
}

}  // namespace

BOOL IsBESKVX()
{
    AutoCriticalSection guard(SwitchLocks::Switches());
    if (g_isBES >= 0) {
        return g_isBES;
    }
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Mapi::IsBESKVX", L"");
    g_isBES = ReadEditionSwitch(L"isBES", AreaGeneral,
                                {L"could not query registry key, this is NOT a BES instance of KVX",
                                 L"could not query registry value, this is NOT a BES instance of KVX",
                                 L"this is a BES instance of KVX", L"this is NOT a BES instance of KVX"});
    return g_isBES;
}

BOOL IsSingleUserBESKVX()
{
    AutoCriticalSection guard(SwitchLocks::Switches());
    CLogBlock block(AreaMAPI, FnDetailed, L"Korvex::Mapi::IsSingleUserBESKVX", L"");
    if (g_isSingleUserBES < 0) {
        if (!IsBESKVX()) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"can't be a single user bes because its not even bes");
            g_isSingleUserBES = 0;
        } else if (!IsBlackBerry()) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"can't be a single user bes because the agent isn't calling us");
            g_isSingleUserBES = 0;
        } else {
            g_isSingleUserBES = ReadEditionSwitch(
                L"isSingleUserBES", AreaMAPI,
                {L"could not query registry key, this is NOT a single user BES instance of KVX",
                 L"could not query registry value, this is NOT a single user BES instance of KVX",
                 L"this is a single user BES instance of KVX", L"this is NOT a single user BES instance of KVX"});
        }
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"returning %d", g_isSingleUserBES);
    return g_isSingleUserBES;
}

BOOL IsBlackBerry()
{
    wchar_t path[1040] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    if (length == 0 || length >= std::size(path)) {
        return FALSE;
    }
    const wchar_t *slash = wcsrchr(path, L'\\');
    const wchar_t *name = slash ? slash + 1 : path;
    for (const wchar_t *executable : kBlackBerryExecutables) {
        if (_wcsicmp(name, executable) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL IsBES5()
{
    if (!IsBESKVX()) {
        return FALSE;
    }
    AutoCriticalSection guard(SwitchLocks::Switches());
    if (g_isBES5 < 0) {
        Util::RegKey key(HKEY_LOCAL_MACHINE);
        Util::RegValue value;
        if (key.Open(kBesSetupKey, KEY_QUERY_VALUE) == ERROR_SUCCESS &&
            key.QueryValue(L"InstallVersion", value) == ERROR_SUCCESS && value.GetType() == REG_SZ) {
            const wchar_t *version = value.GetString();
            if (version && *version) {
                g_isBES5 = version[0] == L'5' ? 1 : 0;
            }
        }
    }
    // Until the version is known the answer is yes, and the next call reads again.
    return g_isBES5 != 0;
}

BOOL IsBESManagerProfile(const wchar_t *profile)
{
    return IsBesProfile(profile, {kBesManagerKey, L"manager", false}, g_managerProfile,
                        L"Korvex::Mapi::IsBESManagerProfile");
}

BOOL IsBESServerProfile(const wchar_t *profile)
{
    return IsBesProfile(profile, {kBesAgentsKey, L"server", true}, g_serverProfile,
                        L"Korvex::Mapi::IsBESServerProfile");
}

BOOL IsCDOProfile(const wchar_t *profile)
{
    return profile && wcsstr(profile, L"BES_CDO") ? TRUE : FALSE;
}

}  // namespace Korvex::Mapi
