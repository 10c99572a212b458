/*
 * Turns the first component of a task's default invitation into properties of an Outlook message.
 * ConvertTask drives the work in a fixed order: StartConversion, then the MIME content, then
 * dates, recurrence and reminder through the Mapi::Task wrapper, then a batch of raw MAPI
 * properties that ends in the save. Both property steps reach the same underlying message, one
 * through the wrapper and one through its IMessage interface. A failing step returns 0 after
 * AppendError, and a _com_error thrown in a step leads to the same result. Start and due dates
 * travel as UTC FILETIMEs, with g_ftNoDateMarker standing for a date the component lacks.
 */
#include "Convert/KorvexToOLTask.h"

#include <comdef.h>
#include <mapiutil.h>

#include <cwchar>
#include <string>

#include "Base/StringUtil.h"
#include "Base/TimeUtil.h"
#include "Convert/COutlookRecurrencePattern.h"
#include "Convert/EnumConversions.h"
#include "Convert/ZoneFileTime.h"
#include "Holders/ScopedConvertedString.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/Appointment.h"
#include "Mapi/Comp.h"
#include "Mapi/DateStrings.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Inv.h"
#include "Mapi/ItemTags.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/OutlookUid.h"
#include "Mapi/Task.h"
#include "Mapi/TimeZone.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Mail {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::LogBits::AreaMAPI;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

const wchar_t kSource[] = L"CalendarConverter";

constexpr long kSideEffects = 369;
constexpr long kTaskIcon = 0x500;
constexpr long kRecurringTaskIcon = 0x501;
// A FILETIME counts 100-nanosecond ticks, so a minute is 60 * 10,000,000 of them. Dividing by this
// gives minutes since 1601, the unit in which the pattern's end is compared below.
constexpr ULONGLONG kTicksPerMinute = 600000000ULL;

// Joins the two halves into one number that can be divided and compared. The cast comes before the
// shift because shifting a 32-bit DWORD by 32 is undefined.
ULONGLONG Ticks(const FILETIME &time)
{
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Drops const for setters and SPropValue members that take non-const pointers. The text still
// belongs to its source, which has to outlive the call that uses the pointer.
wchar_t *Mutable(const wchar_t *text) { return const_cast<wchar_t *>(text); }

// E_FAIL, for example, becomes "0x80004005. ", twelve characters. The last element is set by hand
// because _snwprintf leaves the text unterminated when it fills its count.
std::wstring Hex(HRESULT hr)
{
    wchar_t text[24];
    _snwprintf(text, 23, L"0x%x. ", static_cast<unsigned>(hr));
    text[23] = L'\0';
    return text;
}

}  // namespace

KorvexToOLTask::KorvexToOLTask() = default;

KorvexToOLTask::~KorvexToOLTask() = default;

