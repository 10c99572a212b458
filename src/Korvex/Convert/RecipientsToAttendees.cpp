#include "Convert/RecipientsToAttendees.h"

#include <mapiutil.h>

#include <set>
#include <string>

#include "Convert/EnumConversions.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/Attendee.h"
#include "Mapi/Comp.h"
#include "Mapi/Memory.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Mail {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;

using Util::LogBits::AreaGeneral;
using Util::LogBits::AreaMAPI;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

const wchar_t kSource[] = L"CalendarConverter";

enum Column { kName, kEmail, kTrack, kFlags, kType, kEntryId, kColumns };

constexpr LONG kOrganizerFlags = 0x3;
constexpr LONG kExceptionOrganizerBits = 0x13;
constexpr LONG kRemovedFromOccurrence = 0x20;

// The row's value of the column, or null when the row lacks it.
const SPropValue *Value(const SRow &row, Column column, ULONG tag)
{
    if (row.cValues <= static_cast<ULONG>(column) || !row.lpProps) {
        return nullptr;
    }
    const SPropValue &value = row.lpProps[column];
    return value.ulPropTag == tag ? &value : nullptr;
}

const wchar_t *Text(const SRow &row, Column column, ULONG tag)
{
    const SPropValue *value = Value(row, column, tag);
    return value && value->Value.lpszW && *value->Value.lpszW ? value->Value.lpszW : nullptr;
}

bool SameText(const wchar_t *a, const wchar_t *b)
{
    return a && b && _wcsicmp(a, b) == 0;
}

}  // namespace

RecipientsToAttendees::RecipientsToAttendees(IMessage *message, IAddrBook *addrBook) : m_pAddrBook(addrBook)
{
    const wchar_t *name = L"RecipientsToAttendees::RecipientsToAttendees";
    if (!message) {
        return;
    }
    ScopedInterface<IMAPITable> table;
    HRESULT hr = message->GetRecipientTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr) || !table) {
        KVX_RPC_ERROR(name)(L"GetRecipientTable() failed, hr: %x", hr);
        return;
    }
    SizedSPropTagArray(kColumns, columns) = {
        kColumns,
        {PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_RECIPIENT_TRACKSTATUS, PR_RECIPIENT_FLAGS, PR_RECIPIENT_TYPE,
         PR_ENTRYID}};
    ULONG count = 0;
    if (FAILED(table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0)) || FAILED(table->GetRowCount(0, &count)) ||
        count == 0) {
        return;
    }
    SRowSet *rows = nullptr;
    if (SUCCEEDED(table->QueryRows(static_cast<LONG>(count), 0, &rows))) {
        m_rows.Attach(rows);
    }
}

void RecipientsToAttendees::CompleteFromAddressBook(Attendee &attendee, const SBinary &entryId)
{
    if (!m_pAddrBook || !entryId.cb || !entryId.lpb) {
        return;
    }
    ULONG type = 0;
    ScopedInterface<IUnknown> entry;
    if (FAILED(m_pAddrBook->OpenEntry(entryId.cb, reinterpret_cast<ENTRYID *>(entryId.lpb), nullptr, MAPI_BEST_ACCESS,
                                      &type, entry.Out())) ||
        !entry || type != MAPI_MAILUSER) {
        return;
    }
    ScopedInterface<IMAPIProp> user;
    if (FAILED(entry->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(user.Out()))) || !user) {
        return;
    }
    SizedSPropTagArray(3, tags) = {3, {PR_ADDRTYPE_W, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    user->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, &values);
    ScopedBuffer<SPropValue> held(values);
    if (!values || count != 3 || values[0].ulPropTag != PR_ADDRTYPE_W || !SameText(values[0].Value.lpszW, L"SMTP")) {
        return;
    }
    if (!attendee.GetDisplayName() && values[1].ulPropTag == PR_DISPLAY_NAME_W) {
        attendee.SetDisplayName(values[1].Value.lpszW);
    }
    if (!attendee.GetEmail() && values[2].ulPropTag == PR_EMAIL_ADDRESS_W) {
        attendee.SetEmail(values[2].Value.lpszW);
    }
}

