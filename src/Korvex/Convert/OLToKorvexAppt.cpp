/*
 * Converts one Outlook appointment: ConvertAppt makes the default invitation, ProcessInv fills it
 * with a component, and for a recurring item ProcessRecurringExceptions adds further invitations
 * for changed and deleted occurrences, again through ProcessInv. SetIds has to come first, because
 * loading the recurrence and choosing the zones rest on the members it fills. Store, address book
 * and the list of the series' attachments are members that last for one conversion. A failed
 * ProcessInv on the series ends the conversion, while one on an exception does not.
 */
#include "Convert/OLToKorvexAppt.h"

#include <mapiutil.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Base/StringUtil.h"
#include "Convert/COutlookRecurrenceException.h"
#include "Convert/COutlookRecurrencePattern.h"
#include "Convert/EnumConversions.h"
#include "Convert/ZoneFileTime.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/AttachmentHelpers.h"
#include "Mapi/Appointment.h"
#include "Mapi/Appt.h"
#include "Mapi/Comp.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Inv.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/TemporaryMessages.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"

namespace Korvex::Mail {

namespace {

using Util::LogBits::AreaGeneral;
using Util::LogBits::AreaMAPI;
using Util::LogBits::FnInternal;
using Util::LogBits::General;
using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::ScopedRowSet;

const wchar_t kSource[] = L"CalendarConverter";

// The 100-nanosecond ticks from 1601, where FILETIME begins, to 1970, where Unix time begins.
constexpr long long kUnixEpochTicks = 116444736000000000LL;
// 60 seconds of 10,000,000 ticks each. Pattern dates are counted in minutes and become FILETIME
// values through this factor.
constexpr ULONGLONG kTicksPerMinute = 600000000ULL;

// A MAPI text of an access object's getter, freed at the end of the scope.
struct MapiText {
    // The getters write their buffer straight into this field. The struct must not be copied,
    // since both copies would free the same buffer.
    wchar_t *text = nullptr;
    ~MapiText() { Mapi::Memory::FreeBuffer(text); }
    const wchar_t *Get() const { return text; }
};

// The time is taken by value because the zone conversion works in place. ProcessInv relies on
// this: it needs its start time in UTC again for the end of a series.
double ZoneOleDate(FILETIME utc, TimeZone *zone)
{
    Mapi::UTCFileTimeToZoneLocal(&utc, zone);
    return Mapi::FileTimeToVariantTime(utc);
}

// The invitation's zone of that name, made from the record when the invitation has none yet.
TimeZone *InvZone(Inv *inv, const TimeZone::OlkTimeZone &record, const wchar_t *name)
{
    // The name alone decides. When the invitation already has a zone of that name, the record is
    // ignored, so two records under one name share the rules of the first.
    TimeZone *zone = inv->TimeZoneById(name);
    if (!zone) {
        zone = inv->AddTimeZone(name);
        if (zone) {
            zone->Initialize(record, name);
        }
    }
    return zone;
}

// The numbers of all the message's attachments, in table order.
HRESULT AttachmentNumbers(IMessage *message, std::vector<ULONG> &numbers)
{
    ScopedInterface<IMAPITable> table;
    HRESULT hr = message->GetAttachmentTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr) || !table) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    ULONG count = 0;
    SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
    // A message without attachments leaves here with a success code and nothing added. The column
    // set makes the attachment number the first value of a row, which the loop below counts on.
    if (FAILED(hr = table->GetRowCount(0, &count)) || count == 0 ||
        FAILED(hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0))) {
        return hr;
    }
    ScopedRowSet rows;
    if (FAILED(hr = table->QueryRows(static_cast<LONG>(count), 0, rows.Out()))) {
        return hr;
    }
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
        const SRow &row = rows->aRow[i];
        if (row.cValues >= 1 && row.lpProps[0].ulPropTag == PR_ATTACH_NUM) {
            numbers.push_back(static_cast<ULONG>(row.lpProps[0].Value.l));
        }
    }
    return S_OK;
}

}  // namespace