// Returns 1 after both property steps have succeeded, the second of which saves. Nothing here
// undoes what earlier steps put on the message when a later one fails.
int KorvexToOLTask::ConvertTask(IMsgStore *store, IMAPITable *contentsTable, Appointment &item, IMessage *message,
                                SBinary &, IAddrBook *addrBook, IMimeConvertSupport *support,
                                const wchar_t *ownerAddress, int update, wchar_t **error, wchar_t **warning)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOLTask::ConvertTask";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!StartConversion(function, L"KorvexToOOMTask - could not init name props...", store, contentsTable, item,
                         message, addrBook, support, ownerAddress, update, error, warning)) {
        return 0;
    }
    int result = 0;
    try {
        // The lambda gives the early returns one exit: their 0 or 1 lands in result, so a failed
        // step still passes through the CopyOut below. A direct return from ConvertTask at these
        // points would leave the caller without the collected error text.
        result = [&]() -> int {
            if (!item.HasDefaultInv()) {
                KVX_RPC_ERROR(function)(L"no default inv on this task...skipping");
                AppendError(L"No default inv on this task...skipping. ");
                return 0;
            }
            Inv &inv = item.GetDefaultInv();
            Mapi::Task task(message, store);
            int mimeReminder = 0;
            // The MIME content goes in first, so values set by the later steps end up on top of
            // it. The call also fills mimeReminder, which SetTaskProperties needs for the reminder
            // of a recurring task.
            if (!ConvertMimeIntoMessage(inv, message, addrBook, mimeReminder, 0)) {
                KVX_RPC_ERROR(function)(L"Korvex::Mail::KorvexToOOMTask::Convert() - Could not convert the MIME to MAPI");
                AppendError(L"Could not convert the MIME to MAPI. ");
                return 0;
            }
            KVX_RPC_COMMENT(AreaMAPI, General)(L"starting OOM work");
            // CompAt(0) needs at least one component, so an empty invitation stops here, as does a
            // wrapper without a message.
            if (!task.MapiMsg() || inv.NumComps() <= 0) {
                return 0;
            }
            Comp &comp = inv.CompAt(0);
            if (!SetTaskProperties(comp, task, 0, mimeReminder)) {
                KVX_RPC_ERROR(function)(L"ERROR - SetOOMProperties() failed.");
                AppendError(L"ERROR - SetOOMProperties() failed. ");
                return 0;
            }
            if (!SetTaskMAPIProperties(comp, task, item.GetUid(), ownerAddress, 1)) {
                KVX_RPC_ERROR(function)(L"ERROR - SetMAPIProperties() failed.");
                AppendError(L"ERROR - SetMAPIProperties() failed. ");
                return 0;
            }
            return 1;
        }();
    } catch (const _com_error &e) {
        // Handles _com_error alone, including the E_NOINTERFACE that SetTaskMAPIProperties throws;
        // other exception types leave ConvertTask.
        HandleComError(e.Error(), message, store, true);
        result = 0;
    }
    if (!result) {
        CopyOut(error, nullptr, true);
    }
    return result;
}