void RecipientsToAttendees::AddAttendees(Comp *comp, const wchar_t *ownerName, const wchar_t *ownerEmail,
                                         const wchar_t *senderEmail, Olk::OlResponseStatus response,
                                         const Comp *seriesComp, BOOL isException)
{
    const wchar_t *name = L"RecipientsToAttendees::AddAttendees";
    if (!comp) {
        return;
    }
    std::set<std::wstring> removed;
    bool organizerFound = false;
    for (ULONG i = 0; m_rows && i < m_rows->cRows; ++i) {
        const SRow &row = m_rows->aRow[i];
        const SPropValue *flagsValue = Value(row, kFlags, PR_RECIPIENT_FLAGS);
        const LONG flags = flagsValue ? flagsValue->Value.l : 0;
        const wchar_t *display = Text(row, kName, PR_DISPLAY_NAME_W);
        const wchar_t *email = Text(row, kEmail, PR_EMAIL_ADDRESS_W);
        if (isException && (flags & kRemovedFromOccurrence)) {
            if (email) {
                removed.insert(email);
            }
            continue;
        }
        Attendee *attendee = Attendee::createAttendee();
        if (!attendee) {
            KVX_RPC_ERROR(name)(L"createAttendee() failed.");
            continue;
        }
        attendee->SetDisplayName(display);
        attendee->SetEmail(email);
        if (SameText(display, ownerName) || SameText(email, ownerEmail)) {
            attendee->SetPartStatus(Mapi::ConvertMtgResponseStatusToPartStat(response));
        } else if (const SPropValue *track = Value(row, kTrack, PR_RECIPIENT_TRACKSTATUS)) {
            attendee->SetPartStatus(
                Mapi::ConvertMtgResponseStatusToPartStat(static_cast<Olk::OlResponseStatus>(track->Value.l)));
        }
        const bool organizer = flagsValue && (flags == kOrganizerFlags ||
                                              (isException && (flags & kExceptionOrganizerBits) == kExceptionOrganizerBits));
        if (const SPropValue *type = Value(row, kType, PR_RECIPIENT_TYPE)) {
            const Attendee::Role role = Mapi::ConvertAttendeeType(static_cast<Olk::OlMeetingRecipientType>(type->Value.l));
            attendee->SetRole(role);
            attendee->SetUserType(role.GetRoleValue() == Attendee::Role::NonParticipant ? Attendee::UserType::Resource
                                                                                          : Attendee::UserType::Individual);
        }
        if (!attendee->GetDisplayName() || !attendee->GetEmail()) {
            if (const SPropValue *entryId = Value(row, kEntryId, PR_ENTRYID)) {
                CompleteFromAddressBook(*attendee, entryId->Value.bin);
            }
        }
        attendee->SetRsvp(comp->GetNeedRSVP() ? L"1" : L"0");
        if (organizer) {
            attendee->SetSentBy(senderEmail);
            comp->addOrganizerPart(attendee);
            organizerFound = true;
        } else {
            comp->addAttendeePart(attendee);
        }
    }
    if (!seriesComp) {
        return;
    }
    if (comp->GetNumAttendees() == 0) {
        for (int i = 0; i < seriesComp->GetNumAttendees(); ++i) {
            const Attendee &from = seriesComp->GetAttendeeAt(i);
            if (!from.GetEmail()) {
                KVX_RPC_COMMENT(AreaGeneral, General)(L"not adding attendee from default comp due to no email");
                continue;
            }
            if (removed.count(from.GetEmail())) {
                continue;
            }
            if (!from.GetDisplayName()) {
                KVX_RPC_COMMENT(AreaGeneral, General)(
                    L"not adding attendee from default comp due to no display name, email(%s)", from.GetEmail());
                continue;
            }
            Attendee *copy = Attendee::createAttendee();
            if (!copy) {
                KVX_RPC_ERROR(name)(L"createAttendee() failed.");
                continue;
            }
            copy->SetDisplayName(from.GetDisplayName());
            copy->SetEmail(from.GetEmail());
            copy->SetPartStatus(from.GetPartStatus());
            copy->SetRole(from.GetRole());
            copy->SetUserType(from.GetUserType());
            comp->addAttendeePart(copy);
        }
    }
    if (!organizerFound && seriesComp->HasOrganizer()) {
        const Attendee &from = seriesComp->GetOrganizer();
        if (!from.GetEmail() || !from.GetDisplayName()) {
            KVX_RPC_COMMENT(AreaGeneral, General)(L"email or display name was NULL so not setting organizer on this part");
            return;
        }
        Attendee *copy = Attendee::createAttendee();
        if (!copy) {
            KVX_RPC_ERROR(name)(L"createAttendee() failed.");
            return;
        }
        KVX_RPC_COMMENT(AreaGeneral, General)(L"setting organizer with email (%s)", from.GetEmail());
        KVX_RPC_COMMENT(AreaGeneral, General)(L"setting organize with display (%s)", from.GetDisplayName());
        copy->SetDisplayName(from.GetDisplayName());
        copy->SetEmail(from.GetEmail());
        copy->SetPartStatus(from.GetPartStatus());
        copy->SetRole(from.GetRole());
        copy->SetUserType(from.GetUserType());
        copy->SetSentBy(senderEmail);
        comp->addOrganizerPart(copy);
    }
}

}  // namespace Korvex::Mail
