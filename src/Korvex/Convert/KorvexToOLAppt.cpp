/*
 * Turns the default invitation of a server appointment into an Outlook calendar message: the MIME
 * step fills the message, then typed setters and one batch of named properties overwrite what MIME
 * cannot carry exactly. ConvertAppt takes the arguments into members shared by the steps, and
 * ConvertAppt_ runs MIME conversion, SetProperties, exceptions, SetMAPIProperties and the save in
 * that order, stopping at the first step that returns 0. The order matters because later steps
 * read what earlier ones put on the message, such as the sensitivity, or replace it, such as
 * reminder and recipients. Times travel as UTC FILETIMEs, while a recurrence pattern counts
 * wall-clock minutes since 1601 in its own zone.
 */
#include "Convert/KorvexToOLAppt.h"

#include <comdef.h>
#include <mapiutil.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "Base/StringUtil.h"
#include "Convert/COutlookRecurrencePattern.h"
#include "Convert/EnumConversions.h"
#include "Convert/ZoneFileTime.h"
#include "Holders/ScopedConvertedString.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/Appointment.h"
#include "Mapi/Appt.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Comp.h"
#include "Mapi/DateStrings.h"
#include "Mapi/Folder.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Inv.h"
#include "Mapi/ItemTags.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/OutlookUid.h"
#include "Mapi/PrimaryStore.h"
#include "Mapi/TimeZone.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

#ifndef PR_HTML
// Defined here only when the MAPI headers do not supply it. DoDelegatePrivateCheck needs the
// binary form of the tag to delete the HTML body.
#define PR_HTML PROP_TAG(PT_BINARY, 0x1013)
#endif

namespace Korvex::Mail {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::LogBits::AreaMAPI;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

const wchar_t kSource[] = L"CalendarConverter";

// ConvertAppt writes this value before the conversion. SetMAPIProperties writes the property again
// and swaps in the smaller value below when the folder's rights lack kActOnWorkflowRight.
constexpr long kSideEffects = 369;           // 0x171
constexpr long kSideEffectsNoWorkflow = 16;  // 0x10
// This mask and the next one are tested against the rights that ParentFolderRights reads from the
// folder holding the message.
constexpr ULONG kActOnWorkflowRight = 0x20;
constexpr ULONG kSeePrivateRight = 0x80;
constexpr long kRecurringApptIcon = 0x401;
// A FILETIME counts units of 100 nanoseconds, so a minute is 60 * 10,000,000 = 600,000,000 of them
// and a day is 1440 times that.
constexpr ULONGLONG kTicksPerMinute = 600000000ULL;
constexpr ULONGLONG kTicksPerDay = 864000000000ULL;

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
ULONGLONG Ticks(const FILETIME &time)
{
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The cast to DWORD keeps the low 32 bits, so Ticks and FromTicks undo each other exactly.
FILETIME FromTicks(ULONGLONG ticks)
{
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Whole minutes since 1601, with seconds cut off: 10:00:59 counts as 10:00. A present-day value is
// a little over 220 million, well inside a 32-bit long.
long Minutes(const FILETIME &time) { return static_cast<long>(Ticks(time) / kTicksPerMinute); }

// Drops const for setters that take a plain wchar_t pointer. Use it only where the callee does not
// write through the pointer, because the text still belongs to the component.
wchar_t *Mutable(const wchar_t *text) { return const_cast<wchar_t *>(text); }

// The series' first start as wall-clock minutes of the pattern's zone: a local start text as
// written, also a time that the change to daylight time skips (read, as the server reads it, an
// hour later than the clock shows); a UTC one in the pattern's zone.
ULONG WallClockStart(const wchar_t *text, const FILETIME &utcStart, const Mapi::COutlookRecurrencePattern &pattern)
{
    SYSTEMTIME written{};
    FILETIME wall{};
    // The fields go into a FILETIME with no zone applied, so a text ending in T023000 gives minute
    // 150 of its day. A date without a T, a text with a Z and a text that does not parse fall
    // through to the conversion of utcStart.
    if (text && !std::wcschr(text, L'Z') && std::wcschr(text, L'T') && DateStringToSYSTEMTIME(text, written) &&
        SystemTimeToFileTime(&written, &wall)) {
        return static_cast<ULONG>(Minutes(wall));
    }
    FILETIME local = utcStart;
    Mapi::UTCFileTimeToZoneLocal(local, pattern.GetRefOutlookRecurrencePatternTZ());
    return static_cast<ULONG>(Minutes(local));
}

}  // namespace

// Answers 1 only when the reminder flag is on the message and true. A missing argument, a failed
// read and an absent property all count as no reminder.
short GetMAPIReminderValues(IMessage *message, Mapi::NamedProps *namedProps)
{
    if (!message || !namedProps) {
        return 0;
    }
    const ULONG tag = Mapi::NAMED_PROP(Mapi::NamedProps::PidLidReminderSet, PT_BOOLEAN, namedProps);
    SizedSPropTagArray(1, tags) = {1, {tag}};
    ULONG count = 0;
    SPropValue *raw = nullptr;
    const HRESULT hr = message->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, &raw);
    ScopedBuffer<SPropValue> read(raw);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(L"GetMAPIReminderValues")(L"GetMAPIReminderValues() - GetProps() failed: %x", hr);
        return 0;
    }
    // GetProps also succeeds when the property is absent and then returns an entry whose tag has
    // the type PT_ERROR. The tag must therefore match before Value.b means anything.
    return (raw && count == 1 && raw[0].ulPropTag == tag && raw[0].Value.b) ? 1 : 0;
}