// Writes dates, recurrence, reminder and descriptive fields through the task wrapper. It returns 0
// at the first date or recurrence that cannot be converted or stored, and what was set before that
// point stays on the task object. A non-zero exception keeps the pattern from being built.
int KorvexToOLTask::SetTaskProperties(Comp &comp, Mapi::Task &task, int exception, int mimeReminder)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOLTask::SetTaskProperties";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    // Both dates begin as the marker, and a missing date string leaves it there. The marker is
    // still passed to SetStartDate and SetDueDate, so a date the server no longer has does not
    // keep its earlier value.
    FILETIME start = Mapi::g_ftNoDateMarker;
    FILETIME due = Mapi::g_ftNoDateMarker;
    SYSTEMTIME nowSystem{};
    GetSystemTime(&nowSystem);
    FILETIME now{};
    if (!SystemTimeToFileTime(&nowSystem, &now)) {
        KVX_RPC_ERROR(function)(L"SystemTimeToFileTime() failed");
        AppendError(L"SystemTimeToFileTime() failed.");
        return 0;
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"getting start/end dates from the comp");
    KVX_RPC_COMMENT(AreaMAPI, General)(L"getting start/end timezones from the comp");
    TimeZone *startZone = comp.GetStartDateTimeZone();
    TimeZone *endZone = comp.GetEndDateTimeZone();
    if (comp.GetStartDateString() && !ConvertDateStringToUTC(comp.GetStartDateString(), startZone, &start)) {
        KVX_RPC_ERROR(function)(L"could not convert start date to UTC");
        AppendError(L"could not convert start date to UTC.");
        return 0;
    }
    if (comp.GetEndDateString() && !ConvertDateStringToUTC(comp.GetEndDateString(), endZone, &due)) {
        KVX_RPC_ERROR(function)(L"could not convert end date to UTC");
        AppendError(L"could not convert end date to UTC.");
        return 0;
    }
    task.SetStartDate(&start);
    task.SetDueDate(&due);
    // Read before the pattern is touched: it tells a stored series, which has to be cleared first,
    // from a task that did not recur until now.
    int wasRecurring = 0;
    task.GetIsRecurring(&wasRecurring);
    const bool completed = Mapi::ConvertTaskStatusToOlkValue(comp.GetTaskStatus()) == Olk::olTaskComplete;
    // A completed task that still recurs matches neither branch, so its stored pattern stays as it
    // is. The pattern is rebuilt for an open series and cleared when the component no longer
    // recurs.
    if (comp.GetIsRecurring() && !exception && !completed) {
        if (wasRecurring) {
            task.ClearRecurrencePattern();
        }
        Mapi::COutlookRecurrencePattern &pattern = task.GetRecurrencePatternRef();
        // A task may carry a due date without a start date; the series is then anchored on the due
        // date.
        pattern.SetStartDateTime(Mapi::IsDateSet(start) ? start : due);
        const _Recurrence &rule = comp.GetRecurrence();
        KVX_RPC_COMMENT(AreaMAPI, General)(L"setting recurrence type.");
        pattern.SetRecurrenceType(static_cast<ULONG>(Mapi::ConvertRecurrenceTypeToOlkValue(rule.type)));
        KVX_RPC_COMMENT(AreaMAPI, General)(L"setting recurrence properties.");
        SetRuleProperties(pattern, rule);
        KVX_RPC_COMMENT(AreaMAPI, General)(L"done setting recurrence properties.");
        KVX_RPC_COMMENT(AreaMAPI, General)(L"setting recurrence end.");
        // An until date wins over an occurrence count, and an endValue of 0 without an until date
        // means an endless series. With endValue 10.0 and no until date, the pattern gets 10
        // occurrences.
        if (rule.untilFlag && rule.untilUtc) {
            pattern.SetNoEndDate(FALSE);
            pattern.SetEndDate(rule.until, TRUE);
        } else if (rule.untilFlag) {
            pattern.SetNoEndDate(FALSE);
            // A task's end date is local time of its zone.
            TIME_ZONE_INFORMATION zone{};
            if (startZone) {
                startZone->PopulateTimeZoneInfo(zone);
            } else {
                pattern.GetRefOutlookRecurrencePatternTZ().PopulateTimeZoneInfo(zone);
            }
            SYSTEMTIME local{};
            SYSTEMTIME utc{};
            FILETIME until = rule.until;
            // Here the until value is local time packed in a FILETIME, so it is unpacked, shifted
            // to UTC and packed again: 18:00 in a zone two hours ahead of UTC becomes 16:00. If
            // unpacking or shifting fails, until keeps its unshifted value.
            if (FileTimeToSystemTime(&until, &local) && Util::KxTzSpecificLocalTimeToSystemTime(&zone, &local, &utc)) {
                SystemTimeToFileTime(&utc, &until);
            }
            pattern.SetEndDate(until, TRUE);
        } else if (rule.endValue == 0.0) {
            pattern.SetNoEndDate(TRUE);
        } else {
            pattern.SetNoEndDate(FALSE);
            pattern.SetOccurrences(static_cast<ULONG>(rule.endValue));
        }
        if (!rule.toMonthEnd) {
            pattern.SkipMonthsWithoutTheDay();
        }
        KVX_RPC_COMMENT(AreaMAPI, General)(L"done setting recurrence end.");
        if (mimeReminder) {
            FILETIME local = now;
            if (startZone) {
                Mapi::UTCFileTimeToZoneLocal(local, *startZone);
            } else {
                Mapi::UTCFileTimeToTzLocal(local, nullptr);
            }
            // Adds the end day and the end time, both in minutes: day value 1440 with end time 540
            // gives 1980, and the reminder is set while the local time is below that. The end of
            // the series has to be set before this point, because GetNoEndDate and GetEndDate read
            // it back.
            const ULONGLONG patternEnd = static_cast<ULONGLONG>(pattern.GetEndDate()) + pattern.GetEndTime();
            if (pattern.GetNoEndDate() || Ticks(local) / kTicksPerMinute < patternEnd) {
                task.SetReminderSet(1);
            }
        }
        // Comes after the last pattern setter, since a change made to the pattern later would miss
        // this call.
        const HRESULT hr = pattern.SaveRecurrence();
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"SaveRecurrence() failed: %x", hr);
            AppendError(L"SaveRecurrence() failed.");
            return 0;
        }
        // The current occurrence is the last one when its day is the pattern's end date.
        FILETIME current = Mapi::g_ftNoDateMarker;
        task.GetStartDate(&current);
        if (!Mapi::IsDateSet(current)) {
            task.GetDueDate(&current);
        }
        if (Mapi::IsDateSet(current)) {
            // The date is moved to local time before its time of day is cut off, because cutting
            // in UTC can give the neighbouring day. At UTC+2, 23:30 UTC on 4 May is 01:30 on 5
            // May, so the day compared with the pattern's end is the 5th.
            Mapi::UTCFileTimeToTzLocal(current, nullptr);
            Mapi::FileTimeToDateOnly(current);
            if (Ticks(current) / kTicksPerMinute == pattern.GetEndDate()) {
                task.SetDeadOccurrence(1);
            }
        }
        if (!mimeReminder) {
            task.SetResetReminder(1);
        }
    } else if (!comp.GetIsRecurring() && wasRecurring) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"This task is no longer recurrent - clearing pattern");
        task.ClearRecurrencePattern();
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"setting alarm props");
    if (m_bServerSupportsAlarms) {
        const _Alarm &alarm = comp.GetAlarm();
        // Where the server supports alarms, the component's alarm decides and replaces the
        // reminder flag set in the recurrence branch. Without that support the earlier setting
        // stands.
        task.SetReminderSet(alarm.set);
        if (alarm.set) {
            FILETIME reminder{};
            // The trigger is read in the zone of the start date, and one that does not convert
            // fails the whole step.
            if (!ConvertDateStringToUTC(alarm.trigger, startZone, &reminder)) {
                KVX_RPC_ERROR(function)(L"could not convert start date to UTC");
                AppendError(L"could not convert start date to UTC.");
                return 0;
            }
            task.SetReminderTime(&reminder);
            if (!m_bUpdate) {
                SetReminderFlagDueBy(task.MapiMsg(), reminder);
            }
        }
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"done setting alarm props");
    task.SetSubject(Mutable(comp.GetSubject()));
    task.SetImportance(static_cast<long>(Mapi::ConvertImportanceToOlkValue(comp.GetImportance())));
    task.SetTotalWork(comp.GetTotalWork());
    task.SetActualWork(comp.GetActualWork());
    task.SetCompanies(Mutable(comp.GetCompanies()));
    task.SetMileage(Mutable(comp.GetMileage()));
    task.SetBillingInformation(Mutable(comp.GetBillingInformation()));
    task.SetSensitivity(comp.GetItemSensitivity());
    return 1;
}

