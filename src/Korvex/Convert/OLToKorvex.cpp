/*
 * Fills the server's item model with what the calendar converters share: ids, zones, message and
 * bodies, reminder, attendees and the recurrence rule. SetIds leaves the legacy, start and end
 * zones in members, where a derived converter picks them up, so it has to run before the steps
 * that use zones. The named-property table is fetched on first need, from the store or from the
 * object at hand, and then kept, because the tags of named properties are built from it.
 * RecurrenceRule and SkippedMonthEnds are static and work from nothing but the pattern passed in.
 */
#include "Convert/OLToKorvex.h"

#include <mapiutil.h>

#include <algorithm>

#include <new>
#include <string>

#include "Base/StringUtil.h"
#include "Convert/COutlookRecurrencePattern.h"
#include "Convert/EnumConversions.h"
#include "Convert/RecipientsToAttendees.h"
#include "Convert/ZoneFileTime.h"
#include "Holders/ScopedConvertedString.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/Appointment.h"
#include "Mapi/Appt.h"
#include "Mapi/Folder.h"
#include "Mapi/InfoDumps.h"
#include "Mapi/Inv.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

#ifndef PR_HTML
#define PR_HTML PROP_TAG(PT_BINARY, 0x1013)
#endif
#ifndef PR_INTERNET_CPID
#define PR_INTERNET_CPID PROP_TAG(PT_LONG, 0x3FDE)
#endif

namespace Korvex::Mail {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;

using Util::LogBits::AreaGeneral;
using Util::LogBits::AreaMAPI;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

const wchar_t kSource[] = L"CalendarConverter";

// The text of a property read through a stream: the whole stream into a zeroed buffer with room
// for a terminator.
template <class Char>
bool ReadTextStream(IMessage *message, ULONG tag, std::basic_string<Char> &text)
{
    ScopedInterface<IStream> stream;
    if (FAILED(message->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<IUnknown **>(stream.Out()))) || !stream) {
        return false;
    }
    // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here. The size
    // limit makes the cast to ULONG below lossless.
    STATSTG stat{};
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart > 0x7FFFFFF0ULL) {
        return false;
    }
    const ULONG size = static_cast<ULONG>(stat.cbSize.QuadPart);
    try {
        // The extra character also covers an odd byte count: 11 bytes of wchar_t text give 11 / 2
        // + 1 = 6 characters, which is 12 bytes and enough for a read of 11.
        text.assign(size / sizeof(Char) + 1, Char(0));
    } catch (const std::bad_alloc &) {
        return false;
    }
    ULONG read = 0;
    if (size && FAILED(stream->Read(text.data(), size, &read))) {
        return false;
    }
    // The length follows the bytes actually read, not the size the stream reported. The division
    // drops a trailing half character, so 11 bytes leave 5.
    text.resize(read / sizeof(Char));
    // Text stored together with its terminator ends at the first zero character. An empty stream
    // gives an empty text and still counts as success.
    const size_t end = text.find(Char(0));
    if (end != std::basic_string<Char>::npos) {
        text.resize(end);
    }
    return true;
}

}  // namespace

// A null support object is accepted. Otherwise a reference is held until the destructor gives it
// back.
OLToKorvex::OLToKorvex(IMAPISupport *support) : m_pSupport(support)
{
    if (m_pSupport) {
        m_pSupport->AddRef();
    }
}

// The three zone names belong to the converter and are deleted here. The store, the address book
// and the named-property table are not released, so the converter holds them without owning them.
OLToKorvex::~OLToKorvex()
{
    Util::SafeDelete(m_pszLegacyZone);
    Util::SafeDelete(m_pszStartZone);
    Util::SafeDelete(m_pszEndZone);
    if (m_pSupport) {
        m_pSupport->Release();
    }
}

Mapi::NamedProps *OLToKorvex::NamedPropsOf(IMsgStore *store)
{
    // The first table found stays in use, even when a later call passes another store. With a null
    // store the result is whatever is cached, possibly null.
    if (!m_pNamedProps && store) {
        m_pNamedProps = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    }
    return m_pNamedProps;
}

ULONG OLToKorvex::Named(Mapi::NamedProps::PropIdx index, ULONG type) const
{
    // This method does not load the table, so a caller must have tried that before. Without one
    // the tag keeps its type but has property id 0, which GetReminderFlagDueBy tests for.
    return m_pNamedProps ? Mapi::NAMED_PROP(index, type, m_pNamedProps) : PROP_TAG(type, 0);
}