KorvexToOLAppt::KorvexToOLAppt() { m_nKeptReminder = 0; }

KorvexToOLAppt::~KorvexToOLAppt() = default;

// The aliases are not among StartConversion's arguments, so they are stored first. Only the
// pointer is kept, and the set must outlive the conversion. When StartConversion answers false it
// has already handed the error text out, which is why this path returns without CopyOut.
int KorvexToOLAppt::ConvertAppt(IMsgStore *store, IMAPITable *contentsTable, Appointment &item, IMessage *message,
                                IAddrBook *addrBook, IMimeConvertSupport *support, const wchar_t *accountAddress,
                                const AliasSet *aliases, int update, wchar_t **error, wchar_t **warning)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOLAppt::ConvertAppt";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    m_pAliases = aliases;
    if (!StartConversion(function, L"Failed to init name props...", store, contentsTable, item, message, addrBook,
                         support, accountAddress, update, error, warning)) {
        return 0;
    }
    SPropValue sideEffects{};
    sideEffects.ulPropTag = Named(Mapi::NamedProps::PidLidSideEffects, PT_LONG);
    sideEffects.Value.l = kSideEffects;
    HrSetOneProp(message, &sideEffects);
    return ConvertAppt_(store, item, message, addrBook, update, error, warning);
}

// The steps run inside a lambda so that each early return and each COM error still reaches the one
// CopyOut at the end. A step's own message is already in the error text when the line here is
// appended, so the text reads from the inner cause outwards.
int KorvexToOLAppt::ConvertAppt_(IMsgStore *store, Appointment &item, IMessage *message, IAddrBook *addrBook,
                                 int update, wchar_t **error, wchar_t **warning)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOLAppt::ConvertAppt_";
    int result = 0;
    try {
        result = [&]() -> int {
            if (!item.HasDefaultInv()) {
                KVX_RPC_ERROR(function)(L"no default inv on this appt...skipping");
                Dump(message, store, "Korvex::Mail::KorvexToOLAppt::ConvertAppt_");
                AppendError(L"no default inv on this appt...skipping.");
                return 0;
            }
            Inv &inv = item.GetDefaultInv();
            Mapi::Appt appt(message, store);
            // The flag must be read before the MIME step, which writes the reminder flag itself.
            // SetApptProps puts the kept value back when the server does not support alarms.
            if (update) {
                m_nKeptReminder = GetMAPIReminderValues(message, m_pNamedProps);
            }
            int mimeReminder = 0;
            if (!ConvertMimeIntoMessage(inv, message, addrBook, mimeReminder, 0)) {
                KVX_RPC_ERROR(function)(L"Could not convert the MIME to MAPI");
                Dump(message, store, "Korvex::Mail::KorvexToOLAppt::ConvertAppt_");
                AppendError(L"Could not convert the MIME to MAPI.");
                return 0;
            }
            appt.InitializeNew();
            appt.SetSequenceId(inv.GetSeqId());
            if (inv.NumComps() <= 0) {
                KVX_RPC_ERROR(function)(L"no comps for this appt");
                AppendError(L"no comps for this appt.");
                return 0;
            }
            // Component 0 describes the appointment or the series as a whole. Exceptions follow
            // after SetProperties, because for a series that call clears, rebuilds and saves the
            // recurrence pattern.
            Comp &comp = inv.CompAt(0);
            if (!SetProperties(comp, appt, 0, mimeReminder)) {
                AppendError(L"ERROR - SetOOMProperties() failed.\n");
                return 0;
            }
            if (!DealWithExceptions(appt, comp, item)) {
                AppendError(L"ERROR - Problem processing an exception.  Inconsistencies may result\n");
                return 0;
            }
            // The last two arguments say that this is not an exception and that nothing is to be
            // saved yet. The properties set here are committed by the WrapSaveChanges call below.
            if (!SetMAPIProperties(store, comp, appt, item.GetUid(), 0, 0)) {
                AppendError(L"ERROR - SetMAPIProperties() failed.\n");
                return 0;
            }
            // KEEP_OPEN_READWRITE leaves the message open and writable for the caller after the
            // save.
            const HRESULT hr = Mapi::WrapSaveChanges(message, KEEP_OPEN_READWRITE, FALSE);
            if (FAILED(hr)) {
                KVX_RPC_ERROR(function)(L"SaveChanges() failed: %x", hr);
                Dump(message, store, "Korvex::Mail::KorvexToOLAppt::ConvertAppt_");
                AppendError(L"SaveChanges() in Korvex::Mail::KorvexToOLAppt::Convert(New) failed().");
                return 0;
            }
            KVX_RPC_COMMENT(AreaMAPI, General)(L"Appt conversion successful");
            return 1;
        }();
    } catch (const _com_error &e) {
        // Reached, for example, when SetMAPIProperties cannot get an IMessage from the Appt and
        // throws E_NOINTERFACE. HandleComError adds the text that CopyOut then hands out.
        HandleComError(e.Error(), message, store, false);
        result = 0;
    }
    CopyOut(error, warning, result == 0);
    return result;
}

