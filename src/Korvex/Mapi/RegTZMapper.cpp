#include "Mapi/RegTZMapper.h"

#include <mapicode.h>

#include <cstring>

#include "Threading/AutoCriticalSection.h"
#include "KorvexTrace.h"
#include "Mapi/LowerText.h"
#include "Mapi/MapiUtil.h"
#include "Holders/RegKey.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\RegTZMapper.cpp";
const wchar_t kLoad[] = L"Korvex::Mapi::RegTZMapper::LoadFromRegistry";
const wchar_t kGuess[] = L"Korvex::Mapi::RegTZMapper::GuessWinTZIDFromPR_TIMEZONE_STRUCT_LEGACY";
const wchar_t kEnsure[] = L"Korvex::Mapi::RegTZMapper::EnsureTzNameIsWin";

// The display name without the "(utc" or "(gmt" that starts it, lower case.
std::wstring DisplayKey(const std::wstring &display)
{
    return StripUtcPrefix(LowerText(display));
}

// A text value of the key; empty when it is missing or not a text.
std::wstring TextValue(Util::RegKey &key, const wchar_t *name)
{
    const Util::RegValue value = QueryRegValue(key, name);
    if (value.GetType() != REG_SZ && value.GetType() != REG_EXPAND_SZ) {
        return {};
    }
    return value.GetString();
}

bool SameTzi(const Mail::TimeZone::_TZI &a, const Mail::TimeZone::_TZI &b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

HRESULT FromWin32(LONG error)
{
    return error > 0 ? HRESULT_FROM_WIN32(error) : static_cast<HRESULT>(error);
}

}  // namespace

RegTZMapper &RegTZMapper::Instance()
{
    static RegTZMapper mapper(HKEY_LOCAL_MACHINE, kTimeZonesKey);
    return mapper;
}

RegTZMapper::RegTZMapper(HKEY root, const std::wstring &path) : m_hRoot(root), m_path(path) {}

void RegTZMapper::Add(const RegTz &zone, const std::wstring &standardName, const std::wstring &keyName)
{
    m_mapKeyToRegTz.emplace(zone.name, zone);
    m_mapDisplayToRegTz.emplace(DisplayKey(zone.display), zone);
    m_mapTziToRegTz[zone.tzi.Bias].push_back(zone);
    if (!standardName.empty()) {
        m_mapStdToKey.emplace(standardName, keyName);
    }
}

