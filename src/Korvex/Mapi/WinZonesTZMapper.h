// Windows zone ids to Olson ids and back, from the CLDR mapping file windowsZones.xml that lies
// beside KVXRPC32.DLL, loaded once per process. A file that cannot be read is tried again at the
// next lookup. Ids are matched without regard to case and come back as the file writes them. An
// Olson id the mapping does not list (a renamed zone: Asia/Kolkata for Asia/Calcutta) is looked up
// by its other names, from CLDR's time-zone file timezone.xml beside the mapping file, when there
// is one.
//   std::wstring olson;
//   if (SUCCEEDED(WinZonesTZMapper::Instance().WinToOlson(L"pacific standard time", olson))) ...
#pragma once

#include <windows.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Threading/CriticalSection.h"
#include "KvxExports.h"

namespace Korvex::Mapi {

class KVXRPC_API WinZonesTZMapper {
public:
    static constexpr const wchar_t *kFileName = L"windowsZones.xml";
    static constexpr const wchar_t *kAliasesFileName = L"timezone.xml";
    static constexpr ULONGLONG kLargestFile = 4 * 1024 * 1024;

    // The process's mapper over the file beside KVXRPC32.DLL, made on first use.
    static WinZonesTZMapper &Instance();

    // A mapper over another file (the process uses Instance()).
    explicit WinZonesTZMapper(const std::wstring &path);
    virtual ~WinZonesTZMapper();
    WinZonesTZMapper(const WinZonesTZMapper &) = delete;
    WinZonesTZMapper &operator=(const WinZonesTZMapper &) = delete;

    // Loads the two maps unless loaded. Every lookup calls it first and returns its failure.
    HRESULT LoadFromWindowsZonesXML();

    // MAPI_E_NOT_FOUND when the id is not mapped.
    HRESULT WinToOlson(const wchar_t *windowsId, std::wstring &olsonId);
    HRESULT OlsonToWin(const wchar_t *olsonId, std::wstring &windowsId);

private:
    HRESULT Load();
    static HRESULT Lookup(const std::unordered_map<std::wstring, std::wstring> &map, const wchar_t *id,
                          std::wstring &mapped);

    Util::CriticalSection m_lock;
    bool m_bLoaded = false;
    std::unordered_map<std::wstring, std::wstring> m_mapWinToOlson;
    std::unordered_map<std::wstring, std::wstring> m_mapOlsonToWin;
    std::unordered_map<std::wstring, std::vector<std::wstring>> m_mapAliases;  // an id to all its names
    std::wstring m_path;  // empty: beside KVXRPC32.DLL
};

}  // namespace Korvex::Mapi