// Puts the component's rule and its end on the pattern. The caller must already have set the
// pattern's zone, start date and times of day. The recurrence type goes first, since the remaining
// properties are chosen by the rule's type.
void KorvexToOLAppt::SetSeriesRule(Mapi::Appt &appt, const Comp &comp)
{
    Mapi::COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
    const _Recurrence &rule = comp.GetRecurrence();
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Setting recurrence type...");
    pattern.SetRecurrenceType(static_cast<ULONG>(Mapi::ConvertRecurrenceTypeToOlkValue(rule.type)));
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Setting recurrence properties...");
    SetRuleProperties(pattern, rule);
    KVX_RPC_COMMENT(AreaMAPI, General)(L"...done setting recurrence properties.");
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Setting recurrence end...");
    // A rule ends in one of three ways, tested in this order: by a date when untilFlag is set,
    // never when endValue is 0, and otherwise after endValue occurrences, so 10.0 ends the series
    // after the tenth. UntilDate compares against the pattern's start time, which is why
    // SetTimesOfDay has to run before this method.
    if (rule.untilFlag) {
        pattern.SetNoEndDate(FALSE);
        pattern.SetEndDate(UntilDate(pattern, rule));
    } else if (rule.endValue == 0.0) {
        pattern.SetNoEndDate(TRUE);
    } else {
        pattern.SetNoEndDate(FALSE);
        pattern.SetOccurrences(static_cast<ULONG>(rule.endValue));
    }
    // This matters for a rule on a day that some months lack, such as the 31st in June: unless
    // toMonthEnd is set, the pattern is told to skip those months.
    if (!rule.toMonthEnd) {
        pattern.SkipMonthsWithoutTheDay();
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"done setting recurrence end.");
}