HRESULT RegTZMapper::LoadFromRegistry()
{
    Util::AutoCriticalSection guard(m_lock);
    if (!m_mapDisplayToRegTz.empty()) {
        return S_OK;
    }
    Util::RegKey list(m_hRoot);
    const LONG error = list.Open(m_path.c_str(), KEY_READ);
    if (error != ERROR_SUCCESS) {
        KVX_RPC_ERROR(kLoad)(L"Error opening key %s : 0x%x", m_path.c_str(), error);
        return FromWin32(error);
    }
    for (DWORD index = 0;; ++index) {
        wchar_t keyName[256] = {};
        DWORD chars = ARRAYSIZE(keyName);
        const LONG next = RegEnumKeyExW(list.Handle(), index, keyName, &chars, nullptr, nullptr, nullptr, nullptr);
        if (next == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (next != ERROR_SUCCESS) {
            continue;
        }
        const std::wstring path = m_path + L"\\" + keyName;
        Util::RegKey key(m_hRoot);
        const LONG opened = key.Open(path.c_str(), KEY_READ);
        if (opened != ERROR_SUCCESS) {
            KVX_RPC_ERROR(kLoad)(L"Error opening key %s : 0x%x", path.c_str(), opened);
            continue;
        }
        const std::wstring display = TextValue(key, L"Display");
        Util::RegValue tzi;
        if (display.empty() || key.QueryValue(L"TZI", tzi) != ERROR_SUCCESS ||
            tzi.Data().size() != sizeof(Mail::TimeZone::_TZI)) {
            continue;
        }
        RegTz zone;
        zone.name = LowerText(keyName);
        zone.key = keyName;
        zone.display = LowerText(display);
        std::memcpy(&zone.tzi, tzi.Data().data(), sizeof(zone.tzi));
        const SYSTEMTIME &daylight = zone.tzi.DaylightDate;
        if (daylight.wYear == 0 && daylight.wMonth == 0 && daylight.wDay == 0) {
            zone.tzi.DaylightBias = 0;
        }
        Add(zone, TextValue(key, L"Std"), keyName);
    }
    return S_OK;
}

HRESULT RegTZMapper::FindByDisplayName(const std::wstring &display, RegTz &zone)
{
    const HRESULT hr = LoadFromRegistry();
    if (FAILED(hr)) {
        return hr;
    }
    const auto found = m_mapDisplayToRegTz.find(DisplayKey(display));
    if (found == m_mapDisplayToRegTz.end()) {
        return MAPI_E_NOT_FOUND;
    }
    zone = found->second;
    return S_OK;
}

HRESULT RegTZMapper::WinTZIDFromDisplayName(const std::wstring &display, std::wstring &id)
{
    RegTz zone;
    const HRESULT hr = FindByDisplayName(display, zone);
    if (SUCCEEDED(hr)) {
        id = zone.name;
    }
    return hr;
}

HRESULT RegTZMapper::WinTZIDFromStandardName(const std::wstring &standardName, std::wstring &id)
{
    const HRESULT hr = LoadFromRegistry();
    if (FAILED(hr)) {
        return hr;
    }
    const auto found = m_mapStdToKey.find(standardName);
    if (found == m_mapStdToKey.end()) {
        return MAPI_E_NOT_FOUND;
    }
    id = found->second;
    return S_OK;
}

const std::vector<RegTz> *RegTZMapper::WithBias(LONG bias) const
{
    const auto found = m_mapTziToRegTz.find(bias);
    return found == m_mapTziToRegTz.end() ? nullptr : &found->second;
}

HRESULT RegTZMapper::GuessWinTZIDFromPR_TIMEZONE_STRUCT_LEGACY(const Mail::TimeZone::OlkTimeZone &record,
                                                               std::wstring &id)
{
    CLogBlock block(Util::LogBits::AreaGeneral, Util::LogBits::FnInternal, kGuess, L"");
    const HRESULT hr = LoadFromRegistry();
    if (FAILED(hr)) {
        return hr;
    }
    Mail::TimeZone zone;
    zone.Initialize(record, nullptr);
    Mail::TimeZone::_TZI wanted{};
    zone.PopulateTimeZoneInfo(wanted);
    if (const std::vector<RegTz> *candidates = WithBias(wanted.Bias)) {
        for (const RegTz &candidate : *candidates) {
            if (SameTzi(candidate.tzi, wanted)) {
                id = candidate.name;
                KVX_RPC_COMMENT(Util::LogBits::AreaGeneral, Util::LogBits::General)(
                    L"WinTZID '%s' has matching TZI", id.c_str());
                return S_OK;
            }
        }
    }
    return MAPI_E_NOT_FOUND;
}

HRESULT RegTZMapper::EnsureTzNameIsWin(Mail::TimeZone *zone)
{
    if (!zone) {
        return E_INVALIDARG;
    }
    const HRESULT hr = LoadFromRegistry();
    if (FAILED(hr)) {
        return hr;
    }
    const std::wstring id = LowerText(zone->GetId() ? zone->GetId() : L"");
    if (m_mapKeyToRegTz.count(id)) {
        return S_OK;
    }
    const size_t slash = id.find(L'/');
    const std::wstring city = slash == std::wstring::npos ? id : id.substr(slash + 1);

    Mail::TimeZone::_TZI wanted{};
    zone->PopulateTimeZoneInfo(wanted);
    const std::vector<RegTz> *candidates = WithBias(wanted.Bias);
    if (!candidates) {
        KVX_RPC_ERROR(kEnsure)(L"Failed to convert '%s' to a Windows TZ name", zone->GetId() ? zone->GetId() : L"");
        return MAPI_E_NOT_FOUND;
    }
    bool fallbackSet = false;
    for (const RegTz &candidate : *candidates) {
        if (!SameTzi(candidate.tzi, wanted)) {
            continue;
        }
        if (candidate.display.find(city) != std::wstring::npos) {
            zone->SetId(candidate.key.c_str());
            return S_OK;
        }
        if (!fallbackSet) {
            zone->SetId(candidate.key.c_str());
            fallbackSet = true;
        }
    }
    return MAPI_E_NOT_FOUND;
}

}  // namespace Korvex::Mapi