// Collects the properties in one array, writes them with a single SetProps and saves if asked to.
// Binary and string values are held as pointers, so the buffers and component strings behind them
// must stay unchanged until SetProps returns.
int KorvexToOLTask::SetTaskMAPIProperties(Comp &comp, Mapi::Task &task, const wchar_t *uid,
                                          const wchar_t *ownerAddress, int save)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOLTask::SetTaskMAPIProperties";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    ScopedInterface<IMessage> message;
    IMAPIProp *inner = task.MapiMsg();
    // Recipients and the save need the IMessage interface, not just IMAPIProp. A failure throws
    // instead of returning 0, and the catch in ConvertTask turns it into a failed conversion.
    if (!inner || FAILED(inner->QueryInterface(IID_IMessage, reinterpret_cast<void **>(message.Out()))) || !message) {
        throw _com_error(E_NOINTERFACE);
    }
    // With every optional block taken, 15 entries are filled. The count is not compared with the
    // array size, so adding more than one property calls for a larger array.
    SPropValue values[16] = {};
    ULONG count = 0;
    if (!comp.GetIsException()) {
        values[count].ulPropTag = Named(Mapi::NamedProps::PidLidSideEffects, PT_LONG);
        values[count++].Value.l = kSideEffects;
    }
    Util::ScopedConvertedString<char> narrowUid(uid ? Util::UnicodeToAnsii(uid, CP_ACP) : nullptr);
    SBinary cleanId{};
    SBinary globalId{};
    ScopedBuffer<BYTE> cleanHolder;
    ScopedBuffer<BYTE> globalHolder;
    // The UID is converted twice so that each property has its own allocation and each holder has
    // its own block to release. Without a UID both properties are left out.
    if (narrowUid.Get() && Mapi::ICalUidToOlkUid(narrowUid.Get(), cleanId)) {
        cleanHolder.Reset(cleanId.lpb);
        values[count].ulPropTag = Named(Mapi::NamedProps::PidLidCleanGlobalObjectId, PT_BINARY);
        values[count++].Value.bin = cleanId;
    }
    if (narrowUid.Get() && Mapi::ICalUidToOlkUid(narrowUid.Get(), globalId)) {
        globalHolder.Reset(globalId.lpb);
        values[count].ulPropTag = Named(Mapi::NamedProps::PidLidGlobalObjectId, PT_BINARY);
        values[count++].Value.bin = globalId;
    }
    const bool recurring = comp.GetIsRecurring();
    values[count].ulPropTag = Named(Mapi::NamedProps::PidLidTaskFRecurring, PT_BOOLEAN);
    values[count++].Value.b = recurring;
    TimeZone *startZone = comp.GetStartDateTimeZone();
    // Declared outside the if because the property stores just its address; the record has to live
    // until SetProps.
    TimeZone::OlkTimeZone zoneRecord{};
    if (startZone && startZone->PopulateTimeZoneInfo(zoneRecord)) {
        values[count].ulPropTag = Named(Mapi::NamedProps::PidLidTimeZoneStruct, PT_BINARY);
        values[count].Value.bin.cb = sizeof(zoneRecord);
        values[count++].Value.bin.lpb = reinterpret_cast<BYTE *>(&zoneRecord);
        values[count].ulPropTag = Named(Mapi::NamedProps::PidLidTimeZoneDescription, PT_UNICODE);
        values[count++].Value.lpszW = Mutable(startZone->GetId() ? startZone->GetId() : L"");
    }
    if (!comp.GetStatus().GetIsCancelled() && comp.GetNumAttendees() > 0) {
        // The recipients are rebuilt from nothing, so an attendee dropped on the server disappears
        // and an update adds nobody twice. A cancelled task, or one without attendees, keeps the
        // recipients it has.
        RemoveRecipients(message.Get());
        if (comp.HasOrganizer() && !AddAttendee(message.Get(), comp.GetOrganizer(), 3)) {
            KVX_RPC_ERROR(function)(L"could not set the organizer.");
            AppendError(L"Could not set the organizer for this task. ");
            return 0;
        }
        for (int i = 0; i < comp.GetNumAttendees(); ++i) {
            if (!AddAttendee(message.Get(), comp.GetAttendeeAt(i), 1)) {
                KVX_RPC_ERROR(function)(L"could not set and attendee.");
                AppendError(L"Could not set and attendee for this task. ");
                return 0;
            }
        }
    }
    const wchar_t *subject = comp.GetSubject() ? comp.GetSubject() : L"<UNKNOWN>";
    const wchar_t *owner = ownerAddress ? ownerAddress : L"";
    if (!comp.HasOrganizer()) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Task %s has no organizer -- setting task owner to store owner email", subject);
    } else if (!comp.GetOrganizer().GetEmail() || !*comp.GetOrganizer().GetEmail()) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Task %s organizer email not set -- setting to store owner email", subject);
        // This changes the component itself, so the owner expression below picks the address up,
        // and so does later code that reads the organizer.
        comp.GetOrganizer().SetEmail(owner);
    }
    values[count].ulPropTag = Named(Mapi::NamedProps::PidLidTaskOwner, PT_UNICODE);
    values[count++].Value.lpszW = Mutable(comp.HasOrganizer() && comp.GetOrganizer().GetEmail()
                                              ? comp.GetOrganizer().GetEmail()
                                              : owner);
    values[count].ulPropTag = Named(Mapi::NamedProps::PidLidTaskStatus, PT_LONG);
    values[count++].Value.l = static_cast<long>(Mapi::ConvertTaskStatusToOlkValue(comp.GetTaskStatus()));
    values[count].ulPropTag = Named(Mapi::NamedProps::PidLidPercentComplete, PT_DOUBLE);
    // The component counts from 0 to 100, while the property is a fraction: 25 becomes 0.25.
    values[count++].Value.dbl = comp.GetPercentComplete() / 100.0;
    bool completed = false;
    SYSTEMTIME completedSystem{};
    FILETIME completedTime{};
    // The completed date is an OLE automation date, and 0 or less is taken as not set. Completion
    // in this method rests on this date converting, not on the task status.
    if (comp.GetCompletedDate() > 0 && VariantTimeToSystemTime(comp.GetCompletedDate(), &completedSystem) &&
        SystemTimeToFileTime(&completedSystem, &completedTime)) {
        values[count].ulPropTag = Named(Mapi::NamedProps::PidLidTaskDateCompleted, PT_SYSTIME);
        values[count++].Value.ft = completedTime;
        completed = true;
    }
    if (comp.GetLocation() && *comp.GetLocation()) {
        values[count].ulPropTag = Named(Mapi::NamedProps::PR_KORVEX_TASK_LOCATION, PT_UNICODE);
        values[count++].Value.lpszW = Mutable(comp.GetLocation());
    }
    values[count].ulPropTag = Named(Mapi::NamedProps::PidLidTaskComplete, PT_BOOLEAN);
    // Written even when false, so a reopened task loses an earlier completion flag.
    values[count++].Value.b = completed;
    if (recurring && completed) {
        values[count].ulPropTag = Named(Mapi::NamedProps::PidLidTaskDeadOccurrence, PT_BOOLEAN);
        values[count++].Value.b = TRUE;
    }
    values[count].ulPropTag = Mapi::kPrIconIndex;
    // A completed task of a series gets the same icon as a single task.
    values[count++].Value.l = (!recurring || completed) ? kTaskIcon : kRecurringTaskIcon;
    ScopedBuffer<void> keywordsData;
    SPropValue keywords{};
    // Tag names win over tag ids. With neither, the keywords are deleted at once, since merely
    // leaving them out of the array would keep the old ones on the message.
    if (!m_tagNames.empty()) {
        keywordsData.Reset(Mapi::MapTagNamesToKeywordsProp(keywords, m_tagNames, m_pMsgStore));
    } else if (!m_tagIds.empty()) {
        keywordsData.Reset(Mapi::MapTagIdsToKeywordsProp(keywords, m_tagIds, m_pMsgStore));
    } else {
        SizedSPropTagArray(1, tags) = {1, {Named(Mapi::NamedProps::PidNameKeywords, PT_MV_UNICODE)}};
        message->DeleteProps(reinterpret_cast<SPropTagArray *>(&tags), nullptr);
    }
    if (keywordsData) {
        // Copies the value but not the memory behind it, so keywordsData has to stay in scope
        // until SetProps.
        values[count++] = keywords;
    }
    HRESULT hr = message->SetProps(count, values, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"KorvexToOOMAppt::SetMAPIProperties() - SetProps() failed: %x", hr);
        AppendError((L"SetProps() failed for this task, hr: " + Hex(hr)).c_str());
        return 0;
    }
    if (save) {
        // KEEP_OPEN_READWRITE leaves the message usable after the save, and FORCE_SAVE lets this
        // version win over changes saved through another open copy.
        hr = Mapi::WrapSaveChanges(message.Get(), KEEP_OPEN_READWRITE | FORCE_SAVE, FALSE);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"SaveChanges() failed: %x", hr);
            AppendError((L"SaveChanges() failed for this task, hr: " + Hex(hr)).c_str());
            return 0;
        }
    }
    return 1;
}

}  // namespace Korvex::Mail