// Writes times, zones, reminder, subject and sensitivity in one of three shapes: a series with a
// pattern, an exception, or a single appointment. A nonzero exception argument wins over the
// component's own recurring flag. All three shapes call SetApptProps before using the end, because
// that call moves the end of an all-day item. mimeReminder is read only for a series.
int KorvexToOLAppt::SetProperties(Comp &comp, Mapi::Appt &appt, int exception, int mimeReminder)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOLAppt::SetProperties";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    // The current time is taken once, in UTC like start and end, so that the reminder decisions of
    // one conversion compare against the same moment.
    SYSTEMTIME nowSystem{};
    GetSystemTime(&nowSystem);
    FILETIME now{};
    if (!SystemTimeToFileTime(&nowSystem, &now)) {
        KVX_RPC_ERROR(function)(L"SystemTimeToFileTime() failed");
        AppendError(L"SystemTimeToFileTime() failed.");
        return 0;
    }
    if (!comp.GetStartDateString()) {
        KVX_RPC_ERROR(function)(L"no start date for this comp");
        AppendError(L"no start date for this comp.");
        return 0;
    }
    TimeZone *startZone = comp.GetStartDateTimeZone();
    TimeZone *endZone = comp.GetEndDateTimeZone();
    if (startZone) {
        appt.SetStartTimezone(startZone);
    }
    if (endZone) {
        appt.SetEndTimezone(endZone);
    }
    FILETIME start{};
    if (!ConvertDateStringToUTC(comp.GetStartDateString(), startZone, &start)) {
        KVX_RPC_ERROR(function)(L"could not convert start date to UTC");
        AppendError(L"could not convert start date to UTC.");
        return 0;
    }
    FILETIME end{};
    // An end text wins over a duration. The duration counts minutes and -1 stands for none: a
    // start at 10:00 with 90 gives 11:30. With neither of the two the conversion fails.
    if (comp.GetEndDateString()) {
        if (!ConvertDateStringToUTC(comp.GetEndDateString(), endZone, &end)) {
            KVX_RPC_ERROR(function)(L"could not convert end date to UTC");
            AppendError(L"could not convert end date to UTC.");
            return 0;
        }
    } else if (comp.GetDuration() != -1) {
        end = FromTicks(Ticks(start) + static_cast<ULONGLONG>(static_cast<LONGLONG>(comp.GetDuration())) * kTicksPerMinute);
    } else {
        KVX_RPC_ERROR(function)(L"no end date and missing duration for this comp");
        AppendError(L"no end date and missing duration for this comp.");
        return 0;
    }
    const _Alarm &alarm = comp.GetAlarm();
    const bool series = comp.GetIsRecurring() && !exception;
    // Reminder values are written several times and the last write stands. For a single item or an
    // exception, SetApptProps writes flag and minutes again, and the alarm block at the end
    // replaces them when the server supports alarms. A flag that cannot be written here ends the
    // conversion.
    if (!series && CompareFileTime(&now, &start) < 0) {
        if (FAILED(appt.SetReminderSet(1))) {
            KVX_RPC_ERROR(function)(L"could not set reminder flag");
            AppendError(L"could not set reminder flag.");
            return 0;
        }
        appt.SetReminderMinutes(alarm.minutesBefore);
    }
    if (series) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Clearing recurrence pattern...");
        if (Mapi::IsBESKVX()) {
            wchar_t empty[1] = {L'\0'};
            appt.SetRecurrencePatternText(empty);
        }
        // The old pattern has to go before the new rule is written. SetRuleProperties leaves
        // values of 0 as the pattern has them, so leftovers of an earlier rule would survive an
        // update.
        appt.ClearRecurrencePattern();
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Getting recurrence pattern.");
        Mapi::COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
        // The zone goes in before anything is computed from the pattern: WallClockStart converts a
        // UTC start with it, and the until date is worked out in it.
        if (startZone) {
            pattern.SetOutlookRecurrencePatternTZ(*startZone);
        }
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Setting pattern start date...");
        const ULONG wallStart = WallClockStart(comp.GetStartDateString(), start, pattern);
        // The wall-clock start is split into a midnight and a time of day. A value of 14,400,600
        // gives the start date 14,400,000 and, below, the start time 600, which is 10:00.
        pattern.SetStartDateTime(wallStart - wallStart % 1440);
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Setting pattern start time...");
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Setting oom appt props...");
        // Must come before the length is taken, since it adds the last day to the end of an
        // all-day item. A one-day item then has a length of 1440 instead of 0.
        SetApptProps(appt, comp, &end, &start, &now);
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Setting pattern end time...");
        // Every occurrence lasts as long as the first, as the server counts it.
        const long length = std::max(Minutes(end) - Minutes(start), 0L);
        // The end time counts from the midnight of the start day and may pass 1440: a start at
        // 23:00 (1380) lasting 120 minutes ends at 1500. The length comes from UTC values, so a
        // clock change within the first occurrence does not alter it.
        pattern.SetTimesOfDay(wallStart % 1440, wallStart % 1440 + static_cast<ULONG>(length));
        SetSeriesRule(appt, comp);
        // SetApptProps switches a new item's reminder off when the first start is past. This step
        // switches it on for a series that still runs, and it does not switch anything off.
        if (mimeReminder) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"Setting reminders...");
            // The pattern's end is wall-clock time, so the current time must be brought to local
            // time before the two are compared.
            FILETIME local = now;
            if (startZone) {
                Mapi::UTCFileTimeToZoneLocal(local, *startZone);
            } else {
                Mapi::UTCFileTimeToTzLocal(local, nullptr);
            }
            // End date plus end time is the minute at which the last occurrence is over, for
            // example 14,400,000 + 660 for one that ends at 11:00. The sum is widened to 64 bits
            // so that it cannot wrap. A series without an end skips the comparison.
            const ULONGLONG patternEnd = static_cast<ULONGLONG>(pattern.GetEndDate()) + pattern.GetEndTime();
            if (pattern.GetNoEndDate() || patternEnd > Ticks(local) / kTicksPerMinute) {
                appt.SetReminderSet(1);
                appt.SetReminderMinutes(alarm.minutesBefore);
            }
            KVX_RPC_COMMENT(AreaMAPI, General)(L"...done setting reminders");
        }
        // Saved only after zone, dates, times and rule are all in the pattern.
        const HRESULT hr = pattern.SaveRecurrence();
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"SaveRecurrence() failed: %x", hr);
            AppendError(L"SaveRecurrence() failed.");
            return 0;
        }
    } else if (exception) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Setting start date...");
        // An exception has no pattern of its own here to carry the zone, so the zone's rules go
        // directly onto the item.
        if (startZone) {
            TimeZone::OlkTimeZone record{};
            startZone->PopulateTimeZoneInfo(record);
            appt.SetLegacyTimezone(record, startZone->GetId());
        }
        appt.SetStartTime(&start, startZone);
        appt.SetClipStartTime(&start);
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Setting oom appt props...");
        // Moves end forward for an all-day item, so end time, clip end and duration are written
        // only afterwards.
        SetApptProps(appt, comp, &end, &start, &now);
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Setting end date...");
        appt.SetEndTime(&end, endZone);
        appt.SetClipEndTime(&end);
        appt.SetDuration(Minutes(end) - Minutes(start));
    } else {
        int wasRecurring = 0;
        // An update can turn a series into a single appointment. The old pattern must then go, or
        // the item would keep recurring. The variable starts at 0, so a read that leaves it alone
        // clears nothing.
        appt.GetIsRecurring(&wasRecurring);
        if (wasRecurring) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"This appointment is no longer recurrent - clearing pattern");
            appt.ClearRecurrencePattern();
        }
        KVX_RPC_COMMENT(AreaMAPI, General)(L"setting start date");
        appt.SetStartTime(&start, startZone);
        appt.SetClipStartTime(&start);
        // An all-day item that ends on the change to daylight time has an hour less that day.
        long correction = 0;
        // Worked out while end still holds the converted value, before SetApptProps adds a day to
        // it. Without an end zone the machine's own zone decides.
        if (comp.GetIsAllDay()) {
            TimeZone zone;
            if (endZone) {
                zone.Initialize(*endZone);
            } else {
                TIME_ZONE_INFORMATION machine{};
                GetTimeZoneInformation(&machine);
                zone.Initialize(machine);
            }
            SYSTEMTIME endSystem{};
            if (zone.HasTransition() && FileTimeToSystemTime(&end, &endSystem)) {
                SYSTEMTIME change{};
                if (zone.GetNormalizeDstStartDate(change, endSystem.wYear)) {
                    // Copying the end's hour and zeroing the rest leaves only the date and the
                    // full hour to compare. With the change on the 10th, an end of the 10th at
                    // 05:00 matches, while 05:30 or the 11th at 05:00 does not.
                    change.wHour = endSystem.wHour;
                    change.wMinute = 0;
                    change.wSecond = 0;
                    change.wMilliseconds = 0;
                    FILETIME changeTime{};
                    if (SystemTimeToFileTime(&change, &changeTime) && CompareFileTime(&changeTime, &end) == 0) {
                        correction = zone.GetStandardOffset() - zone.GetDaylightOffset();
                    }
                }
            }
        }
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Setting oom appt props...");
        SetApptProps(appt, comp, &end, &start, &now);
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Setting end date...");
        // Computed in signed arithmetic because the correction can have either sign. Only the
        // written end time and clip end carry it. The duration below uses the uncorrected end, so
        // a one-day all-day item keeps 1440 minutes.
        FILETIME written = FromTicks(static_cast<ULONGLONG>(static_cast<LONGLONG>(Ticks(end)) +
                                                            static_cast<LONGLONG>(correction) *
                                                                static_cast<LONGLONG>(kTicksPerMinute)));
        appt.SetEndTime(&written, endZone);
        appt.SetClipEndTime(&written);
        appt.SetDuration(Minutes(end) - Minutes(start));
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Setting alarm props...");
    // Runs last for all three shapes, so with alarm support the server's alarm overrides each
    // reminder value written above.
    if (m_bServerSupportsAlarms) {
        appt.SetReminderSet(alarm.set);
        appt.SetReminderMinutes(alarm.minutesBefore);
        appt.SetReminderTime(&start);
        FILETIME next = m_pAppointment ? m_pAppointment->GetNextAlarm() : FILETIME{};
        // A zero high half stands for no alarm. Real times pass this test, as the high half is
        // nonzero from about seven minutes after the start of 1601.
        if (next.dwHighDateTime) {
            appt.SetReminderSignalTime(&next);
        }
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Setting subject and sensitivity...");
    appt.SetSubject(Mutable(comp.GetSubject()));
    appt.SetSensitivity(comp.GetItemSensitivity());
    KVX_RPC_COMMENT(AreaMAPI, General)(L"...done");
    return 1;
}

