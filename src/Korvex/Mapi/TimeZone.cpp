#include "Mapi/TimeZone.h"

#include <mapicode.h>

#include <cstring>
#include <new>
#include <string>

#include "KorvexTrace.h"
#include "Base/StringUtil.h"

namespace Korvex::Mail {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\TimeZone.cpp";
const wchar_t kParse[] = L"Korvex::Mail::TimeZone::ParseOLTimeZoneProp";

// The fixed parts of the definition blob as this system writes it.
constexpr ULONG kBlobHeader = 8;    // versions, cbHeader, flags, cchKeyName
constexpr ULONG kRuleCount = 2;     // cRules after the key name
constexpr WORD kKeyNamePresent = 0x0002;
constexpr WORD kRuleReserved = 0x003E;
constexpr WORD kRuleInEffect = 0x0002;
constexpr WORD kRuleYear = 1601;
constexpr ULONG kLongestKeyName = (0xFFFF - 6) / 2;  // cbHeader = 2n + 6 fits 16 bits

// Offsets inside one rule.
constexpr ULONG kRuleYearAt = 6;
constexpr ULONG kRuleBiasAt = 22;
constexpr ULONG kRuleStandardBiasAt = 26;
constexpr ULONG kRuleDaylightBiasAt = 30;
constexpr ULONG kRuleStandardDateAt = 34;
constexpr ULONG kRuleDaylightDateAt = 50;

void Put16(BYTE *at, WORD value)
{
    at[0] = static_cast<BYTE>(value);
    at[1] = static_cast<BYTE>(value >> 8);
}

void Put32(BYTE *at, LONG value)
{
    const DWORD bits = static_cast<DWORD>(value);
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<BYTE>(bits >> (8 * i));
    }
}

WORD Get16(const BYTE *at)
{
    return static_cast<WORD>(at[0] | at[1] << 8);
}

LONG Get32(const BYTE *at)
{
    return static_cast<LONG>(static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 |
                             static_cast<DWORD>(at[2]) << 16 | static_cast<DWORD>(at[3]) << 24);
}

void PutDate(BYTE *at, const SYSTEMTIME &time)
{
    const WORD fields[8] = {time.wYear, time.wMonth,  time.wDayOfWeek, time.wDay,
                            time.wHour, time.wMinute, time.wSecond,    time.wMilliseconds};
    for (int i = 0; i < 8; ++i) {
        Put16(at + 2 * i, fields[i]);
    }
}

SYSTEMTIME GetDate(const BYTE *at)
{
    SYSTEMTIME time{};
    WORD *fields[8] = {&time.wYear, &time.wMonth,  &time.wDayOfWeek, &time.wDay,
                       &time.wHour, &time.wMinute, &time.wSecond,    &time.wMilliseconds};
    for (int i = 0; i < 8; ++i) {
        *fields[i] = Get16(at + 2 * i);
    }
    return time;
}

}  // namespace

TimeZone::TimeZone(const wchar_t *id)
{
    Util::CopyString(m_pszId, id);
}

TimeZone::~TimeZone()
{
    Util::SafeDelete(m_pszId);
}

void TimeZone::SetId(const wchar_t *id)
{
    wchar_t *copy = nullptr;
    Util::CopyString(copy, id);
    Util::SafeDelete(m_pszId);
    m_pszId = copy;
}

void TimeZone::SetRule(Rule &rule, int week, int dayOfWeek, int month, int hour, int minute, int second,
                       int dayOfMonth)
{
    if (week == -1) {
        week = 5;
    } else if (week == 0) {
        week = (dayOfMonth + 6) / 7;
    }
    rule = {week, dayOfWeek, month, hour, minute, second};
}

void TimeZone::SetStandardStart(int week, int dayOfWeek, int month, int hour, int minute, int second, int dayOfMonth)
{
    SetRule(m_standard, week, dayOfWeek, month, hour, minute, second, dayOfMonth);
}

void TimeZone::SetDaylightStart(int week, int dayOfWeek, int month, int hour, int minute, int second, int dayOfMonth)
{
    SetRule(m_daylight, week, dayOfWeek, month, hour, minute, second, dayOfMonth);
}

void TimeZone::GetRule(const Rule &rule, SYSTEMTIME &time)
{
    time.wYear = 0;
    time.wMonth = static_cast<WORD>(rule.month);
    time.wDayOfWeek = static_cast<WORD>(rule.dayOfWeek);
    time.wDay = static_cast<WORD>(rule.week);
    time.wHour = static_cast<WORD>(rule.hour);
    time.wMinute = static_cast<WORD>(rule.minute);
    time.wSecond = static_cast<WORD>(rule.second);
    time.wMilliseconds = 0;
}

