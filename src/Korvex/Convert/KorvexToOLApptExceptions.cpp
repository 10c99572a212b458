// The exceptions of a series written into Outlook: a changed occurrence becomes the embedded
// exception message of the series, a cancelled or excluded one is deleted from the pattern, and
// dates that are no occurrence of the series are reported as warnings.
#include "Convert/KorvexToOLAppt.h"

#include <comdef.h>
#include <mapiutil.h>

#include <cwchar>
#include <string>

#include "Convert/COutlookRecurrenceException.h"
#include "Convert/COutlookRecurrencePattern.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/Appointment.h"
#include "Mapi/Appt.h"
#include "Mapi/Attendee.h"
#include "Mapi/Comp.h"
#include "Mapi/DateStrings.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Inv.h"
#include "Mapi/TimeZone.h"
#include "ScopedInterface.h"

namespace Korvex::Mail {

namespace {

using Util::ScopedInterface;
using Util::LogBits::AreaMAPI;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

const wchar_t kSource[] = L"CalendarConverter";
// Message class that MakeExceptionToRecurrence writes to an embedded exception message once the
// MIME conversion has filled it.
const wchar_t kExceptionClass[] = L"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}";
// Recipient type handed to AddAttendee for someone invited to the series but absent from the
// changed occurrence.
constexpr long kDeletedInException = 33;

// A recurrence id: a date-time text, or zone parameter "=" zone id ":" date-time.
struct RecurId {
    // Empty when the id has no equals sign; the date-time is then read in a zone the caller picks.
    std::wstring zone;
    // Empty when the id has an equals sign but no colon after it. Both callers treat that as an
    // unreadable id, add a warning and skip the entry.
    std::wstring dateTime;
};

// Splits at the first equals sign and the first colon after it.
// "TZID=Europe/Berlin:20240305T090000" gives zone "Europe/Berlin" and date-time "20240305T090000",
// while "20240305T080000Z" has no equals sign and becomes the date-time whole. The text before the
// equals sign is dropped without being checked. The text must not be null, which both callers test
// first.
RecurId SplitRecurId(const wchar_t *text)
{
    RecurId id;
    const std::wstring whole = text;
    const size_t equals = whole.find(L'=');
    if (equals == std::wstring::npos) {
        id.dateTime = whole;
        return id;
    }
    const size_t colon = whole.find(L':', equals);
    if (colon == std::wstring::npos) {
        id.zone = whole.substr(equals + 1);
        return id;
    }
    id.zone = whole.substr(equals + 1, colon - equals - 1);
    id.dateTime = whole.substr(colon + 1);
    return id;
}

// The record of the occurrence, or null with deleted set when the pattern lists it as deleted,
// also when an earlier step of this conversion deleted it.
Mapi::COutlookRecurrenceException *LiveOccurrence(Mapi::COutlookRecurrencePattern &pattern, const FILETIME &start,
                                                  int &deleted)
{
    // Callers tell three results apart: a record, null with deleted at 1 for an occurrence that is
    // already gone, and null with deleted at 0 for a date that is no occurrence of the series.
    deleted = 0;
    Mapi::COutlookRecurrenceException *occurrence = pattern.GetOccurrence(start, &deleted);
    if (occurrence && occurrence->GetDeleted()) {
        deleted = 1;
        return nullptr;
    }
    return occurrence;
}

// Ignores case and treats a null address as an empty one, so two attendees without an address
// count as the same.
bool SameAddress(const wchar_t *a, const wchar_t *b) { return _wcsicmp(a ? a : L"", b ? b : L"") == 0; }

}  // namespace

// Applies the changed occurrences first, then the cancelled ids, then the excluded ones, and saves
// the pattern once at the end. A 0 from any step ends the work before that save. Entries that are
// merely skipped return 1, so one unusable date does not hold up the rest.
int KorvexToOLAppt::DealWithExceptions(Mapi::Appt &appt, Comp &comp, Appointment &item)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOLAppt::DealWithExceptions";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!comp.GetIsRecurring()) {
        return 1;
    }
    const int exceptions = item.NumExceptions();
    for (int i = 0; i < exceptions; ++i) {
        if (!MakeExceptionToRecurrence(appt, item.ExceptionAt(i), item.GetUid(), comp)) {
            KVX_RPC_ERROR(function)(L"MakeExceptionToRecurrence() failed on [%d of %d]", i + 1, exceptions);
            return 0;
        }
    }
    // Serves only to look up zones named inside the ids. Without a default invitation it is null,
    // and the ids are read in the series' start zone.
    const Inv *series = item.HasDefaultInv() ? &item.GetDefaultInv() : nullptr;
    const TimeZone *seriesZone = comp.GetStartDateTimeZone();
    const int cancelled = comp.GetNumCancelNodeRecurIds();
    for (int i = 0; i < cancelled; ++i) {
        // Fails only for a null id, and the error text has then already been appended by the
        // callee, so only a trace line is added here.
        if (!MakeExcFromCnclOrExclNode(appt, comp.GetCancelNodeRecurIdAt(i), series, seriesZone)) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"MakeExcFromCnclOrExclNode() failed on cancel node [%d of %d]", i + 1,
                                               cancelled);
            return 0;
        }
    }
    const int excluded = comp.GetNumExcludeNodeRecurIds();
    for (int i = 0; i < excluded; ++i) {
        if (!MakeExcFromCnclOrExclNode(appt, comp.GetExcludeNodeRecurIdAt(i), series, seriesZone)) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"MakeExcFromCnclOrExclNode() failed on exclude node [%d of %d]", i + 1,
                                               excluded);
            return 0;
        }
    }
    // Has to follow all three loops: they mark deletions on the pattern's records through
    // SetDeleted, and this one call saves them together.
    const HRESULT hr = appt.GetRecurrencePatternRef().SaveRecurrence();
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"SaveRecurrence() failed: %x", hr);
        AppendError(L"SaveRecurrence() failed.");
        return 0;
    }
    return 1;
}