// Writes the properties that all three shapes share. The end is both input and output: for an
// all-day item it is changed in place, so call this once per component and use the end only
// afterwards.
void KorvexToOLAppt::SetApptProps(Mapi::Appt &appt, Comp &comp, FILETIME *end, FILETIME *start, FILETIME *now)
{
    appt.SetAllDay(comp.GetIsAllDay() ? 1 : 0);
    // The end of an all-day item is taken as its last day and becomes the midnight after it. Start
    // and end both on the 10th give an end on the 11th, which is 1440 minutes.
    if (comp.GetIsAllDay()) {
        *end = FromTicks(Ticks(*end) + kTicksPerDay);
    }
    appt.SetLocation(Mutable(comp.GetLocation()));
    appt.SetResponseRequested(comp.GetNeedRSVP() ? 1 : 0);
    appt.SetBusyStatus(static_cast<long>(Mapi::ConvertBusyStatusToOlkValue(comp.GetBusyStatus())));
    appt.SetIntendedBusyStatus(static_cast<long>(Mapi::ConvertBusyStatusToOlkValue(comp.GetIntendedBusyStatus())));
    // The state is a set of bits: 1 for an item with attendees, 2 when the user is not the
    // organizer, 4 when it is cancelled. A plain own appointment has 0, and a cancelled meeting
    // received from someone else has 7.
    long state = 0;
    if (comp.GetNumAttendees() > 0) {
        state |= 1;
    }
    if (!comp.GetIsOrganizer()) {
        state |= 2;
    }
    if (comp.GetStatus().GetIsCancelled()) {
        state |= 4;
    }
    appt.SetMeetingStatus(state);
    const _Alarm &alarm = comp.GetAlarm();
    // On an update without alarm support the flag that was on the message before the conversion is
    // kept. The signal time is left alone in this branch.
    if (m_bUpdate) {
        appt.SetReminderSet(m_bServerSupportsAlarms ? alarm.set : m_nKeptReminder);
        appt.SetReminderMinutes(alarm.minutesBefore);
        appt.SetReminderTime(start);
        return;
    }
    unsigned long remindersOn = 1;
    unsigned long minutes = 15;
    GetOutlookReminderValues(remindersOn, minutes);
    // A new item that has already started gets no reminder, whatever Outlook's default says.
    appt.SetReminderSet(CompareFileTime(now, start) < 0 ? static_cast<int>(remindersOn) : 0);
    appt.SetReminderMinutes(alarm.minutesBefore);
    appt.SetReminderTime(start);
    // The signal time counts Outlook's default minutes back from the start: 10:00 with 15 gives
    // 09:45. The alarm block in SetProperties replaces it when the server names a next alarm.
    FILETIME signal = FromTicks(Ticks(*start) - static_cast<ULONGLONG>(minutes) * kTicksPerMinute);
    appt.SetReminderSignalTime(&signal);
}

// Reads the rights on the folder that holds the message. The rights argument is set only when the
// answer is true. With reportErrors off, a failure is neither logged nor added to the error text.
bool KorvexToOLAppt::ParentFolderRights(IMsgStore *store, IMessage *message, ULONG &rights, bool reportErrors)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOLAppt::ParentFolderRights";
    SPropValue *parentRaw = nullptr;
    HRESULT hr = HrGetOneProp(message, PR_PARENT_ENTRYID, &parentRaw);
    // The holder takes the buffer before the result is checked, so that the early returns release
    // it as well.
    ScopedBuffer<SPropValue> parent(parentRaw);
    if (FAILED(hr) || !parentRaw) {
        if (reportErrors) {
            KVX_RPC_ERROR(function)(L"Failed to retreive parent folder for appointment. Error 0x%x", hr);
            Dump(message, store, "Korvex::Mail::KorvexToOLAppt::SetMAPIProperties");
            AppendError(L"Failed to retreive parent folder for appointment.");
        }
        return false;
    }
    ULONG type = 0;
    ScopedInterface<IMAPIFolder> folder;
    // MAPI_BEST_ACCESS opens the folder with whatever access the user has, so a calendar shared
    // read-only can be opened too.
    hr = store ? store->OpenEntry(parentRaw->Value.bin.cb, reinterpret_cast<ENTRYID *>(parentRaw->Value.bin.lpb),
                                  nullptr, MAPI_BEST_ACCESS, &type, reinterpret_cast<IUnknown **>(folder.Out()))
               : E_POINTER;
    if (FAILED(hr) || !folder) {
        if (reportErrors) {
            KVX_RPC_ERROR(function)(L"Failed to open calendar folder. Error 0x%x", hr);
            Dump(message, store, "Korvex::Mail::KorvexToOLAppt::SetMAPIProperties");
            AppendError(L"Failed to open calendar folder.");
        }
        return false;
    }
    Mapi::Folder access(folder.Get(), store);
    rights = access.Ace();
    return true;
}

