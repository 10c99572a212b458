// One time zone of a calendar item: an id (an Olson or Windows zone name), the standard and
// daylight offsets in minutes east of UTC, and the two yearly transition rules. It converts to and
// from the Windows zone record, the registry's TZI record, Outlook's zone record and Outlook's
// zone definition blob.
//   TimeZone zone(L"America/New_York");
//   zone.SetStandardOffset(-300); zone.SetDaylightOffset(-240);
//   zone.SetStandardStart(1, 0, 11, 2, 0, 0, 0); zone.SetDaylightStart(2, 0, 3, 2, 0, 0, 0);
//   BYTE *blob = nullptr; ULONG size = 0;
//   if (zone.MakeOLTimeZoneProp(&blob, &size)) { ...; delete[] blob; }
#pragma once

#include <windows.h>

#include <cstddef>

#include "KvxExports.h"

namespace Korvex::Mail {

class KVXRPC_API TimeZone {
public:
    // Outlook's zone record of an item (48 bytes, little-endian). UTC = local + lBias; the dates
    // are in the day-in-month form (wYear 0, wDay = week 1..5, 5 the last).
    struct OlkTimeZone {
        LONG lBias;
        LONG lStandardBias;
        LONG lDaylightBias;
        WORD wStandardYear;
        SYSTEMTIME stStandardDate;
        WORD wDaylightYear;
        SYSTEMTIME stDaylightDate;
    };

    // The registry's TZI value (44 bytes).
    struct _TZI {
        LONG Bias;
        LONG StandardBias;
        LONG DaylightBias;
        SYSTEMTIME StandardDate;
        SYSTEMTIME DaylightDate;
    };

    explicit TimeZone(const wchar_t *id = nullptr);  // every other field zero
    ~TimeZone();
    TimeZone(const TimeZone &) = delete;
    TimeZone &operator=(const TimeZone &) = delete;

    void SetId(const wchar_t *id);
    const wchar_t *GetId() const { return m_pszId; }

    void SetStandardOffset(int minutes) { m_nStandardOffset = minutes; }
    int GetStandardOffset() const { return m_nStandardOffset; }
    void SetDaylightOffset(int minutes) { m_nDaylightOffset = minutes; }
    int GetDaylightOffset() const { return m_nDaylightOffset; }

    // Week 1..5 (5 the last); -1 means the last; 0 means the rule is given by its day of month,
    // whose week is stored. Day of week 0 (Sunday) to 6, month 1..12 (0: no transitions).
    void SetStandardStart(int week, int dayOfWeek, int month, int hour, int minute, int second, int dayOfMonth);
    void SetDaylightStart(int week, int dayOfWeek, int month, int hour, int minute, int second, int dayOfMonth);
    // The rule in the day-in-month form.
    void GetStandardStart(SYSTEMTIME &time) const;
    void GetDaylightStart(SYSTEMTIME &time) const;

    BOOL HasTransition() const { return m_standard.month != 0; }

    // The record cleared and filled from the zone; always TRUE. A zone with both offsets 0 gives
    // UTC without transitions.
    BOOL PopulateTimeZoneInfo(TIME_ZONE_INFORMATION &info) const;
    BOOL PopulateTimeZoneInfo(OlkTimeZone &info) const;
    BOOL PopulateTimeZoneInfo(_TZI &info) const;

    // From Outlook's record (lStandardBias and the years are not read; the rule seconds stay).
    void Initialize(const OlkTimeZone &info, const wchar_t *name);
    // From a Windows record; the id becomes its standard name.
    void Initialize(const TIME_ZONE_INFORMATION &info);
    // A deep copy of the other zone.
    void Initialize(const TimeZone &other);

    // Outlook's zone definition blob of the zone (its id as the key name, one rule): a new array
    // the caller frees with delete[]. FALSE, with nothing allocated, for an id too long for the
    // blob's 16-bit fields.
    BOOL MakeOLTimeZoneProp(BYTE **blob, ULONG *size) const;
    // Reads a zone definition blob: the last rule not in the future fills the record, and the key
    // name comes back as a new text (freed with SafeDelete). MAPI_E_NOT_FOUND, with a null key
    // name, when the blob holds no usable rule.
    static HRESULT ParseOLTimeZoneProp(const BYTE *blob, ULONG size, OlkTimeZone &info, wchar_t **keyName);

    // The date and time of the change to daylight time in the year. FALSE for a rule that names
    // no valid day.
    BOOL GetNormalizeDstStartDate(SYSTEMTIME &time, int year) const;

    static constexpr ULONG cbRule = 66;

private:
    struct Rule {
        int week = 0;
        int dayOfWeek = 0;
        int month = 0;
        int hour = 0;
        int minute = 0;
        int second = 0;
    };

    static void SetRule(Rule &rule, int week, int dayOfWeek, int month, int hour, int minute, int second,
                        int dayOfMonth);
    static void GetRule(const Rule &rule, SYSTEMTIME &time);
    static void TakeRule(Rule &rule, const SYSTEMTIME &time);
    // Bias, daylight bias and the two dates shared by the three records.
    void Populate(LONG &bias, LONG &daylightBias, SYSTEMTIME &standardDate, SYSTEMTIME &daylightDate) const;

    wchar_t *m_pszId = nullptr;
    int m_nStandardOffset = 0;
    Rule m_standard;
    int m_nDaylightOffset = 0;
    Rule m_daylight;
};

static_assert(sizeof(TimeZone::OlkTimeZone) == 48, "Outlook's zone record is 48 bytes");
static_assert(offsetof(TimeZone::OlkTimeZone, stStandardDate) == 14);
static_assert(offsetof(TimeZone::OlkTimeZone, wDaylightYear) == 30);
static_assert(offsetof(TimeZone::OlkTimeZone, stDaylightDate) == 32);
static_assert(sizeof(TimeZone::_TZI) == 44, "the registry's TZI value is 44 bytes");
static_assert(offsetof(TimeZone::_TZI, StandardDate) == 12);
static_assert(offsetof(TimeZone::_TZI, DaylightDate) == 28);

}  // namespace Korvex::Mail