// Finds the occurrence by its original start, then either marks it deleted or opens its embedded
// message and fills it from the invitation. It returns 1 also for an entry it skips, mostly with a
// warning for the user; 0 makes DealWithExceptions give up on the whole series. The series
// component is needed only for its attendee list.
int KorvexToOLAppt::MakeExceptionToRecurrence(Mapi::Appt &appt, Inv &inv, const wchar_t *uid, Comp &seriesComp)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOLAppt::MakeExceptionToRecurrence";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    const wchar_t *recurIdText = inv.GetRecurId();
    if (!recurIdText) {
        KVX_RPC_ERROR(function)(L"No recur id, probably not a recurring appt");
        AppendError(L"no recur id.");
        return 0;
    }
    const RecurId recurId = SplitRecurId(recurIdText);
    if (inv.NumComps() <= 0) {
        KVX_RPC_WARNING(function)(L"no comps for the exception %s -- skipping", recurIdText);
        m_wsWarning += L"\nno component for the exception\n ";
        m_wsWarning += recurIdText;
        m_wsWarning += L"\n";
        return 1;
    }
    Comp &comp = inv.CompAt(0);
    // One missing zone is enough to replace both, so start and end then share the zone of the
    // recurrence id. This comes before the id is converted because a zone set here is also the one
    // used by the later property steps.
    if ((!comp.GetStartDateTimeZone() || !comp.GetEndDateTimeZone()) && !recurId.zone.empty()) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"No start or end timezone, setting it to the timezone in recur id: %s",
                                           recurId.zone.c_str());
        TimeZone *zone = inv.TimeZoneById(recurId.zone.c_str());
        if (zone) {
            comp.SetStartDateTimeZone(zone);
            comp.SetEndDateTimeZone(zone);
        } else {
            // An unknown zone is only logged; the component keeps the zones it had and the
            // conversion goes on.
            const long serverId = appt.KorvexId();
            KVX_RPC_ERROR(function)(L"Could not look up timezone '%s'. KorvexId:%d(0x%X) InvId:%d(0x%X)",
                                    recurId.zone.c_str(), serverId, serverId, inv.GetId(), inv.GetId());
        }
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"getting the specific exception occurrence");
    // The id names the original start, so its own zone decides the instant. For example, 00:30 on
    // 5 March in a zone two hours ahead of UTC is 22:30 UTC on 4 March. An id without a zone is
    // read in the exception's start zone.
    const TimeZone *idZone =
        recurId.zone.empty() ? comp.GetStartDateTimeZone() : inv.TimeZoneById(recurId.zone.c_str());
    FILETIME original{};
    if (recurId.dateTime.empty() || !ConvertDateStringToUTC(recurId.dateTime.c_str(), idZone, &original)) {
        KVX_RPC_WARNING(function)(L"could not read the date of the recurrence id %s -- skipping", recurIdText);
        m_wsWarning += L"\ncould not read the recurrence id\n ";
        m_wsWarning += recurIdText;
        m_wsWarning += L"\n";
        return 1;
    }
    Mapi::COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
    int deleted = 0;
    Mapi::COutlookRecurrenceException *occurrence = LiveOccurrence(pattern, original, deleted);
    // The date matches nothing in the pattern. Replies and dates before the series start are
    // passed over with a trace line only; anything else becomes a warning that also names the
    // pattern's time zone, since a zone mismatch can shift the date.
    if (!occurrence && !deleted) {
        if (inv.IsReply()) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"Could not find reply occurrence for this date -- skipping");
            return 1;
        }
        FILETIME seriesStart{};
        // With a series starting on 5 March, an id for 1 March is skipped here. If the start time
        // cannot be read, the test fails and the user gets the warning below.
        if (SUCCEEDED(appt.GetStartTime(&seriesStart)) && CompareFileTime(&original, &seriesStart) < 0) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"Occurrence date is less than start date -- skipping");
            return 1;
        }
        KVX_RPC_WARNING(function)(L"could not find occurrence for this date");
        const wchar_t *zoneId = pattern.GetRefOutlookRecurrencePatternTZ().GetId();
        m_wsWarning += L"\ncould not find occurrence for this date";
        m_wsWarning += L"\n ";
        m_wsWarning += recurIdText;
        m_wsWarning += L"\n Main appt time zone: ";
        m_wsWarning += zoneId ? zoneId : L"";
        m_wsWarning += L"\n";
        return 1;
    }
    // Tested before the deleted case below, so cancelling an occurrence that is already gone
    // succeeds without a warning.
    if (comp.GetStatus().GetIsCancelled()) {
        if (occurrence) {
            occurrence->SetDeleted(1);
        }
        return 1;
    }
    if (!occurrence) {
        // The pattern lists the occurrence as deleted and offers no exception to write into.
        KVX_RPC_WARNING(function)(L"the occurrence of %s is deleted -- skipping", recurIdText);
        m_wsWarning += L"\noccurrence already deleted for this date\n ";
        m_wsWarning += recurIdText;
        m_wsWarning += L"\n";
        return 1;
    }
    // Holds the reference that QueryInterface adds and releases it on every way out, including the
    // throw below.
    ScopedInterface<IMessage> series;
    IMAPIProp *seriesProp = appt.MapiMsg();
    if (!seriesProp || FAILED(seriesProp->QueryInterface(IID_IMessage, reinterpret_cast<void **>(series.Out())))) {
        throw _com_error(E_NOINTERFACE);
    }
    // Both are declared before the Appt built on them, so they are destroyed after it and outlast
    // its use of the raw pointers.
    ScopedInterface<IMessage> exceptionMessage;
    ScopedInterface<IAttach> attachment;
    // A success code without a message counts as a failure too, since everything below writes into
    // that message.
    if (FAILED(occurrence->OpenAppointment(series.Get(), exceptionMessage.Out(), attachment.Out())) ||
        !exceptionMessage) {
        KVX_RPC_ERROR(function)(L"could not open appointment message for this occurrence ");
        AppendError(L"could not open appointment message for this occurrence .");
        return 0;
    }
    Mapi::Appt exception(exceptionMessage.Get(), appt.GetStore(), occurrence, attachment.Get(), series.Get());
    IMessage *message = exceptionMessage.Get();
    KVX_RPC_COMMENT(AreaMAPI, General)(L"got the specific exception occurrence");
    KVX_RPC_COMMENT(AreaMAPI, General)(L"converting the mime into the message");
    int mimeReminder = 0;
    // Also fills mimeReminder, which SetProperties needs near the end.
    if (!ConvertMimeIntoMessage(inv, message, m_pAddrBook, mimeReminder, 1)) {
        KVX_RPC_ERROR(function)(L"ConvertMimeIntoMessage() failed for an exception occurrence");
        Dump(message, appt.GetStore(), "Korvex::Mail::KorvexToOLAppt::MakeExceptionToRecurrence");
        AppendError(L"ConvertMimeIntoMessage() failed for recurring exception.");
        return 0;
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"removing existing recipients.");
    // The recipient list is rebuilt from here on: first the series attendees missing from this
    // occurrence, then the occurrence's own through AddInviteeInfo.
    RemoveRecipients(message);
    SPropValue messageClass{};
    messageClass.ulPropTag = PR_MESSAGE_CLASS_W;
    messageClass.Value.lpszW = const_cast<wchar_t *>(kExceptionClass);
    if (FAILED(HrSetOneProp(message, &messageClass))) {
        return 0;
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"processing %d default comp attendees.", seriesComp.GetNumAttendees());
    // Compares the two attendee lists by address. If the series has A, B and C and the exception
    // has A and C, only B is added here, marked as deleted in the exception.
    for (int i = 0; i < seriesComp.GetNumAttendees(); ++i) {
        Attendee &attendee = seriesComp.GetAttendeeAt(i);
        KVX_RPC_COMMENT(AreaMAPI, General)(L"processing default attendee %d of %d", i + 1, seriesComp.GetNumAttendees());
        KVX_RPC_COMMENT(AreaMAPI, General)(L"processing %d exception comp attendees.", comp.GetNumAttendees());
        bool present = false;
        for (int j = 0; j < comp.GetNumAttendees() && !present; ++j) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"processing exception attendee %d of %d", j + 1, comp.GetNumAttendees());
            present = SameAddress(attendee.GetEmail(), comp.GetAttendeeAt(j).GetEmail());
        }
        if (!present) {
            const wchar_t *address = attendee.GetEmail() ? attendee.GetEmail() : L"";
            KVX_RPC_COMMENT(AreaMAPI, General)(L" the default attendee %s is not in the exception.", address);
            // A failure is logged and the loop goes on; one attendee does not stop the exception.
            if (!AddAttendee(message, attendee, kDeletedInException)) {
                KVX_RPC_ERROR(function)(L"AddAttendee(DELETED_RECIPIENT_IN_EXCEPTION) failed for attendee %s.", address);
            }
        }
    }
    SPropValue values[25] = {};
    ULONG count = 0;
    // The last argument, 0, tells it not to remove recipients, which would drop the rows added by
    // the loop above. It appends its values to the array and advances count.
    if (!AddInviteeInfo(message, exception, comp, values, count, 0)) {
        KVX_RPC_ERROR(function)(L"AddInviteeInfo() failed.");
        AppendError(L"AddInviteeInfo() failed for recurring exception.");
        return 0;
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"calling SetProps()");
    // Writes just the first count entries; the rest of the array is unused.
    HRESULT hr = message->SetProps(count, values, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"KorvexToOOMAppt::MakeExceptionToRecurrence() - SetProps() failed: %x", hr);
        Dump(message, appt.GetStore(), "Korvex::Mail::KorvexToOLAppt::MakeExceptionToRecurrence");
        AppendError(L"SetProps() failed for recurring exception.");
        return 0;
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"calling WrapSaveChanges()");
    // KEEP_OPEN_READWRITE keeps the message writable after this save, because the two property
    // steps and the final Save still work on it.
    hr = Mapi::WrapSaveChanges(message, KEEP_OPEN_READWRITE, FALSE);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"KorvexToOOMAppt::MakeExceptionToRecurrence() - SaveChanges() failed: %x", hr);
        Dump(message, appt.GetStore(), "Korvex::Mail::KorvexToOLAppt::MakeExceptionToRecurrence");
        AppendError(L"SaveChanges() failed for recurring exception.");
        return 0;
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"setting MAPI properties");
    // The first 1 marks the message as an exception, the second asks for a save.
    if (!SetMAPIProperties(exception.GetStore(), comp, exception, uid, 1, 1)) {
        KVX_RPC_ERROR(function)(L"SetMAPIProperties() failed for recurring exception.");
        AppendError(L"SetMAPIProperties() failed for recurring exception.");
        return 0;
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"finished setting MAPI properties");
    KVX_RPC_COMMENT(AreaMAPI, General)(L"setting OOM properties");
    if (!SetProperties(comp, exception, 1, mimeReminder)) {
        KVX_RPC_ERROR(function)(L"SetOOMProperties() failed for recurring exception.");
        AppendError(L"SetOOMProperties() failed for recurring exception.\n");
        return 0;
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"finished setting OOM properties");
    KVX_RPC_COMMENT(AreaMAPI, General)(L"saving OOM appointment item");
    // Set before Save so that the sequence number is part of what is saved.
    exception.SetSequenceId(inv.GetSeqId());
    exception.Save();
    return 1;
}