// Collects the named properties in one array and writes them with a single SetProps. Binary ids
// and keywords are only pointed to from the array, so their holders are declared at function level
// and live until that call. An exception gets no side effects, invitee data or icon here.
int KorvexToOLAppt::SetMAPIProperties(IMsgStore *store, Comp &comp, Mapi::Appt &appt, const wchar_t *uid,
                                      int exception, int save)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOLAppt::SetMAPIProperties";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    ScopedInterface<IMessage> message;
    IMAPIProp *inner = appt.MapiMsg();
    // ConvertAppt_ catches this throw and turns it into an error text. Any other caller has to be
    // ready for it.
    if (!inner || FAILED(inner->QueryInterface(IID_IMessage, reinterpret_cast<void **>(message.Out()))) || !message) {
        throw _com_error(E_NOINTERFACE);
    }
    const bool primary = Mapi::IsPrimaryKorvexStore(store);
    // At most 10 entries are used, including those AddInviteeInfo appends, because the invited
    // flag needs the organizer and the reply time needs someone else. AddInviteeInfo does not
    // check for room, so count again before adding properties.
    SPropValue values[16] = {};
    ULONG count = 0;
    if (!exception) {
        long sideEffects = kSideEffects;
        // The folder's rights are looked up only outside the primary store. If they cannot be read
        // there, the whole step fails.
        if (!Mapi::IsBESKVX() && !primary) {
            ULONG rights = 0;
            if (!ParentFolderRights(store, message.Get(), rights, true)) {
                return 0;
            }
            if (!(rights & kActOnWorkflowRight)) {
                sideEffects = kSideEffectsNoWorkflow;
                KVX_RPC_COMMENT(AreaMAPI, General)(
                    L"User does not have the Act on workflow items right. Disabling Workflow options");
            }
        }
        values[count].ulPropTag = Named(Mapi::NamedProps::PidLidSideEffects, PT_LONG);
        values[count++].Value.l = sideEffects;
    }
    const bool cancelled = comp.GetStatus().GetIsCancelled();
    const bool recurring = comp.GetIsRecurring();
    const bool orphan = comp.GetIsOrphan();
    // Only the organizer of a live meeting with attendees gets this flag. It is true unless the
    // component is marked as never sent.
    if (!cancelled && comp.GetIsOrganizer() && comp.GetNumAttendees() > 0) {
        values[count].ulPropTag = Named(Mapi::NamedProps::PidLidFInvited, PT_BOOLEAN);
        values[count++].Value.b = comp.GetIsNeverSent() != 1;
    }
    values[count].ulPropTag = Named(Mapi::NamedProps::PidLidRecurring, PT_BOOLEAN);
    // The two flags differ for single instances: a series sets both, while an exception or an
    // orphan sets only the second.
    values[count++].Value.b = recurring && !exception && !orphan;
    values[count].ulPropTag = Named(Mapi::NamedProps::PidLidIsRecurring, PT_BOOLEAN);
    values[count++].Value.b = recurring || exception || orphan;
    Util::ScopedConvertedString<char> narrowUid(uid ? Util::UnicodeToAnsii(uid, CP_ACP) : nullptr);
    SBinary cleanId{};
    SBinary globalId{};
    ScopedBuffer<BYTE> cleanHolder;
    ScopedBuffer<BYTE> globalHolder;
    // The clean id is built from the uid alone, so all instances of a series share it. The holder
    // takes over the bytes, which SetProps reads further down.
    if (narrowUid.Get() && Mapi::ICalUidToOlkUid(narrowUid.Get(), cleanId)) {
        cleanHolder.Reset(cleanId.lpb);
        values[count].ulPropTag = Named(Mapi::NamedProps::PidLidCleanGlobalObjectId, PT_BINARY);
        values[count++].Value.bin = cleanId;
    }
    unsigned short year = 0;
    unsigned long month = 0;
    unsigned short day = 0;
    double date = 0.0;
    SYSTEMTIME instance{};
    // The global id of an exception or orphan also carries the instance's date, taken from the
    // start in the component's zone. If that date cannot be worked out, or the item is a base
    // item, year, month and day stay 0.
    if ((exception || orphan) && comp.GetStartDateString() &&
        ConvertDateStringToTzDouble(comp.GetStartDateString(), comp.GetStartDateTimeZone(), date) &&
        VariantTimeToSystemTime(date, &instance)) {
        year = instance.wYear;
        month = instance.wMonth;
        day = instance.wDay;
    }
    if (narrowUid.Get() && Mapi::ICalUidToOlkUid(narrowUid.Get(), globalId, year, month, day)) {
        globalHolder.Reset(globalId.lpb);
        values[count].ulPropTag = Named(Mapi::NamedProps::PidLidGlobalObjectId, PT_BINARY);
        values[count++].Value.bin = globalId;
    }
    // The 1 removes the recipients already on the message before the component's attendees are
    // added, because the MIME step may have put the same people there. This has to run before the
    // delegate check below, which may take the recipients off again.
    if (!exception && !AddInviteeInfo(message.Get(), appt, comp, values, count, 1)) {
        KVX_RPC_ERROR(function)(L"AddInviteeInfo() failed.");
        AppendError(L"AddInviteeInfo() failed for base appt.");
        return 0;
    }
    if (recurring && !exception) {
        values[count].ulPropTag = Mapi::kPrIconIndex;
        values[count++].Value.l = kRecurringApptIcon;
    }
    const LONGLONG updated = static_cast<LONGLONG>(static_cast<LONG>(static_cast<ULONG>(comp.GetUpdateTimeUnix())));
    values[count].ulPropTag = Named(Mapi::NamedProps::PidLidOwnerCriticalChange, PT_SYSTIME);
    // Unix seconds become FILETIME units: 11,644,473,600 seconds lie between 1601 and 1970, and
    // each second has 10,000,000 units. An update time of 0 gives 116,444,736,000,000,000.
    values[count++].Value.ft = FromTicks(static_cast<ULONGLONG>((updated + 11644473600LL) * 10000000LL));
    // Declared outside the block because the keywords entry points into this buffer until SetProps
    // has run.
    ScopedBuffer<void> keywordsData;
    Rpc::UserSession *session = Rpc::UserSession::GetInstance();
    if ((session && session->SetSupportTagNames()) || primary) {
        SPropValue keywords{};
        // Tag names take precedence over tag ids. With neither, the property is deleted, so tags
        // removed on the server also disappear from the item.
        if (!m_tagNames.empty()) {
            keywordsData.Reset(Mapi::MapTagNamesToKeywordsProp(keywords, m_tagNames, store));
        } else if (!m_tagIds.empty()) {
            keywordsData.Reset(Mapi::MapTagIdsToKeywordsProp(keywords, m_tagIds, store));
        } else {
            SizedSPropTagArray(1, tags) = {1, {Named(Mapi::NamedProps::PidNameKeywords, PT_MV_UNICODE)}};
            message->DeleteProps(reinterpret_cast<SPropTagArray *>(&tags), nullptr);
        }
        if (keywordsData) {
            values[count++] = keywords;
        }
    }
    // Reads the sensitivity that SetProperties put on the message. The batch written afterwards
    // contains none of the properties this check deletes, so it does not bring them back.
    if (!primary) {
        DoDelegatePrivateCheck(store, message.Get());
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"calling SetProps()");
    HRESULT hr = message->SetProps(count, values, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"SetProps() failed: %x", hr);
        Dump(message.Get(), store, "Korvex::Mail::KorvexToOLAppt::SetMAPIProperties");
        AppendError(L"SetProps() failed in SetMAPIProperties.");
        return 0;
    }
    if (save) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"calling WrapSaveChanges()");
        hr = Mapi::WrapSaveChanges(message.Get(), KEEP_OPEN_READWRITE | FORCE_SAVE, FALSE);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"SaveChanges() failed: %x", hr);
            Dump(message.Get(), store, "Korvex::Mail::KorvexToOLAppt::SetMAPIProperties");
            AppendError(L"SaveChanges() failed in SetMAPIProperties.");
            return 0;
        }
    }
    return 1;
}