HRESULT OLToKorvex::SetIds(Mapi::Appt &item, Appointment &appointment, Inv *inv)
{
    const wchar_t *name = L"Korvex::Mail::OLToKorvex::SetIds";
    CLogBlock block(AreaMAPI, FnInternal, name, L"");
    // Zones of an earlier call are cleared first, names included, so that a failed read below
    // can't leave one item's zone on another.
    Util::SafeDelete(m_pszLegacyZone);
    Util::SafeDelete(m_pszStartZone);
    Util::SafeDelete(m_pszEndZone);
    m_legacyZone = {};
    m_startZone = {};
    m_endZone = {};
    item.GetLegacyTimezone(0, m_legacyZone, &m_pszLegacyZone, nullptr, nullptr);
    if (FAILED(item.GetStartAndEndTimezones(m_startZone, &m_pszStartZone, m_endZone, &m_pszEndZone))) {
        // After a failed read nothing of its output is used: names and records are cleared before
        // the legacy zone can take their place.
        Util::SafeDelete(m_pszStartZone);
        Util::SafeDelete(m_pszEndZone);
        m_startZone = {};
        m_endZone = {};
        if (m_pszLegacyZone) {
            m_startZone = m_legacyZone;
            m_endZone = m_legacyZone;
            // Each end gets its own copy of the name, because the three names are deleted
            // separately. Without a legacy name both records stay zeroed.
            Util::CopyString(m_pszStartZone, m_pszLegacyZone);
            Util::CopyString(m_pszEndZone, m_pszLegacyZone);
        }
    }
    const long serverId = item.KorvexId();
    const long invId = item.KorvexInvId();
    Mapi::Folder parent = item.ParentFolder();
    // The zones are already stored at this point, but no id has been set on the appointment or the
    // invitation when E_FAIL is returned.
    if (!parent.Exists()) {
        KVX_RPC_ERROR(name)(L"error - could not get parent folder for appt.");
        Mapi::DumpMessageInfo(item.MapiMsg(), item.Store(), "Korvex::Mail::OLToKorvex::SetIds");
        return E_FAIL;
    }
    const long folderId = parent.KorvexId();
    wchar_t *uid = item.Uid();
    // A missing id is recognised by the MAPI_E_NOT_FOUND code in place of a number, hence the cast
    // to long. In that case the setter is skipped and the model keeps the id it had.
    const long notFound = static_cast<long>(MAPI_E_NOT_FOUND);
    if (serverId != notFound && serverId != -1) {
        appointment.SetId(serverId);
    }
    if (uid) {
        appointment.SetUid(uid);
        // The UID text is a MAPI buffer that this method has to free. The zone names above are
        // released with SafeDelete instead, and the two ways must not be mixed.
        Mapi::Memory::FreeBuffer(uid);
    }
    if (invId != notFound && inv) {
        inv->SetId(invId);
    }
    if (folderId != notFound && folderId != -1) {
        appointment.SetParentFolder(folderId);
    }
    return S_OK;
}

