/*
 * Keeps one recurrence rule as plain fields and carries it between callers and the item's
 * recurrence stream. The frequency set by SetRecurrenceType steers the later setters, which read
 * it to choose a pattern type or to ignore the call, so it comes first. UTC times enter through
 * the pattern's zone and are held as wall-clock minutes, split into a midnight date and offsets
 * from it. Loading settles the zone before it hands the stream to the reader. Saving computes the
 * derived fields, builds the blob in memory, commits it to the stream and only then updates the
 * item's own properties.
 */
#include "Convert/COutlookRecurrencePattern.h"

#include <mapicode.h>

#include "Base/StringUtil.h"
#include "Convert/COutlookRecurrenceException.h"
#include "Convert/OlkEnums.h"
#include "Convert/RecurrenceBlobWriter.h"
#include "Convert/ZoneFileTime.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/Appt.h"
#include "Mapi/NamedPropsManager.h"
#include "ScopedInterface.h"

namespace Korvex::Mapi {

namespace {

using Util::LogBits::AreaGeneral;
using Util::LogBits::AreaMAPI;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

const wchar_t kSource[] = L"OutlookAppointment";

// FILETIME counts 100-nanosecond ticks, so a minute is 60 * 10,000,000 of them.
constexpr ULONGLONG kTicksPerMinute = 600000000ULL;

// Changes the unit only, with no zone shift: a wall-clock count gives a wall-clock FILETIME, which
// callers convert to UTC themselves.
FILETIME MinutesToFileTime(ULONG minutes)
{
    const ULONGLONG ticks = static_cast<ULONGLONG>(minutes) * kTicksPerMinute;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The division drops seconds and fractions, so 10:00:59 gives the same minute as 10:00:00.
ULONG FileTimeToMinutes(const FILETIME &time)
{
    const ULONGLONG ticks = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<ULONG>(ticks / kTicksPerMinute);
}

}  // namespace

COutlookRecurrencePattern::COutlookRecurrencePattern(Appt &appt) : m_pAppt(appt)
{
    // A system that reports no zone leaves the record cleared: offsets 0, no rules, an empty id.
    TIME_ZONE_INFORMATION machine{};
    // This zone serves a new pattern and stays in force after a load that finds no zone on the
    // item.
    GetTimeZoneInformation(&machine);
    m_TimeZone.Initialize(machine);
}

COutlookRecurrencePattern::~COutlookRecurrencePattern()
{
    ClearExceptions();
}

// Frees the owned records and empties their list, so no freed pointer stays behind and a second
// call does nothing. The two lists of exception dates are not touched.
void COutlookRecurrencePattern::ClearExceptions()
{
    for (COutlookRecurrenceException *exception : m_ModifiedExceptionsDetails) {
        delete exception;
    }
    m_ModifiedExceptionsDetails.clear();
}

// Resets frequency, pattern type and period together, so an interval set earlier is lost. A yearly
// rule is a monthly one with a period of 12, and a daily period counts minutes, 1440 for one day.
// Day, mask, instance and month keep their values.
void COutlookRecurrencePattern::SetRecurrenceType(ULONG type)
{
    struct Rule {
        ULONG type;
        WORD frequency;
        WORD pattern;
        ULONG period;
    };
    static const Rule rules[] = {
        {Olk::olRecursDaily, kDaily, kPatternDay, 1440},        {Olk::olRecursWeekly, kWeekly, kPatternWeek, 1},
        {Olk::olRecursMonthly, kMonthly, kPatternMonth, 1},     {Olk::olRecursMonthNth, kMonthly, kPatternMonthNth, 1},
        {Olk::olRecursYearly, kYearly, kPatternMonth, 12},      {Olk::olRecursYearNth, kYearly, kPatternMonthNth, 12},
    };
    for (const Rule &rule : rules) {
        if (rule.type == type) {
            m_wRecurFrequency = rule.frequency;
            m_wPatternType = rule.pattern;
            m_ulPeriod = rule.period;
        }
    }
}

// Monthly and yearly rules need the pattern type to tell a fixed day from an nth weekday. A
// pattern with no frequency yet also reports daily here, while GetPRRecurrenceType gives 0 for it.
ULONG COutlookRecurrencePattern::GetRecurrenceType() const
{
    switch (m_wRecurFrequency) {
    case kWeekly:
        return Olk::olRecursWeekly;
    case kMonthly:
        return HasDayOfMonth() ? Olk::olRecursMonthly : Olk::olRecursMonthNth;
    case kYearly:
        return HasDayOfMonth() ? Olk::olRecursYearly : Olk::olRecursYearNth;
    default:
        return Olk::olRecursDaily;
    }
}

ULONG COutlookRecurrencePattern::GetPRRecurrenceType() const
{
    switch (m_wRecurFrequency) {
    case kDaily:
        return 1;
    case kWeekly:
        return 2;
    case kMonthly:
        return 3;
    case kYearly:
        return 4;
    default:
        return 0;
    }
}

// Accepts more pattern types than the setters here store: SetDayOfMonth and SetRecurrenceType use
// only kPatternMonth for such rules.
bool COutlookRecurrencePattern::HasDayOfMonth() const
{
    return m_wPatternType == 2 || m_wPatternType == 4 || m_wPatternType == 10 || m_wPatternType == 12;
}

// A daily rule restricted to weekdays by SetDayOfWeekMask has the week pattern, so it counts as
// weekly although its frequency stays kDaily.
bool COutlookRecurrencePattern::IsWeekly() const
{
    return m_wRecurFrequency == kWeekly || (m_wRecurFrequency == kDaily && m_wPatternType != kPatternDay);
}

void COutlookRecurrencePattern::SetDayOfWeekMask(ULONG mask)
{
    switch (m_wRecurFrequency) {
    case kDaily:
        // The mask passed in is ignored for a daily rule: 62 is 2+4+8+16+32, Monday to Friday in
        // Outlook's day bits.
        m_ulWeekDayMask = 62;
        m_wPatternType = kPatternWeek;
        break;
    case kWeekly:
        m_ulWeekDayMask = mask;
        break;
    case kMonthly:
    case kYearly:
        m_ulWeekDayMask = mask;
        // A weekday mask on a monthly or yearly rule makes it an nth-weekday rule; a later
        // SetDayOfMonth turns it back, as the last call decides the pattern type.
        m_wPatternType = kPatternMonthNth;
        break;
    default:
        break;
    }
}

// Ignored without an error unless the frequency is already monthly or yearly, so the recurrence
// type has to be set beforehand. SetInstance follows the same condition.
void COutlookRecurrencePattern::SetDayOfMonth(ULONG day)
{
    if (m_wRecurFrequency == kMonthly || m_wRecurFrequency == kYearly) {
        m_ulDayOfMonth = day;
        m_wPatternType = kPatternMonth;
    }
}

void COutlookRecurrencePattern::SetInstance(ULONG instance)
{
    if (m_wRecurFrequency == kMonthly || m_wRecurFrequency == kYearly) {
        m_ulMonthOccurence = instance;
        m_wPatternType = kPatternMonthNth;
    }
}

void COutlookRecurrencePattern::SetMonthOfYear(ULONG month)
{
    if (m_wRecurFrequency == kYearly) {
        m_ulMonthOfYear = month;
    }
}

// The stored period depends on the frequency: 3 becomes 4320 minutes for a daily rule, 3 for a
// weekly or monthly one and 36 months for a yearly one. An interval of 0 is raised to 1 only for
// yearly rules.
void COutlookRecurrencePattern::SetInterval(ULONG interval)
{
    switch (m_wRecurFrequency) {
    case kDaily:
        m_ulPeriod = interval * 1440;
        // Returns the rule to every n days, which undoes a weekday restriction made by an earlier
        // SetDayOfWeekMask.
        m_wPatternType = kPatternDay;
        break;
    case kWeekly:
    case kMonthly:
        m_ulPeriod = interval;
        break;
    case kYearly:
        // Every n years: the server's yearly rules have their interval too.
        m_ulPeriod = 12 * (interval ? interval : 1);
        break;
    default:
        break;
    }
}

// Reverses SetInterval with whole-number division, so a daily period under 1440 or a yearly one
// under 12 reads as 0.
ULONG COutlookRecurrencePattern::GetInterval() const
{
    switch (m_wRecurFrequency) {
    case kDaily:
        return m_ulPeriod / 1440;
    case kWeekly:
    case kMonthly:
        return m_ulPeriod;
    case kYearly:
        return m_ulPeriod / 12;
    default:
        return 0;
    }
}

void COutlookRecurrencePattern::SetNoEndDate(BOOL noEnd)
{
    if (noEnd) {
        m_ulEndDate = kNoEndDate;
        m_ulEndType = kEndNever;
    } else {
        // Only the end type changes. After an earlier call with TRUE the end date is still
        // kNoEndDate until SetEndDate gives a real one.
        m_ulEndType = kEndByDate;
    }
}

// Leaves the stored end date alone; the end type is what makes the count decisive.
void COutlookRecurrencePattern::SetOccurrences(ULONG count)
{
    m_ulOccurrenceCount = count;
    m_ulEndType = kEndAfterCount;
}

void COutlookRecurrencePattern::SetEndDate(ULONG date)
{
    m_ulEndDate = date;
    m_ulEndType = kEndByDate;
}

void COutlookRecurrencePattern::SetEndDate(const FILETIME &time, BOOL convert)
{
    FILETIME local = time;
    // The shift to wall-clock time must come before the cut to midnight: 23:30 UTC in a zone one
    // hour ahead belongs to the next day.
    if (convert) {
        UTCFileTimeToZoneLocal(local, m_TimeZone);
    }
    const ULONG minutes = FileTimeToMinutes(local);
    // Cuts to midnight: 3000 % 1440 is 120, so 3000 becomes 2880, the start of the same day.
    SetEndDate(minutes - minutes % 1440);
}

// Splits one local minute count in two: 2885 gives the date 2880 and the start offset 5, which is
// 00:05. The pattern's zone must be set before this call, since a later zone change does not
// recompute either value.
void COutlookRecurrencePattern::SetStartDateTime(const FILETIME &utc)
{
    FILETIME local = utc;
    UTCFileTimeToZoneLocal(local, m_TimeZone);
    const ULONG minutes = FileTimeToMinutes(local);
    m_ulStartDate = minutes - minutes % 1440;
    m_ulStartTime = minutes % 1440;
}

void COutlookRecurrencePattern::SetEndDateTime(const FILETIME &utc)
{
    FILETIME local = utc;
    UTCFileTimeToZoneLocal(local, m_TimeZone);
    // Not reduced to a single day, so an occurrence that runs past midnight keeps its length: a
    // start at 23:00 is 1380 and an end at 01:00 the next day is 1500.
    m_ulEndTime = FileTimeToMinutes(local) - m_ulStartDate;
}

HRESULT COutlookRecurrencePattern::ClearRecurrencePattern()
{
    return m_pAppt.ClearRecurrencePattern();
}

HRESULT COutlookRecurrencePattern::LoadRecurrence(Mail::TimeZone::OlkTimeZone *zone, wchar_t *zoneName, BOOL keepZone)
{
    // Once a blob is loaded, further calls return at once and ignore their zone arguments, so
    // fields changed by setters are not overwritten.
    if (m_bLoaded) {
        return S_OK;
    }
    const wchar_t *name = L"Korvex::Mapi::COutlookRecurrencePattern::LoadRecurrence";
    CLogBlock block(AreaMAPI, FnInternal, name, L"");
    IMAPIProp *message = m_pAppt.MapiMsg();
    if (!message) {
        return MAPI_E_CORRUPT_DATA;
    }
    if (!keepZone) {
        if (!NamedPropsManager::GetNamedPropsFromMAPIProp(message)) {
            KVX_RPC_ERROR(name)(L"Cannot obtain named properties");
            return E_FAIL;
        }
        if (zone && zoneName) {
            m_TimeZone.Initialize(*zone, zoneName);
        } else {
            Mail::TimeZone::OlkTimeZone record{};
            wchar_t *id = nullptr;
            // When the item yields no legacy zone, the pattern keeps the zone it already had and
            // the load goes on.
            if (SUCCEEDED(m_pAppt.GetLegacyTimezone(0, record, &id, nullptr, nullptr))) {
                m_TimeZone.Initialize(record, id);
            }
            Util::SafeDelete(id);
        }
    }
    Util::ScopedInterface<IStream> stream;
    const HRESULT hr = message->OpenProperty(m_pAppt.GetRecurringStreamTag(), &IID_IStream, 0, 0,
                                             reinterpret_cast<IUnknown **>(stream.Out()));
    if (FAILED(hr) || !stream) {
        KVX_RPC_ERROR(name)(L"Cannot open reccurrence pattern stream");
        return FAILED(hr) ? hr : E_FAIL;
    }
    return InitFromRecurrenceStream(stream.Get());
}

HRESULT COutlookRecurrencePattern::SaveRecurrence()
{
    const wchar_t *name = L"Korvex::Mapi::COutlookRecurrencePattern::SaveRecurrence";
    CLogBlock block(AreaMAPI, FnInternal, name, L"");
    // Must run before the blob is built and the item updated, as both use fields it derives.
    HRESULT hr = CalculateFields();
    if (FAILED(hr)) {
        KVX_RPC_ERROR(name)(L"Cannot calculate necessary fields for recurrence pattern");
        return hr;
    }
    IMAPIProp *message = m_pAppt.MapiMsg();
    if (!message || !NamedPropsManager::GetNamedPropsFromMAPIProp(message)) {
        KVX_RPC_ERROR(name)(L"Cannot obtain named properties");
        return E_FAIL;
    }
    // The whole blob first: nothing of the item changes when it cannot be built.
    RecurrenceBlobWriter writer;
    try {
        hr = BuildRecurrenceBlob(writer);
    } catch (const std::bad_alloc &) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        return hr;
    }
    const ULONG tag = m_pAppt.GetRecurringStreamTag();
    Util::ScopedInterface<IStream> stream;
    hr = message->OpenProperty(tag, &IID_IStream, STGM_READWRITE, MAPI_MODIFY, reinterpret_cast<IUnknown **>(stream.Out()));
    // An item that has no recurrence stream yet gets one here; other failures are not retried.
    if (hr == MAPI_E_NOT_FOUND) {
        hr = message->OpenProperty(tag, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY,
                                   reinterpret_cast<IUnknown **>(stream.Out()));
    }
    if (FAILED(hr) || !stream) {
        KVX_RPC_ERROR(name)(L"Cannot open reccurrence pattern stream");
        return FAILED(hr) ? hr : E_FAIL;
    }
    const std::vector<BYTE> &bytes = writer.Bytes();
    ULARGE_INTEGER size{};
    size.QuadPart = bytes.size();
    LARGE_INTEGER zero{};
    ULONG written = 0;
    // Setting the size first drops the tail of a longer old blob, which would otherwise remain
    // behind the new bytes.
    hr = stream->SetSize(size);
    if (SUCCEEDED(hr)) {
        hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    }
    if (SUCCEEDED(hr)) {
        hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    }
    // A stream may report success after writing fewer bytes than asked, so the count is compared
    // as well.
    if (FAILED(hr) || written != bytes.size()) {
        KVX_RPC_ERROR(name)(L"Failed to write recurrence stream: %s", writer.Name(written).c_str());
        return E_FAIL;
    }
    // A property stream reaches the message only once committed; the message is saved by the caller.
    hr = stream->Commit(STGC_DEFAULT);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(name)(L"Failed to write recurrence stream: commit 0x%x", hr);
        return E_FAIL;
    }
    UpdateItemProperties();
    return S_OK;
}