void TimeZone::GetStandardStart(SYSTEMTIME &time) const
{
    GetRule(m_standard, time);
}

void TimeZone::GetDaylightStart(SYSTEMTIME &time) const
{
    GetRule(m_daylight, time);
}

void TimeZone::TakeRule(Rule &rule, const SYSTEMTIME &time)
{
    rule.week = time.wDay;
    rule.dayOfWeek = time.wDayOfWeek;
    rule.month = time.wMonth;
    rule.hour = time.wHour;
    rule.minute = time.wMinute;
}

void TimeZone::Populate(LONG &bias, LONG &daylightBias, SYSTEMTIME &standardDate, SYSTEMTIME &daylightDate) const
{
    bias = -m_nStandardOffset;
    if (m_nStandardOffset == 0 && m_nDaylightOffset == 0) {
        return;
    }
    GetRule(m_standard, standardDate);
    standardDate.wSecond = 0;
    daylightBias = m_nStandardOffset - m_nDaylightOffset;
    GetRule(m_daylight, daylightDate);
    daylightDate.wSecond = 0;
}

BOOL TimeZone::PopulateTimeZoneInfo(TIME_ZONE_INFORMATION &info) const
{
    info = {};
    Populate(info.Bias, info.DaylightBias, info.StandardDate, info.DaylightDate);
    return TRUE;
}

BOOL TimeZone::PopulateTimeZoneInfo(OlkTimeZone &info) const
{
    info = {};
    Populate(info.lBias, info.lDaylightBias, info.stStandardDate, info.stDaylightDate);
    return TRUE;
}

BOOL TimeZone::PopulateTimeZoneInfo(_TZI &info) const
{
    info = {};
    Populate(info.Bias, info.DaylightBias, info.StandardDate, info.DaylightDate);
    return TRUE;
}

void TimeZone::Initialize(const OlkTimeZone &info, const wchar_t *name)
{
    m_nStandardOffset = -info.lBias;
    m_nDaylightOffset = -info.lBias - info.lDaylightBias;
    TakeRule(m_standard, info.stStandardDate);
    TakeRule(m_daylight, info.stDaylightDate);
    SetId(name);
}

void TimeZone::Initialize(const TIME_ZONE_INFORMATION &info)
{
    m_nStandardOffset = -info.Bias;
    TakeRule(m_standard, info.StandardDate);
    if (info.DaylightDate.wMonth != 0) {
        m_nDaylightOffset = -info.Bias - info.DaylightBias;
        TakeRule(m_daylight, info.DaylightDate);
    } else {
        m_nDaylightOffset = 0;
        TakeRule(m_daylight, SYSTEMTIME{});
    }
    wchar_t name[32 + 1] = {};
    std::memcpy(name, info.StandardName, sizeof(info.StandardName));
    SetId(name);
}

void TimeZone::Initialize(const TimeZone &other)
{
    if (&other == this) {
        return;
    }
    SetId(other.m_pszId);
    m_nStandardOffset = other.m_nStandardOffset;
    m_standard = other.m_standard;
    m_nDaylightOffset = other.m_nDaylightOffset;
    m_daylight = other.m_daylight;
}

BOOL TimeZone::MakeOLTimeZoneProp(BYTE **blob, ULONG *size) const
{
    if (!blob || !size) {
        return FALSE;
    }
    *blob = nullptr;
    *size = 0;
    const size_t length = m_pszId ? wcslen(m_pszId) : 0;
    if (length > kLongestKeyName) {
        return FALSE;
    }
    const ULONG chars = static_cast<ULONG>(length);
    const ULONG total = kBlobHeader + 2 * chars + kRuleCount + cbRule;
    BYTE *out = new (std::nothrow) BYTE[total]();
    if (!out) {
        return FALSE;
    }
    out[0] = 0x02;
    out[1] = 0x01;
    Put16(out + 2, static_cast<WORD>(2 * chars + 6));
    Put16(out + 4, kKeyNamePresent);
    Put16(out + 6, static_cast<WORD>(chars));
    for (ULONG i = 0; i < chars; ++i) {
        Put16(out + kBlobHeader + 2 * i, static_cast<WORD>(m_pszId[i]));
    }
    Put16(out + kBlobHeader + 2 * chars, 1);

    OlkTimeZone record{};
    PopulateTimeZoneInfo(record);
    BYTE *rule = out + kBlobHeader + 2 * chars + kRuleCount;
    rule[0] = 0x02;
    rule[1] = 0x01;
    Put16(rule + 2, kRuleReserved);
    Put16(rule + 4, kRuleInEffect);
    Put16(rule + kRuleYearAt, kRuleYear);
    Put32(rule + kRuleBiasAt, record.lBias);
    Put32(rule + kRuleStandardBiasAt, record.lStandardBias);
    Put32(rule + kRuleDaylightBiasAt, record.lDaylightBias);
    PutDate(rule + kRuleStandardDateAt, record.stStandardDate);
    PutDate(rule + kRuleDaylightDateAt, record.stDaylightDate);

    *blob = out;
    *size = total;
    return TRUE;
}