// Reduces a private item in another user's calendar to its time when the folder's rights do not
// include kSeePrivateRight.
void KorvexToOLAppt::DoDelegatePrivateCheck(IMsgStore *store, IMessage *message)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOLAppt::DoDelegatePrivateCheck";
    SPropValue *sensitivityRaw = nullptr;
    if (FAILED(HrGetOneProp(message, PR_SENSITIVITY, &sensitivityRaw)) || !sensitivityRaw) {
        Mapi::Memory::FreeBuffer(sensitivityRaw);
        return;
    }
    const long sensitivity = sensitivityRaw->Value.l;
    Mapi::Memory::FreeBuffer(sensitivityRaw);
    // In MAPI 2 is private and 3 is company confidential. Normal (0) and personal (1) items stay
    // whole.
    if (sensitivity != 2 && sensitivity != 3) {
        return;
    }
    ULONG rights = 0;
    if (!ParentFolderRights(store, message, rights, false) || (rights & kSeePrivateRight)) {
        return;
    }
    // A private item of another user's calendar shows its time only: no subject, location, body
    // or attendees, whatever the server's answer carried.
    SizedSPropTagArray(7, tags) = {7,
                                   {PR_SUBJECT_W, PR_NORMALIZED_SUBJECT_W, PR_CONVERSATION_TOPIC_W,
                                    Named(Mapi::NamedProps::PidLidLocation, PT_UNICODE), PR_BODY_W, PR_HTML,
                                    PR_RTF_COMPRESSED}};
    const HRESULT hr = message->DeleteProps(reinterpret_cast<SPropTagArray *>(&tags), nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"DeleteProps() failed: %x", hr);
    }
    // Recipients live in a table of their own and not among the properties, so DeleteProps does
    // not reach them.
    RemoveRecipients(message);
}