// Derives the item's UTC times from the wall-clock fields. Both offsets count from the start date,
// so an end offset of 1500 lands at 01:00 on the following day.
HRESULT COutlookRecurrencePattern::UpdateItemProperties()
{
    auto utcOf = [this](ULONG minutes) {
        FILETIME time = MinutesToFileTime(minutes);
        ZoneLocalFileTimeToUTC(time, m_TimeZone);
        return time;
    };
    FILETIME start = utcOf(m_ulStartDate + m_ulStartTime);
    FILETIME end = utcOf(m_ulStartDate + m_ulEndTime);
    FILETIME clipStart = utcOf(m_ulStartDate);
    // The no-end date is a fixed marker and is stored unconverted; a zone shift would move it off
    // the value that stands for no end. A series that ends uses the date of its last occurrence.
    FILETIME clipEnd = m_ulEndType == kEndNever ? MinutesToFileTime(m_ulEndDate) : utcOf(m_ulLastOccurrenceDate);
    m_pAppt.SetStartTime(&start, &m_TimeZone);
    m_pAppt.SetEndTime(&end, &m_TimeZone);
    m_pAppt.SetClipStartTime(&clipStart);
    m_pAppt.SetClipEndTime(&clipEnd);
    m_pAppt.SetIsRecurring(TRUE);
    m_pAppt.SetIsException(FALSE);
    m_pAppt.SetRecurrenceType(static_cast<long>(GetPRRecurrenceType()));
    m_pAppt.SetSmartNoAttach(m_ModifiedExceptionsDetails.empty() ? FALSE : TRUE);
    Mail::TimeZone::OlkTimeZone record{};
    m_TimeZone.PopulateTimeZoneInfo(record);
    return m_pAppt.SetLegacyTimezone(record, m_TimeZone.GetId());
}

}  // namespace Korvex::Mapi
