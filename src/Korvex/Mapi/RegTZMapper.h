// The Windows registry's time-zone list, loaded once per process: a zone's display name, standard
// name or definition (its TZI record) to its Windows zone id (the registry key name), and making
// sure a zone carries a Windows id. A list that cannot be opened, or holds no usable zone, is
// read again at the next lookup.
//   std::wstring id;
//   if (SUCCEEDED(RegTZMapper::Instance().WinTZIDFromDisplayName(L"(UTC+09:00) Osaka, Sapporo, Tokyo", id))) ...
#pragma once

#include <windows.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Threading/CriticalSection.h"
#include "KvxExports.h"
#include "Mapi/TimeZone.h"

namespace Korvex::Mapi {

// One zone of the registry. The daylight bias of a zone without daylight time is 0.
struct KVXRPC_API RegTz {
    std::wstring name;     // the key name, lower case
    std::wstring key;      // the key name as the list writes it: the zone's Windows id
    std::wstring display;  // the Display value, lower case
    Mail::TimeZone::_TZI tzi{};
};

class KVXRPC_API RegTZMapper {
public:
    static constexpr const wchar_t *kTimeZonesKey = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";

    // The process's mapper over HKEY_LOCAL_MACHINE's list, made on first use.
    static RegTZMapper &Instance();

    // A mapper over the zone list under another key (the process uses Instance()).
    RegTZMapper(HKEY root, const std::wstring &path);
    RegTZMapper(const RegTZMapper &) = delete;
    RegTZMapper &operator=(const RegTZMapper &) = delete;

    // Loads the list unless it holds zones already. Every lookup calls it first and returns its
    // failure.
    HRESULT LoadFromRegistry();

    // The display name in any case, "(UTC" also written "(GMT"; MAPI_E_NOT_FOUND when absent.
    HRESULT FindByDisplayName(const std::wstring &display, RegTz &zone);
    HRESULT WinTZIDFromDisplayName(const std::wstring &display, std::wstring &id);  // lower case
    // The standard name exactly as given.
    HRESULT WinTZIDFromStandardName(const std::wstring &standardName, std::wstring &id);
    // The first zone, in the order the list gave them, with the record's definition.
    HRESULT GuessWinTZIDFromPR_TIMEZONE_STRUCT_LEGACY(const Mail::TimeZone::OlkTimeZone &record, std::wstring &id);
    // A zone whose id is no Windows id gets the id (as the list writes it) of the registry zone
    // with its definition whose display names its city (S_OK); without such a zone, the first one
    // with its definition (MAPI_E_NOT_FOUND). A zone whose id is a Windows id is left alone.
    HRESULT EnsureTzNameIsWin(Mail::TimeZone *zone);

private:
    void Add(const RegTz &zone, const std::wstring &standardName, const std::wstring &keyName);
    const std::vector<RegTz> *WithBias(LONG bias) const;

    Util::CriticalSection m_lock;
    std::unordered_map<std::wstring, RegTz> m_mapKeyToRegTz;
    std::unordered_map<std::wstring, RegTz> m_mapDisplayToRegTz;  // empty: not loaded
    std::unordered_map<std::wstring, std::wstring> m_mapStdToKey;
    std::unordered_map<LONG, std::vector<RegTz>> m_mapTziToRegTz;  // by Bias, in the order added
    HKEY m_hRoot;
    std::wstring m_path;
};

}  // namespace Korvex::Mapi