HRESULT OLToKorvex::SetMapiMsgAndBody(IUnknown *object, Inv *inv)
{
    const wchar_t *name = L"Korvex::Mail::OLToKorvex::SetMapiMsgAndBody";
    if (!object) {
        KVX_RPC_ERROR(name)(L"ERROR: Korvex::Mail::OLToKorvex::SetMapiMsgAndBody - null MAPIOBJECT");
        return E_INVALIDARG;
    }
    ScopedInterface<IMessage> message;
    HRESULT hr = object->QueryInterface(IID_IMessage, reinterpret_cast<void **>(message.Out()));
    if (FAILED(hr) || !message) {
        KVX_RPC_ERROR(name)(L"Not an IMessage object - 0x%x", hr);
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    // Without an invitation the message still gets its code page, and the call returns before the
    // bodies are used.
    if (inv) {
        inv->SetMapiMsg(message.Get());
    }
    SPropValue cpid{};
    cpid.ulPropTag = PR_INTERNET_CPID;
    cpid.Value.l = 65001;
    // This changes the open message and does not save it, so the message must be open for writing.
    // On failure the bodies stay unread, though the invitation already has the message.
    hr = HrSetOneProp(message.Get(), &cpid);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(name)(L"HrSetOneProp failed - 0x%x", hr);
        return hr;
    }
    SizedSPropTagArray(2, tags) = {2, {PR_BODY_W, PR_HTML}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    // A property that can't be returned inline comes back as a PT_ERROR entry in its slot, and
    // GetProps then returns MAPI_W_ERRORS_RETURNED. That is a success code, so the slots are
    // examined one by one and the code is handed on to the caller.
    hr = message->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, &values);
    ScopedBuffer<SPropValue> held(values);
    if (!values || count != 2 || !inv) {
        return hr;
    }
    const SPropValue &body = values[0];
    if (body.ulPropTag == PR_BODY_W) {
        inv->SetBody(body.Value.lpszW);
    } else if (PROP_TYPE(body.ulPropTag) == PT_ERROR && body.Value.err == MAPI_E_NOT_ENOUGH_MEMORY) {
        std::wstring text;
        if (ReadTextStream(message.Get(), PR_BODY_W, text)) {
            inv->SetBody(text.c_str());
        }
    }
    const SPropValue &html = values[1];
    std::string bytes;
    bool haveHtml = false;
    if (html.ulPropTag == PR_HTML) {
        // The property is counted binary data with no promised terminator, so its length is passed
        // along. The string then supplies the zero that c_str needs below.
        bytes.assign(reinterpret_cast<const char *>(html.Value.bin.lpb), html.Value.bin.cb);
        haveHtml = true;
    } else if (PROP_TYPE(html.ulPropTag) == PT_ERROR &&
               (html.Value.err == MAPI_E_NOT_ENOUGH_MEMORY || html.Value.err == MAPI_E_NOT_FOUND)) {
        // A PR_HTML reported as not found is tried through the stream too, while a plain body
        // reported so is simply left unset.
        haveHtml = ReadTextStream(message.Get(), PR_HTML, bytes);
    }
    if (haveHtml) {
        // The bytes are converted as UTF-8, the code page set on the message above, whichever way
        // they were read. A null result leaves the HTML unset.
        Util::ScopedConvertedString<wchar_t> wide(Util::AnsiiToUnicode(bytes.c_str(), CP_UTF8));
        if (wide.Get()) {
            inv->SetHTML(wide.Get());
        }
    }
    return hr;
}

BOOL OLToKorvex::GetReminderFlagDueBy(IUnknown *object, FILETIME &dueBy)
{
    if (!object) {
        return FALSE;
    }
    ScopedInterface<IMAPIProp> prop;
    if (FAILED(object->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(prop.Out()))) || !prop) {
        return FALSE;
    }
    // The object itself can supply the table, so this works without an earlier NamedPropsOf call.
    if (!m_pNamedProps) {
        m_pNamedProps = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(prop.Get());
    }
    ScopedBuffer<SPropValue> value;
    const ULONG tag = Named(Mapi::NamedProps::PidLidReminderSignalTime, PT_SYSTIME);
    // Id 0 means that there was no table to build the tag from. dueBy is written on success alone,
    // so on FALSE the caller's value stands.
    if (PROP_ID(tag) == 0 || FAILED(HrGetOneProp(prop.Get(), tag, value.Out())) || !value) {
        return FALSE;
    }
    dueBy = value->Value.ft;
    return TRUE;
}

HRESULT OLToKorvex::SetOrganizerAndAttendees(Comp *comp, IUnknown *object, const wchar_t *ownerName,
                                             const wchar_t *ownerEmail, const wchar_t *senderEmail,
                                             Olk::OlResponseStatus response, const Comp *seriesComp, BOOL isException)
{
    const wchar_t *name = L"Korvex::Mail::OLToKorvex::SetOrganizerAndAttendees";
    ScopedInterface<IMessage> message;
    if (!object || FAILED(object->QueryInterface(IID_IMessage, reinterpret_cast<void **>(message.Out()))) || !message) {
        KVX_RPC_ERROR(name)(L"ERROR: Korvex::Mail::OLToKorvex::SetOrganizerAndAttendees - null MAPIOBJECT");
        return E_INVALIDARG;
    }
    // The address book is null until a derived converter stores it, so that has to happen before
    // this call. S_OK means that there was a message to read and says nothing about how many
    // attendees were found.
    RecipientsToAttendees recipients(message.Get(), m_pAddrBook);
    recipients.AddAttendees(comp, ownerName, ownerEmail, senderEmail, response, seriesComp, isException);
    return S_OK;
}