HRESULT TimeZone::ParseOLTimeZoneProp(const BYTE *blob, ULONG size, OlkTimeZone &info, wchar_t **keyName)
{
    if (keyName) {
        *keyName = nullptr;
    }
    if (!blob) {
        size = 0;
    }
    HRESULT result = MAPI_E_NOT_FOUND;
    ULONG at = size < 2 ? size : 2;  // the two version bytes
    ULONG firstRule = 4;
    std::wstring name;
    if (size - at > 2) {
        firstRule = Get16(blob + at) + 4UL;
        at += 2;
    }
    if (size - at > 2) {
        at += 2;  // flags
    }
    if (size - at > 2) {
        const ULONG chars = Get16(blob + at);
        at += 2;
        if (size - at < 2 * chars) {
            KVX_RPC_ERROR(kParse)(L"Parse error: cbKeyName=%d, cbRemaining=%d", 2 * chars, size - at);
            return MAPI_E_NOT_FOUND;
        }
        name.reserve(chars);
        for (ULONG i = 0; i < chars; ++i) {
            name += static_cast<wchar_t>(Get16(blob + at + 2 * i));
        }
    }
    if (firstRule >= size) {
        KVX_RPC_ERROR(kParse)(L"Parse error: wCbHeader=%d, cbSize=%d", firstRule, size);
        return MAPI_E_NOT_FOUND;
    }

    SYSTEMTIME now{};
    GetSystemTime(&now);
    const ULONG rules = (size - firstRule) / cbRule;
    for (ULONG i = 0; i < rules; ++i) {
        const BYTE *rule = blob + firstRule + i * cbRule;
        const WORD year = Get16(rule + kRuleYearAt);
        if (year > now.wYear) {
            KVX_RPC_COMMENT(Util::LogBits::AreaGeneral, Util::LogBits::General)(
                L"TZRule for '%s'is in the future, wYear=%d", name.c_str(), year);
            continue;
        }
        info = {};
        info.lBias = Get32(rule + kRuleBiasAt);
        info.lStandardBias = Get32(rule + kRuleStandardBiasAt);
        info.lDaylightBias = Get32(rule + kRuleDaylightBiasAt);
        info.stStandardDate = GetDate(rule + kRuleStandardDateAt);
        info.stDaylightDate = GetDate(rule + kRuleDaylightDateAt);
        result = S_OK;
    }
    if (result == S_OK && keyName) {
        Util::CopyString(*keyName, name.c_str());
    }
    return result;
}

BOOL TimeZone::GetNormalizeDstStartDate(SYSTEMTIME &time, int year) const
{
    GetRule(m_daylight, time);
    if (m_daylight.week < 1 || m_daylight.week > 5 || m_daylight.dayOfWeek < 0 || m_daylight.dayOfWeek > 6 ||
        year < 1601 || year > 30827) {
        return FALSE;
    }
    SYSTEMTIME first = time;
    first.wYear = static_cast<WORD>(year);
    first.wDay = 1;
    first.wDayOfWeek = 0;
    FILETIME at{};
    if (!SystemTimeToFileTime(&first, &at) || !FileTimeToSystemTime(&at, &first)) {
        return FALSE;
    }
    SYSTEMTIME wanted = first;
    wanted.wDay = static_cast<WORD>(1 + (m_daylight.dayOfWeek - first.wDayOfWeek + 7) % 7 + 7 * (m_daylight.week - 1));
    if (!SystemTimeToFileTime(&wanted, &at)) {
        if (m_daylight.week != 5) {
            return FALSE;
        }
        wanted.wDay = static_cast<WORD>(wanted.wDay - 7);
        if (!SystemTimeToFileTime(&wanted, &at)) {
            return FALSE;
        }
    }
    return FileTimeToSystemTime(&at, &time);
}

}  // namespace Korvex::Mail