// Handles ids that carry no changed content, so it only marks the occurrence deleted and opens no
// message. The mark is saved later by SaveRecurrence in DealWithExceptions. Only a null id returns
// 0; an unreadable or unmatched date adds a warning and returns 1.
int KorvexToOLAppt::MakeExcFromCnclOrExclNode(Mapi::Appt &appt, const wchar_t *recurIdText, const Inv *series,
                                              const TimeZone *seriesZone)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOLAppt::MakeExcFromCnclOrExclNode";
    if (!recurIdText) {
        KVX_RPC_ERROR(function)(L"no recur id, probably not a recurring appt");
        AppendError(L"no recur id.");
        return 0;
    }
    // The occurrence is the one whose day the id's date-time has in its own zone: read in the
    // machine's zone, the day of a time near midnight would be another.
    const RecurId recurId = SplitRecurId(recurIdText);
    // Stays null when the id names no zone, when there is no series invitation, or when the lookup
    // finds nothing. In each case the conversion below falls back to the series' zone.
    const TimeZone *named = !recurId.zone.empty() && series ? series->TimeZoneById(recurId.zone.c_str()) : nullptr;
    const std::wstring &dateTime = recurId.dateTime;
    FILETIME original{};
    if (dateTime.empty() || !ConvertDateStringToUTC(dateTime.c_str(), named ? named : seriesZone, &original)) {
        KVX_RPC_WARNING(function)(L"could not read the date of the recurrence id %s -- skipping", recurIdText);
        m_wsWarning += L"\ncould not read the recurrence id\n ";
        m_wsWarning += recurIdText;
        m_wsWarning += L"\n";
        return 1;
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"getting the specific exception occurrence");
    Mapi::COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
    int deleted = 0;
    Mapi::COutlookRecurrenceException *occurrence = LiveOccurrence(pattern, original, deleted);
    // An occurrence found already deleted takes neither branch, so a date listed as both cancelled
    // and excluded is deleted the first time and passed over silently the second.
    if (occurrence) {
        occurrence->SetDeleted(1);
    } else if (!deleted) {
        KVX_RPC_WARNING(function)(L"could not find occurrence for this date");
        // The zone is added to the warning because the pattern's occurrences depend on it; a null
        // id is written as empty text.
        const wchar_t *zoneId = pattern.GetRefOutlookRecurrencePatternTZ().GetId();
        m_wsWarning += L"\ncould not find occurrence for this date";
        m_wsWarning += L"\n ";
        m_wsWarning += recurIdText;
        m_wsWarning += L"\n Main appt time zone: ";
        m_wsWarning += zoneId ? zoneId : L"";
        m_wsWarning += L"\n";
    }
    return 1;
}

}  // namespace Korvex::Mail