BOOL OLToKorvex::IsRecurUntil(IUnknown *object, BOOL appointment, BOOL &until)
{
    const wchar_t *name = L"Korvex::Mail::OLToKorvex::IsRecurUntil";
    ScopedInterface<IMAPIProp> prop;
    if (!object || FAILED(object->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(prop.Out()))) || !prop) {
        KVX_RPC_ERROR(name)(L"could not get the recurrence stream");
        return FALSE;
    }
    if (!m_pNamedProps) {
        m_pNamedProps = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(prop.Get());
    }
    const ULONG tag = appointment ? Named(Mapi::NamedProps::PidLidAppointmentRecur, PT_BINARY)
                                  : Named(Mapi::NamedProps::PidLidTaskRecurrence, PT_BINARY);
    SizedSPropTagArray(1, tags) = {1, {tag}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    const HRESULT hr = prop->GetProps(reinterpret_cast<SPropTagArray *>(&tags), 0, &count, &values);
    ScopedBuffer<SPropValue> held(values);
    if (FAILED(hr) || !values || count != 1) {
        KVX_RPC_ERROR(name)(L"could not get the recurrence stream");
        return FALSE;
    }
    if (PROP_TYPE(values[0].ulPropTag) == PT_ERROR) {
        KVX_RPC_ERROR(name)(L"PT_ERROR getting the recurrence stream: returning");
        return FALSE;
    }
    const SBinary &blob = values[0].Value.bin;
    // Index 6 is read next, so seven bytes are the least that will do.
    if (blob.cb < 7) {
        KVX_RPC_ERROR(name)(L"OLToKorvex::IsRecurUntil() - not enough bytes in the recurrence stream %d", blob.cb);
        return FALSE;
    }
    // The type byte decides where the end marker lies: type 0 has it at byte 22, types 1 and 2 at
    // 26, type 3 at 30. A type 3 blob of 30 bytes is refused below, since index 30 needs a 31st
    // byte.
    static const ULONG offsets[] = {22, 26, 26, 30};
    const BYTE type = blob.lpb[6];
    // This check also keeps the index inside the four-entry table.
    if (type > 3) {
        KVX_RPC_ERROR(name)(L"OLToKorvex::IsRecurUntil() - unknown constant value %d", type);
        return FALSE;
    }
    const ULONG at = offsets[type];
    if (blob.cb <= at) {
        KVX_RPC_ERROR(name)(L"OLToKorvex::IsRecurUntil() - not enough bytes in the recurrence stream (2) %d", blob.cb);
        return FALSE;
    }
    switch (blob.lpb[at]) {
    case 0x21:
        until = TRUE;
        return TRUE;
    case 0x22:
        until = FALSE;
        return TRUE;
    // An endless series returns FALSE just as an unreadable blob does, and leaves until untouched.
    // The result alone does not tell the caller which of the two it was.
    case 0x23:
        KVX_RPC_WARNING(name)(L"OLToKorvex::IsRecurUntil() - this recurrence never ends");
        return FALSE;
    default:
        KVX_RPC_ERROR(name)(L"OLToKorvex::IsRecurUntil() - invalid end of recurrence type %x", blob.lpb[at]);
        return FALSE;
    }
}

void OLToKorvex::GetAlarmXPropInfo(IUnknown *object, std::wstring &name, std::wstring &value)
{
    name.clear();
    value.clear();
    ScopedInterface<IMAPIProp> prop;
    if (!object || FAILED(object->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(prop.Out()))) || !prop) {
        return;
    }
    if (!m_pNamedProps) {
        m_pNamedProps = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(prop.Get());
    }
    const ULONG nameTag = Named(Mapi::NamedProps::PR_KORVEX_ALARM_XPROP_NAME, PT_UNICODE);
    const ULONG valueTag = Named(Mapi::NamedProps::PR_KORVEX_ALARM_XPROP_VALUE, PT_UNICODE);
    SizedSPropTagArray(2, tags) = {2, {nameTag, valueTag}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    prop->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, &values);
    ScopedBuffer<SPropValue> held(values);
    if (values && count == 2) {
        // A missing property comes back with the type PT_ERROR in its tag, so comparing the whole
        // tag rejects it. Name and value are judged separately, and one may be filled while the
        // other stays empty.
        if (values[0].ulPropTag == nameTag && values[0].Value.lpszW) {
            name = values[0].Value.lpszW;
        }
        if (values[1].ulPropTag == valueTag && values[1].Value.lpszW) {
            value = values[1].Value.lpszW;
        }
    }
}

std::vector<ULONG> OLToKorvex::SkippedMonthEnds(Mapi::COutlookRecurrencePattern &pattern)
{
    std::vector<ULONG> ends = pattern.MonthEndOccurrences();
    std::vector<ULONG> deleted;
    for (ULONG i = 0; i < pattern.GetExceptionCount(); ++i) {
        // An exception entry without a record stands for a deleted occurrence.
        if (!pattern.GetException(static_cast<long>(i))) {
            deleted.push_back(pattern.GetExceptionOriginalDate(static_cast<long>(i)));
        }
    }
    // std::includes needs both lists in ascending order and their dates in the same unit. With
    // month ends {A, B}, deletions {A, B, C} give {A, B}, while deletions {A} give an empty list.
    return std::includes(deleted.begin(), deleted.end(), ends.begin(), ends.end()) ? ends : std::vector<ULONG>();
}