// Opens the store a message belongs to through its store entry id. On success the caller owns the
// reference in store. The pointer is set to null before any lookup, so it is also defined when the
// entry id cannot be read or no support object was given.
HRESULT KorvexToOLAppt::GetStoreForMessage(IMessage *message, IMsgStore **store, IMAPISupport *support)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOLAppt::GetStoreForMessage";
    if (!message) {
        return E_INVALIDARG;
    }
    if (!store) {
        return E_POINTER;
    }
    *store = nullptr;
    SPropValue *raw = nullptr;
    HRESULT hr = HrGetOneProp(message, PR_STORE_ENTRYID, &raw);
    ScopedBuffer<SPropValue> entryId(raw);
    if (FAILED(hr) || !raw) {
        KVX_RPC_ERROR(function)(L"Failed to get store eid from message. Error 0x%x", hr);
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (!support) {
        return E_POINTER;
    }
    ULONG type = 0;
    hr = support->OpenEntry(raw->Value.bin.cb, reinterpret_cast<ENTRYID *>(raw->Value.bin.lpb), nullptr,
                            MAPI_BEST_ACCESS, &type, reinterpret_cast<IUnknown **>(store));
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"Failed to open store. Error 0x%x", hr);
    }
    return hr;
}

// Acts only when the item reads as free (0). The intended status then becomes free as well, and a
// meeting organized by someone else is shown as tentative (1). Busy starts at -1 so that an
// untouched value is not taken for free.
int KorvexToOLAppt::SetMAPIBusyProps(Mapi::Appt &appt, Comp &comp, IMessage *)
{
    long busy = -1;
    if (SUCCEEDED(appt.GetBusyStatus(&busy)) && busy == 0) {
        appt.SetIntendedBusyStatus(0);
        if (!comp.GetIsOrganizer() && comp.GetNumAttendees() > 0) {
            appt.SetBusyStatus(1);
        }
    }
    return 1;
}

// Adds organizer and attendees as recipients and works out the user's own response. It appends one
// or two entries at values[count] and advances count, so the caller must leave room for two. The
// first attendee that cannot be added ends it with 0, and those added before stay on the message.
int KorvexToOLAppt::AddInviteeInfo(IMessage *message, Mapi::Appt &, Comp &comp, SPropValue *values, ULONG &count,
                                   int removeRecipients)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOLAppt::AddInviteeInfo";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!message || !values) {
        return 0;
    }
    const std::wstring account = m_pszAccountAddress ? m_pszAccountAddress : L"";
    // The user's own answer starts as needing action. A match with the organizer makes it
    // accepted, and a matching attendee overrides that, the last match winning. Without an account
    // address nothing matches.
    Attendee::PartStat mine(Attendee::PartStat::NeedsAction);
    if (comp.GetNumAttendees() > 0) {
        if (removeRecipients) {
            RemoveRecipients(message);
        }
        if (comp.HasOrganizer()) {
            Attendee &organizer = comp.GetOrganizer();
            KVX_RPC_COMMENT(AreaMAPI, General)(L"the organizer of this appt is: %s",
                                               organizer.GetEmail() ? organizer.GetEmail() : L"");
            if (!AddAttendee(message, organizer, 3)) {
                KVX_RPC_ERROR(function)(L"could not add the organizer");
                AppendError(L"Could not add the organizer.");
                return 0;
            }
            if (!account.empty() && organizer.GetEmail() && *organizer.GetEmail() &&
                IsMatchingUser(account, organizer.GetEmail())) {
                KVX_RPC_COMMENT(AreaMAPI, General)(L"we are the organizer to automatically accepting");
                mine = Attendee::PartStat(Attendee::PartStat::Accepted);
            }
        }
        // Attendees of an exception get the same value with bit 16 added, which makes 17. The
        // organizer was added with 3 above.
        const long flags = comp.GetIsException() ? 17 : 1;
        for (int i = 0; i < comp.GetNumAttendees(); ++i) {
            Attendee &attendee = comp.GetAttendeeAt(i);
            KVX_RPC_COMMENT(AreaMAPI, General)(L"processing attendee: %s", attendee.GetEmail() ? attendee.GetEmail() : L"");
            if (!AddAttendee(message, attendee, flags)) {
                KVX_RPC_ERROR(function)(L"Could not add an attendee.");
                AppendError(L"Could not add an attendee.");
                return 0;
            }
            if (!account.empty() && attendee.GetEmail() && *attendee.GetEmail() &&
                IsMatchingUser(account, attendee.GetEmail())) {
                mine = attendee.GetPartStatus();
            }
        }
    }
    // Being the organizer decides the response on its own, whatever the attendee list says. The
    // status is written for an item without attendees too.
    const long response = comp.GetIsOrganizer() ? static_cast<long>(Olk::olResponseOrganized)
                                                : static_cast<long>(Mapi::ConvertPartStatusToOlkValue(mine));
    values[count].ulPropTag = Named(Mapi::NamedProps::PidLidResponseStatus, PT_LONG);
    values[count++].Value.l = response;
    // A reply time is written only when someone other than the organizer has answered. It is the
    // UTC time of this conversion.
    if (!comp.GetIsOrganizer() && response != static_cast<long>(Olk::olResponseNotResponded)) {
        SYSTEMTIME nowSystem{};
        GetSystemTime(&nowSystem);
        FILETIME now{};
        SystemTimeToFileTime(&nowSystem, &now);
        values[count].ulPropTag = Named(Mapi::NamedProps::PidLidAppointmentReplyTime, PT_SYSTIME);
        values[count++].Value.ft = now;
    }
    return 1;
}

}  // namespace Korvex::Mail