HRESULT OLToKorvexAppt::ConvertAppt(IAddrBook *addrBook, IMsgStore *store, Mapi::Appt &appt, Appointment &appointment,
                                    wchar_t *ownerName, wchar_t *ownerEmail)
{
    const wchar_t *name = L"Korvex::Mail::OLToKorvexAppt::ConvertAppt";
    CLogBlock block(AreaMAPI, FnInternal, name, L"");
    m_pMsgStore = store;
    m_pAddrBook = addrBook;
    // The attachment list belongs to one series, so a new conversion must not start with the list
    // of the one before.
    m_bSeriesAttachmentsRead = false;
    m_seriesAttachments.clear();
    if (!NamedPropsOf(store)) {
        KVX_RPC_ERROR(name)(L"Failed to init name props");
        return E_FAIL;
    }
    appointment.SetTargetZoneTime(TRUE);
    Inv *inv = Inv::createInv();
    if (!inv) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = SetIds(appt, appointment, inv);
    if (FAILED(hr)) {
        // Until SetDefaultInv hands the invitation to the appointment, it has to be destroyed here
        // on failure. After that point this method no longer destroys it, not even when ProcessInv
        // fails.
        inv->destroy();
        return hr;
    }
    appointment.SetNextAlarm(0);
    int reminder = 0;
    FILETIME dueBy{};
    // The alarm stays 0 unless the reminder is switched on and its signal time can be read.
    // GetReminderFlagDueBy uses the named-property table fetched above.
    if (SUCCEEDED(appt.GetReminderSet(&reminder)) && reminder && GetReminderFlagDueBy(appt.MapiMsg(), dueBy)) {
        appointment.SetNextAlarm(dueBy);
    }
    appointment.SetDefaultInv(inv);
    hr = ProcessInv(appt, nullptr, inv, ownerName, ownerEmail, FALSE, 0.0, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    int recurring = 0;
    if (SUCCEEDED(appt.GetIsRecurring(&recurring)) && recurring) {
        // The result is dropped on purpose of the flow here: a series whose exceptions can't be
        // converted is still returned with S_OK.
        ProcessRecurringExceptions(appt, inv, appointment, ownerName, ownerEmail);
    }
    return S_OK;
}

IMessage *OLToKorvexAppt::BodyMessage(Mapi::Appt &appt, Mapi::Appt &series)
{
    const wchar_t *name = L"Korvex::Mail::OLToKorvexAppt::ProcessInv";
    IMessage *own = static_cast<IMessage *>(appt.MapiMsg());
    IMessage *master = static_cast<IMessage *>(series.MapiMsg());
    ScopedBuffer<SPropValue> body;
    // Only a body reported as not found calls for the series' text. Any other result, such as a
    // body too large to be returned inline, means that the exception keeps its own message, and
    // null tells the caller so.
    if (HrGetOneProp(own, PR_BODY_W, body.Out()) != MAPI_E_NOT_FOUND) {
        return nullptr;
    }
    IMessage *clone = nullptr;
    if (FAILED(Mapi::CloneMessage(own, &clone, Rpc::UserSession::GetGlobalProfileName(), m_pMsgStore)) || !clone) {
        KVX_RPC_ERROR(name)(L"OLToKorvexAppt::ProcessInv() - could not clone message in memory");
        return nullptr;
    }
    SizedSPropTagArray(1, tags) = {1, {PR_BODY_W}};
    // The order matters: exception attachments are removed from the clone before the series' own
    // ones are added, and the save comes last so that it takes in both. KEEP_OPEN_READWRITE leaves
    // the clone writable for SetMapiMsgAndBody, which sets a property on it. If a step fails, the
    // half-built clone is released.
    if (FAILED(master->CopyProps(reinterpret_cast<SPropTagArray *>(&tags), 0, nullptr, &IID_IMessage, clone, 0,
                                 nullptr)) ||
        FAILED(Mapi::RemoveExceptionAttachments(clone)) || FAILED(CopySeriesAttachments(master, clone)) ||
        FAILED(Mapi::WrapSaveChanges(clone, KEEP_OPEN_READWRITE, FALSE))) {
        clone->Release();
        return nullptr;
    }
    // The caller receives the reference to the clone and has to release it.
    return clone;
}

HRESULT OLToKorvexAppt::CopySeriesAttachments(IMessage *master, IMessage *clone)
{
    // The series' own attachments are looked for once per conversion: copying all of them and
    // removing the exceptions again would cost every exception the whole series.
    if (!m_bSeriesAttachmentsRead) {
        // The flag is set before the search and taken back if the search fails, so the next
        // exception tries again instead of working with an empty list.
        m_bSeriesAttachmentsRead = true;
        m_seriesAttachments.clear();
        std::vector<ULONG> all, embedded, exceptions;
        HRESULT hr = AttachmentNumbers(master, all);
        if (SUCCEEDED(hr)) {
            hr = Mapi::FindEmbeddedMsgAttachments(master, embedded);
        }
        // Exceptions are looked for among the embedded messages, so without any of those the
        // second search is left out.
        if (SUCCEEDED(hr) && !embedded.empty()) {
            hr = Mapi::FindExceptionAttachments(master, embedded, exceptions);
        }
        if (FAILED(hr)) {
            m_bSeriesAttachmentsRead = false;
            return hr;
        }
        for (const ULONG number : all) {
            // Attachments 0, 1 and 2, with 2 holding an exception, leave 0 and 1 in the list. An
            // ordinary embedded message is kept, as it is not among the exceptions.
            if (std::find(exceptions.begin(), exceptions.end(), number) == exceptions.end()) {
                m_seriesAttachments.push_back(number);
            }
        }
    }
    // The number identifies the attachment within its own message. The new one got its number from
    // CreateAttach, so the source's number is left out of the copy.
    SizedSPropTagArray(1, excluded) = {1, {PR_ATTACH_NUM}};
    for (const ULONG number : m_seriesAttachments) {
        ScopedInterface<IAttach> from;
        ScopedInterface<IAttach> to;
        ULONG made = 0;
        HRESULT hr = master->OpenAttach(number, nullptr, 0, from.Out());
        if (SUCCEEDED(hr)) {
            hr = clone->CreateAttach(nullptr, 0, &made, to.Out());
        }
        if (SUCCEEDED(hr)) {
            hr = from->CopyTo(0, nullptr, reinterpret_cast<SPropTagArray *>(&excluded), 0, nullptr, &IID_IAttachment,
                              to.Get(), 0, nullptr);
        }
        if (SUCCEEDED(hr)) {
            // Saving the attachment is not enough by itself: MAPI keeps it once the message is
            // saved too, which BodyMessage does afterwards.
            hr = to->SaveChanges(KEEP_OPEN_READWRITE);
        }
        // Attachments copied so far stay in the clone, but BodyMessage discards the whole clone on
        // failure.
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT OLToKorvexAppt::ProcessInv(Mapi::Appt &appt, Mapi::Appt *series, Inv *inv, wchar_t *ownerName,
                                   wchar_t *ownerEmail, BOOL isException, double originalStart, const Comp *seriesComp)
{
    const wchar_t *name = L"Korvex::Mail::OLToKorvexAppt::ProcessInv";
    CLogBlock block(AreaMAPI, FnInternal, name, L"");
    Comp *comp = Comp::createComp();
    if (!comp) {
        return E_OUTOFMEMORY;
    }
    // The component joins the invitation before it is filled, so the early return further down
    // leaves it there.
    inv->addCompPart(comp);
    comp->SetIsTask(FALSE);

    ScopedInterface<IMessage> clone;
    // A deleted occurrence comes in without a series and is described by the series' own message,
    // so it needs no clone.
    if (isException && series && appt.MapiMsg() && series->MapiMsg()) {
        clone.Attach(BodyMessage(appt, *series));
    }
    // A failure to read the message or its bodies is logged and the conversion goes on with the
    // remaining fields.
    HRESULT hr = SetMapiMsgAndBody(clone ? static_cast<IUnknown *>(clone.Get()) : appt.MapiMsg(), inv);
    if (FAILED(hr) && hr != MAPI_W_ERRORS_RETURNED) {
        KVX_RPC_WARNING(name)(L"no message or body for the invitation: 0x%x", hr);
    }
    long sequence = 0;
    if (SUCCEEDED(appt.GetSequenceId(&sequence))) {
        inv->SetSeqId(sequence);
    }
    FILETIME changed{};
    if (SUCCEEDED(appt.GetOwnerCriticalChange(&changed))) {
        const long long ticks = static_cast<long long>((static_cast<ULONGLONG>(changed.dwHighDateTime) << 32) |
                                                       changed.dwLowDateTime);
        // Whole seconds since 1970: a change 15,000,000 ticks after the epoch gives 1. A time at
        // or before the epoch gives 0, as the unsigned result could not hold a negative one.
        comp->SetUpdateUnixTime(ticks > kUnixEpochTicks ? static_cast<unsigned long long>((ticks - kUnixEpochTicks) / 10000000LL)
                                                        : 0);
    }
    long response = 0;
    appt.GetResponseStatus(&response);

    TimeZone *startZone = nullptr;
    TimeZone *endZone = nullptr;
    // The zones must be known before the dates, which are stored as local time in them.
    GetStartEndTimezones(appt, inv, isException, &startZone, &endZone);
    comp->SetStartDateTimeZone(startZone);
    comp->SetEndDateTimeZone(endZone);
    FILETIME start{}, end{};
    if (SUCCEEDED(appt.GetStartTime(&start))) {
        comp->SetStartDate(ZoneOleDate(start, startZone));
    }
    if (SUCCEEDED(appt.GetEndTime(&end))) {
        comp->SetEndDate(ZoneOleDate(end, endZone));
    }
    int recurring = 0;
    appt.GetIsRecurring(&recurring);
    int allDay = 0;
    appt.GetAllDay(&allDay);
    // This corrects the dates set just above, for a timed series alone. If the pattern can't be
    // loaded here, those dates stand, but the second load near the end of this method returns the
    // failure.
    if (recurring && !isException && !allDay && Mapi::IsDateSet(start) &&
        SUCCEEDED(appt.GetRecurrencePatternRef().LoadRecurrence(&m_legacyZone, m_pszLegacyZone, FALSE))) {
        // A series starts at its pattern's wall-clock time, also one that the change to daylight
        // time skips, and its end keeps the occurrences' length.
        const Mapi::COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
        // The pattern's start date in minutes becomes a day, and the time of day is added as a
        // fraction: 540 minutes is 540 / 1440 = 0.375, which is 09:00. No zone conversion takes
        // part.
        const ULONGLONG day = static_cast<ULONGLONG>(pattern.GetStartDateTime()) * kTicksPerMinute;
        comp->SetStartDate(Mapi::FileTimeToVariantTime(FILETIME{static_cast<DWORD>(day), static_cast<DWORD>(day >> 32)}) +
                           pattern.GetStartTime() / 1440.0);
        // From 540 to 600 the length is 60 minutes. An end before the start gives 0, because
        // std::min then picks the end itself and the unsigned subtraction can't wrap.
        const ULONGLONG length = (pattern.GetEndTime() - std::min(pattern.GetStartTime(), pattern.GetEndTime())) * kTicksPerMinute;
        // The length is added to the UTC start and the sum converted to the end zone, so start and
        // end may lie in different zones.
        const ULONGLONG last = ((static_cast<ULONGLONG>(start.dwHighDateTime) << 32) | start.dwLowDateTime) + length;
        comp->SetEndDate(ZoneOleDate(FILETIME{static_cast<DWORD>(last), static_cast<DWORD>(last >> 32)}, endZone));
    }

    MapiText subject;
    if (SUCCEEDED(appt.GetSubject(&subject.text))) {
        comp->SetSubject(subject.Get());
    }
    // This has to follow the dates, which it adjusts for all-day items, and precede the draft test
    // below, which asks whether the user is the organizer.
    SetApptCompProps(appt, comp);

    Attendee *organizer = Attendee::createAttendee();
    MapiText sender;
    appt.GetSenderEmail(&sender.text);
    if (organizer) {
        organizer->SetDisplayName(ownerName);
        organizer->SetEmail(ownerEmail);
        // The sender is recorded when it differs from the owner, ignoring case. Without an owner
        // address, a sender that is not empty is recorded as well.
        if (sender.Get() && *sender.Get() && !(ownerEmail && _wcsicmp(sender.Get(), ownerEmail) == 0)) {
            KVX_RPC_COMMENT(AreaGeneral, General)(L"Adding sentBy to SetAppointmentRequest: %s", sender.Get());
            organizer->SetSentBy(sender.Get());
        }
        comp->addOrganizerPart(organizer);
    }
    long meetingStatus = 0;
    appt.GetMeetingStatus(&meetingStatus);
    if (meetingStatus != 0) {
        SetOrganizerAndAttendees(comp, appt.MapiMsg(), ownerName, ownerEmail, sender.Get(),
                                 static_cast<Olk::OlResponseStatus>(response), seriesComp, isException);
    }
    long sensitivity = 0;
    if (SUCCEEDED(appt.GetSensitivity(&sensitivity))) {
        comp->SetItemSensitivity(sensitivity);
    }
    BOOL neverSent = FALSE;
    BOOL draft = FALSE;
    // The attendees must have been added by now, since they are counted here. An unsent meeting
    // gives TRUE for both flags; a sent one with a nonzero change highlight is a draft but not
    // never sent.
    if (meetingStatus == Olk::olMeeting && comp->GetIsOrganizer() && comp->GetNumAttendees() > 0) {
        int sent = 0;
        appt.GetInvitationsSent(&sent);
        long highlight = 0;
        appt.GetChangeHighlight(&highlight);
        neverSent = sent ? FALSE : TRUE;
        draft = neverSent || highlight != 0;
    }
    comp->SetIsNeverSent(neverSent);
    comp->SetIsDraft(draft);
    if (isException) {
        comp->SetIsException(TRUE);
        comp->SetOrigDate(originalStart);
    }
    int reminder = 0;
    long minutes = 0;
    appt.GetReminderSet(&reminder);
    appt.GetReminderMinutes(&minutes);
    comp->SetAlarm(reminder, static_cast<int>(minutes), nullptr, nullptr, nullptr);

    // A deleted occurrence is processed with the series' appointment and thus counts as recurring,
    // so the exception flag is what keeps a rule off it. The pattern is loaded here too because
    // the load above is skipped for all-day series.
    if (recurring && !isException) {
        Mapi::COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
        hr = pattern.LoadRecurrence(&m_legacyZone, m_pszLegacyZone, FALSE);
        if (FAILED(hr)) {
            return hr;
        }
        comp->SetRecurrence(RecurrenceRule(pattern));
    }
    return S_OK;
}

void OLToKorvexAppt::SetApptCompProps(Mapi::Appt &appt, Comp *comp)
{
    long response = 0;
    appt.GetResponseStatus(&response);
    const auto olkResponse = static_cast<Olk::OlResponseStatus>(response);
    const Attendee::PartStat partStat = Mapi::ConvertMtgResponseStatusToPartStat(olkResponse);
    long busy = 0;
    appt.GetBusyStatus(&busy);
    comp->SetBusyStatus(Mapi::ConvertBusyStatus(static_cast<Olk::OlBusyStatus>(busy)));
    long duration = 0;
    appt.GetDuration(&duration);
    comp->SetDuration(static_cast<int>(duration));
    int allDay = 0;
    appt.GetAllDay(&allDay);
    comp->SetIsAllDay(allDay ? TRUE : FALSE);
    // An item without a response counts as the user's own, as does one marked as organized.
    comp->SetIsOrganizer(response == Olk::olResponseNone || response == Olk::olResponseOrganized);
    MapiText location;
    if (SUCCEEDED(appt.GetLocation(&location.text))) {
        comp->SetLocation(location.Get());
    }
    int rsvp = 0;
    appt.GetResponseRequested(&rsvp);
    comp->SetNeedRSVP(rsvp ? TRUE : FALSE);
    comp->SetOpaque(TRUE);
    comp->SetResponseStatus(Mapi::ConvertResponseStatus(olkResponse));
    comp->SetMyPartStatus(partStat);
    long meetingStatus = 0;
    appt.GetMeetingStatus(&meetingStatus);
    comp->SetMeetingStatus(Mapi::ConvertMeetingStatus(static_cast<Olk::OlMeetingStatus>(meetingStatus)));
    // For a received meeting the intended status replaces the busy status set above. If it can't
    // be read, the item's own status is used again.
    if (meetingStatus == Olk::olMeetingReceived) {
        long intended = busy;
        if (FAILED(appt.GetIntendedBusyStatus(&intended))) {
            intended = busy;
        }
        comp->SetBusyStatus(Mapi::ConvertBusyStatus(static_cast<Olk::OlBusyStatus>(intended)));
    }
    // The end becomes the last day itself: 4320 minutes are 3 days, so the end is the start plus
    // 2, and 1440 minutes end on the start day. A shorter item has its end moved back by half a
    // day, so one of 720 minutes ends where it starts.
    if (allDay) {
        if (duration < 1440) {
            KVX_RPC_COMMENT(AreaGeneral, General)(L"All day diff %f", comp->GetEndDate() - comp->GetStartDate());
            comp->SetEndDate(comp->GetEndDate() - 0.5);
        } else {
            comp->SetEndDate(comp->GetStartDate() + (duration / 1440 - 1));
        }
    }
}

void OLToKorvexAppt::GetStartEndTimezones(Mapi::Appt &appt, Inv *inv, BOOL isException, TimeZone **start,
                                          TimeZone **end)
{
    // The members hold the series' zones, so an exception reads its own from its access object. If
    // that fails, it falls back on the series' zones below.
    if (isException) {
        TimeZone::OlkTimeZone startRecord{}, endRecord{};
        wchar_t *startName = nullptr;
        wchar_t *endName = nullptr;
        if (SUCCEEDED(appt.GetStartAndEndTimezones(startRecord, &startName, endRecord, &endName))) {
            KVX_RPC_COMMENT(AreaGeneral, General)(L"found start timezone: %s", startName ? startName : L"");
            KVX_RPC_COMMENT(AreaGeneral, General)(L"found end timezone: %s", endName ? endName : L"");
            *start = InvZone(inv, startRecord, startName);
            *end = InvZone(inv, endRecord, endName);
            // The names are needed until both zones have been looked up or made, and are deleted
            // after that.
            Util::SafeDelete(startName);
            Util::SafeDelete(endName);
            return;
        }
        Util::SafeDelete(startName);
        Util::SafeDelete(endName);
    }
    *start = InvZone(inv, m_startZone, m_pszStartZone);
    *end = InvZone(inv, m_endZone, m_pszEndZone);
}

HRESULT OLToKorvexAppt::ProcessRecurringExceptions(Mapi::Appt &appt, Inv *inv, Appointment &appointment,
                                                   wchar_t *ownerName, wchar_t *ownerEmail)
{
    const wchar_t *name = L"Korvex::Mail::OLToKorvexAppt::ProcessRecurringExceptions";
    CLogBlock block(AreaMAPI, FnInternal, name, L"");
    // The series' component is the one ProcessInv added, so the series has to be processed before
    // its exceptions.
    const Comp *seriesComp = inv->NumComps() > 0 ? &inv->CompAt(0) : nullptr;
    Mapi::COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
    if (FAILED(pattern.LoadRecurrence(&m_legacyZone, m_pszLegacyZone, FALSE))) {
        KVX_RPC_ERROR(name)(L"could not load and parse recurrence pattern");
        return S_OK;
    }
    const ULONG count = pattern.GetExceptionCount();
    if (count == 0) {
        return S_OK;
    }
    // This zone is the one the pattern's wall-clock times are taken in when an exception has a
    // zone of its own.
    TimeZone seriesZone;
    {
        TimeZone::OlkTimeZone record{};
        wchar_t *id = nullptr;
        if (SUCCEEDED(appt.GetLegacyTimezone(0, record, &id, nullptr, nullptr))) {
            seriesZone.Initialize(record, id);
        }
        Util::SafeDelete(id);
    }
    // The occurrences' wall-clock time of day, as the pattern has it.
    const double timeOfDay = pattern.GetStartTime() / 1440.0;
    const std::vector<ULONG> skipped = SkippedMonthEnds(pattern);
    IMessage *seriesMessage = static_cast<IMessage *>(appt.MapiMsg());
    for (ULONG i = 0; i < count; ++i) {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"ProcessRecurringExceptions() - handling exception %d of %d",
                                              static_cast<int>(i), static_cast<int>(count));
        const ULONG date = pattern.GetExceptionOriginalDate(static_cast<long>(i));
        // binary_search needs the list in ascending order. The second test makes sure that a
        // changed occurrence on such a date is still converted.
        if (std::binary_search(skipped.begin(), skipped.end(), date) && !pattern.GetException(static_cast<long>(i))) {
            continue;  // a month without the day: no occurrence of the server's rule
        }
        const ULONGLONG dayTicks = static_cast<ULONGLONG>(date) * kTicksPerMinute;
        // The start of the day plus the series' time of day, for example 0.375 for 09:00. It
        // serves deleted occurrences as it is; for a changed one it is replaced further down.
        double originalStart =
            Mapi::FileTimeToVariantTime(FILETIME{static_cast<DWORD>(dayTicks), static_cast<DWORD>(dayTicks >> 32)}) +
            timeOfDay;
        Inv *exceptionInv = Inv::createInv();
        if (!exceptionInv) {
            return E_OUTOFMEMORY;
        }
        Mapi::COutlookRecurrenceException *record = pattern.GetException(static_cast<long>(i));
        if (!record) {
            // The invitation goes to the appointment before it is filled, so nothing has to be
            // destroyed here if ProcessInv fails.
            appointment.addCancelException(exceptionInv);
            ProcessInv(appt, nullptr, exceptionInv, ownerName, ownerEmail, TRUE, originalStart, seriesComp);
            continue;
        }
        appointment.addException(exceptionInv);
        ScopedInterface<IMessage> occurrence;
        ScopedInterface<IAttach> attachment;
        if (!seriesMessage || FAILED(record->OpenAppointment(seriesMessage, occurrence.Out(), attachment.Out()))) {
            KVX_RPC_ERROR(name)(L"could not open appointment message for this occurrence ");
            break;
        }
        // Declared after the message and the attachment it is built on, so it is destroyed before
        // they are released.
        Mapi::Appt exception(occurrence.Get(), appt.Store(), record, attachment.Get(), seriesMessage);
        TimeZone::OlkTimeZone own{};
        wchar_t *ownName = nullptr;
        int recordUsed = 0;
        const HRESULT zoneRead = exception.GetLegacyTimezone(0, own, &ownName, &recordUsed, nullptr);
        const ULONGLONG originalTicks = static_cast<ULONGLONG>(record->GetOriginalDateTime()) * kTicksPerMinute;
        FILETIME original{static_cast<DWORD>(originalTicks), static_cast<DWORD>(originalTicks >> 32)};
        // The original time is wall-clock time of the series. If the exception has its own zone
        // record, the time goes through UTC into that zone: 09:00 at UTC-5 is 14:00 UTC and
        // becomes 15:00 at UTC+1.
        if (SUCCEEDED(zoneRead) && recordUsed) {
            TimeZone exceptionZone;
            exceptionZone.Initialize(own, ownName);
            Mapi::ZoneLocalFileTimeToUTC(original, seriesZone);
            Mapi::UTCFileTimeToZoneLocal(original, exceptionZone);
        }
        Util::SafeDelete(ownName);
        originalStart = Mapi::FileTimeToVariantTime(original);
        // Passing the series lets ProcessInv take the body and attachments from it when the
        // exception has no body of its own.
        ProcessInv(exception, &appt, exceptionInv, ownerName, ownerEmail, TRUE, originalStart, seriesComp);
    }
    return S_OK;
}

}  // namespace Korvex::Mail