_Recurrence OLToKorvex::RecurrenceRule(Mapi::COutlookRecurrencePattern &pattern)
{
    _Recurrence rule;
    rule.type = Mapi::ConvertRecurrenceType(static_cast<Olk::OlRecurrenceType>(pattern.GetRecurrenceType()));
    rule.weekStart = static_cast<int>(pattern.GetFirstDayOfWeek());
    const int interval = static_cast<int>(pattern.GetInterval());
    const int mask = static_cast<int>(pattern.GetDayOfWeekMask());
    const int day = static_cast<int>(pattern.GetDayOfMonth());
    const int instance = static_cast<int>(pattern.GetInstance());
    const int month = static_cast<int>(pattern.GetMonthOfYear());
    // The slots first, second and third change their meaning with the type, so whoever reads the
    // rule must look at the type first. The yearly kinds keep their interval apart, in
    // yearInterval.
    switch (rule.type.GetRecurrenceTypeValue()) {
    case RecurrenceType::Daily:
    case RecurrenceType::Weekly:
        rule.first = interval;
        rule.second = mask;
        break;
    case RecurrenceType::MonthlyByDay:
        rule.first = interval;
        rule.second = day;
        break;
    case RecurrenceType::MonthlyByWeekday:
        rule.first = interval;
        rule.second = instance;
        rule.third = mask;
        break;
    case RecurrenceType::YearlyByDay:
        rule.first = day;
        rule.second = month;
        rule.yearInterval = interval;
        break;
    case RecurrenceType::YearlyByWeekday:
        rule.first = instance;
        rule.second = mask;
        rule.third = month;
        rule.yearInterval = interval;
        break;
    }
    ULONG skipped = 0;
    if (rule.type == RecurrenceType::MonthlyByDay || rule.type == RecurrenceType::YearlyByDay) {
        const size_t ends = pattern.MonthEndOccurrences().size();
        skipped = static_cast<ULONG>(SkippedMonthEnds(pattern).size());
        // Suppose a pattern on day 31 has 5 month ends. With 4 of them deleted, skipped is 0 and
        // the flag is TRUE; with all 5 deleted, skipped is 5 and the flag is FALSE.
        rule.toMonthEnd = ends && !skipped ? TRUE : FALSE;
        // 29 February every four years is the server's 29 February of every leap year (every
        // year's 29 February, as the server reads it).
        if (!rule.toMonthEnd && rule.type == RecurrenceType::YearlyByDay && month == 2 && day == 29 &&
            interval % 4 == 0) {
            // Interval 4 gives 1, and 12 gives 3, as every third year meets a leap year once in
            // 12. Interval 8 stays 8: 8 / 4 = 2 is even, and every second year from a leap year
            // would meet one after 4 years already.
            rule.yearInterval = (interval / 4) % 2 ? interval / 4 : interval;
        }
    }
    if (pattern.GetNoEndDate()) {
        rule.untilFlag = FALSE;
        // untilFlag is FALSE for endless and counted rules alike. Here endValue 0 stands for no
        // end, while in the last branch it holds the count.
        rule.endValue = 0.0;
    } else if (pattern.GetEndType() == Mapi::COutlookRecurrencePattern::kEndByDate) {
        // The end date's minutes taken as a date as they stand, and its last minute.
        const ULONGLONG ticks = static_cast<ULONGLONG>(pattern.GetEndDate()) * 600000000ULL;
        const FILETIME end{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        rule.untilFlag = TRUE;
        rule.endValue = Mapi::FileTimeToVariantTime(end);
        // 1439 minutes is 23:59. endValue stays at the start of the end date, while until reaches
        // its last minute and so covers an occurrence later that day.
        const ULONGLONG last = ticks + 1439ULL * 600000000ULL;
        rule.until = FILETIME{static_cast<DWORD>(last), static_cast<DWORD>(last >> 32)};
    } else {
        // The count of the server's rule leaves out the deleted month ends it never has.
        rule.untilFlag = FALSE;
        // Of 12 occurrences with 5 deleted month ends, 7 remain. The numbers are unsigned, so
        // std::min stops at 0 where the subtraction would wrap round.
        rule.endValue = static_cast<double>(pattern.GetOccurrences() - std::min(skipped, pattern.GetOccurrences()));
    }
    return rule;
}

}  // namespace Korvex::Mail
