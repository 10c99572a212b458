// The calendar item parser: one "appt" or "task" element of a GetAppointmentResponse document
// becomes the handler's current appointment, with its invites, zones, components, attendees and
// reminders. Problems are logged and leave their part out; the rest of the item is still read.
#include "SaxHandlers/SyncSAXHandler.h"

#include <memory>
#include <string>
#include <vector>

#include "Base/StringUtil.h"
#include "Base/TimeUtil.h"
#include "Context/IStoreContext.h"
#include "Mapi/Appointment.h"
#include "Mapi/Attendee.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Comp.h"
#include "Mapi/DateStrings.h"
#include "Mapi/Inv.h"
#include "Mapi/TimeZone.h"
#include "Rpc/Connection.h"
#include "Rpc/FileDownloadFaultException.h"
#include "Rpc/KorvexConnection.h"
#include "SaxHandlers/ApptDom.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

using namespace ApptDom;

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\SyncSAXHandlerApptParse.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }
TraceVarArgs Detail() { return SynchronizerLog::Detail(); }

// The latest Unix second a FILETIME holds.
constexpr long long kLatestUnixSecond = 0x7FFFFFFFFFFFFFFFLL / Util::kFileTimeUnitsPerSecond - Util::kSecondsFrom1601To1970;
constexpr long long kLatestUnixMs = kLatestUnixSecond * 1000;

// A Unix time in milliseconds as whole seconds; false when it is missing or out of range.
bool MillisecondsAttr(IXMLDOMNode *node, const wchar_t *name, long long &seconds)
{
    long long ms = 0;
    if (!AttrNumber(node, name, 0, kLatestUnixMs, ms)) {
        return false;
    }
    seconds = ms / 1000;
    return true;
}

bool IsOne(IXMLDOMNode *node, const wchar_t *name)
{
    std::wstring value;
    return Attr(node, name, value) && value == L"1";
}

// Whether the invite was placed in the appointment (placements only ever append).
bool IsPlaced(const Mail::Appointment &appt, const Mail::Inv *inv, int exceptionsBefore)
{
    if (appt.HasDefaultInv() && &appt.GetDefaultInv() == inv) {
        return true;
    }
    const int count = appt.NumExceptions();
    return count > exceptionsBefore && &appt.ExceptionAt(count - 1) == inv;
}

}  // namespace

void SyncSAXHandler::ParseAppointmentNode(IXMLDOMNode *item)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::ParseAppointmentNode";
    if (m_pAppt) {
        m_pAppt->destroy();
        m_pAppt = nullptr;
    }
    m_pCurInv = nullptr;
    m_pCurComp = nullptr;
    m_pDatedAppt = nullptr;  // the next appointment may take the same address
    m_pAppt = Mail::Appointment::createAppointment();
    if (!m_pAppt) {
        Error(function, __LINE__)(L"could not create an appointment item");
        return;
    }
    std::wstring text;
    if (Attr(item, L"uid", text)) {
        m_pAppt->SetUid(text.c_str());
    }
    m_pAppt->SetIsOrphan(Attr(item, L"orphan", text) && text == L"1");
    if (Attr(item, L"l", text)) {
        m_pAppt->SetParentFolder(text.c_str());
    }
    if (Attr(item, L"id", text)) {
        m_pAppt->SetId(text.c_str());
    }
    long long seconds = 0;
    if (!AttrNumber(item, L"md", 0, kLatestUnixSecond, seconds) && !MillisecondsAttr(item, L"d", seconds)) {
        seconds = 0;
    }
    m_pAppt->SetModified(seconds);
    if (Attr(item, L"t", text)) {
        size_t from = 0;
        while (from <= text.size()) {
            const size_t comma = text.find(L',', from);
            const std::wstring piece = text.substr(from, comma == std::wstring::npos ? std::wstring::npos : comma - from);
            long long tag = 0;
            if (ParseDecimal(piece, tag) && tag >= LONG_MIN && tag <= LONG_MAX) {
                m_pAppt->addTagId(static_cast<long>(tag));
            } else if (!piece.empty()) {
                Warning(function, __LINE__)(L"tag id [%.32s] is no number: left out", piece.c_str());
            }
            if (comma == std::wstring::npos) {
                break;
            }
            from = comma + 1;
        }
    }
    if (Attr(item, L"tn", text) && !text.empty()) {
        std::vector<wchar_t> names(text.begin(), text.end());
        names.push_back(L'\0');
        Util::TagNameStrToTagNameList(names.data(), m_pAppt->TagNames());
    }
    seconds = 0;
    MillisecondsAttr(item, L"nextAlarm", seconds);
    m_pAppt->SetNextAlarm(seconds);

    if (SelectEach(item, L"mail:inv", [this](IXMLDOMNode *inv) { ParseInvNode(inv); })) {
        Util::ScopedInterface<IXMLDOMNode> replies;
        if (SelectSingle(item, L"mail:replies", replies)) {
            EachChildElement(replies.Get(), [this](IXMLDOMNode *reply, const std::wstring &) { ParseReplyNode(reply); });
        }
    }
}

bool SyncSAXHandler::InvHasNoBlob(IXMLDOMNode *inv)
{
    Util::ScopedInterface<IXMLDOMNode> comp;
    return SelectSingle(inv, L"mail:comp", comp) && IsOne(comp.Get(), L"noBlob");
}

void SyncSAXHandler::ParseInvNode(IXMLDOMNode *invNode)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::ParseInvNode";
    if (!m_pAppt) {
        Error(function, __LINE__)(L"There is no current appointment item");
        return;
    }
    Mail::Inv *inv = Mail::Inv::createInv();
    if (!inv) {
        Error(function, __LINE__)(L"Could not create an inv item");
        return;
    }
    m_pCurInv = inv;
    m_pCurComp = nullptr;
    const int exceptionsBefore = m_pAppt->NumExceptions();
    // An invite no component placed belongs to nobody: it goes here.
    auto dropUnplaced = [&]() {
        if (!IsPlaced(*m_pAppt, inv, exceptionsBefore)) {
            inv->destroy();
            if (m_pCurInv == inv) {
                m_pCurInv = nullptr;
            }
            return true;
        }
        return false;
    };

    std::wstring idText;
    if (Attr(invNode, L"id", idText)) {
        inv->SetId(idText.c_str());
    }
    std::wstring text;
    if (NonEmptyAttr(invNode, L"recurId", text)) {
        if (IsDateText(text)) {
            inv->SetRecurId(text.c_str());
        } else {
            Error(function, __LINE__)(L"recurId [%.64s] is no date: left out", text.c_str());
        }
    }
    int seq = 0;
    if (AttrInt(invNode, L"seq", seq)) {
        inv->SetSeqId(static_cast<long>(seq));
    }
    try {
        if (!InvHasNoBlob(invNode) && !DownloadInviteMime(*inv, idText)) {
            dropUnplaced();
            return;
        }
    } catch (...) {
        dropUnplaced();
        throw;
    }
    ParseTimeZone(invNode);
    SelectEach(invNode, L"mail:comp", [this](IXMLDOMNode *comp) { ParseCompNode(comp); });
    if (dropUnplaced()) {
        Warning(function, __LINE__)(L"invite [%s] has no component: left out", idText.c_str());
    }
}

bool SyncSAXHandler::DownloadInviteMime(Mail::Inv &inv, const std::wstring &invId)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::DownloadInviteMime";
    Rpc::KorvexConnection *connection = ItemConnection();
    if (!connection || !m_pSession) {
        Warning(function, __LINE__)(L"no connection: the invite's MIME text is not downloaded");
        return true;
    }
    std::wstring url = BuildItemDownloadUrl(m_pAppt->GetId(), m_pContext, true, false) + L"-" + invId;
    void *body = nullptr;
    int size = 0;
    IStream *stream = nullptr;
    bool inStream = false;
    DWORD status = 0;
    try {
        connection->DoGetSynchronousUsingSessAuthTokKC(*m_pSession, url.data(), &body, &size, &stream, &inStream,
                                                          false, function, __LINE__);
        status = connection->GetConnection() ? connection->GetConnection()->GetLastHttpStatusCode() : 200;
    } catch (const Rpc::FileDownloadFaultException &e) {
        if (!m_pContext || m_pContext->IsPrimaryStore()) {
            throw;
        }
        status = e.StatusCode();
    }
    Util::ScopedInterface<IStream> held(inStream ? stream : nullptr);
    if (status >= 300) {
        Rpc::Connection::FreeBuff(static_cast<char *>(body));
        Error(function, __LINE__)(L"Failed to get MIME, dwStatusCode: %d", static_cast<int>(status));
        return true;
    }
    if (inStream && held) {
        STATSTG stat{};
        const ULONGLONG length = SUCCEEDED(held->Stat(&stat, STATFLAG_NONAME)) ? stat.cbSize.QuadPart : 0;
        if (length >= Mapi::GetMaxMimeBufferSize()) {
            inv.SetMimeStream(held.Get());
            return true;
        }
        LARGE_INTEGER zero{};
        HRESULT hr = held->Seek(zero, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"failed to Seek in iStream: %x", static_cast<unsigned>(hr));
            return false;
        }
        std::unique_ptr<char[]> text(new char[static_cast<size_t>(length) + 1]);
        ULONG read = 0;
        if (FAILED(held->Read(text.get(), static_cast<ULONG>(length), &read)) || read != length) {
            Error(function, __LINE__)(L"unable to read the response data into memory");
            return false;
        }
        text[static_cast<size_t>(length)] = '\0';
        inv.SetMimeBuffer(text.get());
        return true;
    }
    if (body) {
        const std::string text(static_cast<const char *>(body), static_cast<size_t>(size > 0 ? size : 0));
        inv.SetMimeBuffer(text.c_str());
    }
    Rpc::Connection::FreeBuff(static_cast<char *>(body));
    return true;
}

void SyncSAXHandler::ParseTimeZone(IXMLDOMNode *invNode)
{
    if (!m_pCurInv) {
        return;
    }
    SelectEach(invNode, L"mail:tz", [this](IXMLDOMNode *tz) {
        std::wstring id;
        if (!Attr(tz, L"id", id)) {
            return;
        }
        Mail::TimeZone *zone = m_pCurInv->AddTimeZone(id.c_str());
        if (!zone) {
            return;
        }
        long long offset = 0;
        if (AttrNumber(tz, L"stdoff", -1440, 1440, offset)) {
            zone->SetStandardOffset(static_cast<int>(offset));
        }
        if (AttrNumber(tz, L"dayoff", -1440, 1440, offset)) {
            zone->SetDaylightOffset(static_cast<int>(offset));
        }
        ParseStandardNode(tz, *zone);
        ParseDaylightNode(tz, *zone);
    });
}

namespace {

// One transition rule of a zone: the arguments of SetStandardStart and SetDaylightStart.
struct TransitionRule {
    int week = 0, dayOfWeek = 0, month = 0, hour = 0, minute = 0, second = 0, dayOfMonth = 0;
};

bool ReadTransition(IXMLDOMNode *tz, const wchar_t *query, TransitionRule &rule)
{
    Util::ScopedInterface<IXMLDOMNode> node;
    if (!SelectSingle(tz, query, node)) {
        return false;
    }
    AttrInt(node.Get(), L"sec", rule.second);
    AttrInt(node.Get(), L"hour", rule.hour);
    AttrInt(node.Get(), L"min", rule.minute);
    AttrInt(node.Get(), L"mon", rule.month);
    AttrInt(node.Get(), L"dow", rule.dayOfWeek);
    std::wstring week;
    if (Attr(node.Get(), L"week", week)) {
        AttrInt(node.Get(), L"week", rule.week);
    } else {
        AttrInt(node.Get(), L"mday", rule.dayOfMonth);
    }
    return true;
}

}  // namespace

void SyncSAXHandler::ParseStandardNode(IXMLDOMNode *tz, Mail::TimeZone &zone)
{
    TransitionRule r;
    if (ReadTransition(tz, L"mail:standard", r)) {
        zone.SetStandardStart(r.week, r.dayOfWeek, r.month, r.hour, r.minute, r.second, r.dayOfMonth);
    }
}

void SyncSAXHandler::ParseDaylightNode(IXMLDOMNode *tz, Mail::TimeZone &zone)
{
    TransitionRule r;
    if (ReadTransition(tz, L"mail:daylight", r)) {
        zone.SetDaylightStart(r.week, r.dayOfWeek, r.month, r.hour, r.minute, r.second, r.dayOfMonth);
    }
}

void SyncSAXHandler::ParseCompNode(IXMLDOMNode *compNode)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::ParseCompNode";
    if (!m_pCurInv) {
        Error(function, __LINE__)(L"there is no current inv item");
        return;
    }
    Mail::Comp *comp = Mail::Comp::createComp();
    if (!comp) {
        Error(function, __LINE__)(L"could not create a comp item");
        return;
    }
    m_pCurComp = comp;
    std::wstring text;
    comp->SetIsTask(m_nAppointmentKind == 1);
    comp->SetIsOrganizer(Attr(compNode, L"isOrg", text) && SameText(text, L"1"));
    comp->SetIsAllDay(IsOne(compNode, L"allDay"));
    comp->SetOpaque(!(Attr(compNode, L"transp", text) && SameText(text, L"T")));
    comp->SetNeedRSVP(!(Attr(compNode, L"rsvp", text) && text == L"0"));

    if (m_pAppt->GetIsOrphan() || IsOne(compNode, L"ex")) {
        comp->SetIsException(TRUE);
        m_pAppt->addException(m_pCurInv);
    } else {
        comp->SetIsException(FALSE);
        m_pAppt->SetDefaultInv(m_pCurInv);
    }

    comp->SetLocation(Attr(compNode, L"loc", text) ? text.c_str() : nullptr);
    comp->SetSubject(Attr(compNode, L"name", text) ? text.c_str() : nullptr);
    const bool hasStatus = Attr(compNode, L"status", text);
    if (comp->GetIsTask()) {
        comp->SetTaskStatus(hasStatus ? text.c_str() : nullptr);
    } else {
        comp->SetStatus(hasStatus ? text.c_str() : nullptr);
    }
    if (Attr(compNode, L"fb", text)) {
        comp->SetIntendedBusyStatus(text.c_str());
    }
    if (Attr(compNode, L"fba", text)) {
        comp->SetBusyStatus(text.c_str());
    }
    if (Attr(compNode, L"priority", text)) {
        comp->SetImportance(text.c_str());
    }
    int percent = 0;
    if (AttrInt(compNode, L"percentComplete", percent)) {
        comp->SetPercentComplete(percent);
    }
    if (Attr(compNode, L"completed", text)) {
        const double completed = Mail::DateStringToLocalDouble(text.c_str());
        comp->SetCompletedDate(completed < 0.0 ? 949998.0 : completed);
    }
    if (Attr(compNode, L"class", text)) {
        if (text == L"PUB") {
            comp->SetItemSensitivity(0);
        } else if (text == L"PRI" || text == L"CON") {
            comp->SetItemSensitivity(2);
        } else {
            Warning(function, __LINE__)(L"unsupported class [%.32s]: the sensitivity stays", text.c_str());
        }
    }
    if (Attr(compNode, L"d", text)) {
        Detail()(L"%hs. comp d attribute is %s", "ParseCompNode", text.c_str());
        long long seconds = 0;
        if (MillisecondsAttr(compNode, L"d", seconds)) {
            comp->SetUpdateUnixTime(static_cast<unsigned long long>(seconds));
            Detail()(L"%hs. comp stamp value is %I64d", "ParseCompNode", seconds);
        }
    }
    if (IsOne(compNode, L"noBlob")) {
        comp->SetIsNoBlob(TRUE);
    }
    comp->SetIsNeverSent(IsOne(compNode, L"neverSent"));
    comp->SetIsDraft(IsOne(compNode, L"draft"));
    comp->SetIsOrphan(m_pAppt->GetIsOrphan());
    m_pCurInv->addCompPart(comp);

    EachChildElement(compNode, [this](IXMLDOMNode *child, const std::wstring &) { ParseCompChildNode(child); });
}

int SyncSAXHandler::ParseCompChildNode(IXMLDOMNode *child)
{
    if (!m_pCurComp || !child) {
        return 0;
    }
    BSTR raw = nullptr;
    if (child->get_baseName(&raw) != S_OK || !raw) {
        SysFreeString(raw);
        return 0;
    }
    const std::wstring name(raw, SysStringLen(raw));
    SysFreeString(raw);
    if (SameText(name, L"or") || SameText(name, L"at")) {
        ParseAttendeeNode(child, SameText(name, L"or") ? 1 : 0);
        return 1;
    }
    if (SameText(name, L"s") || SameText(name, L"e")) {
        ParseDateNode(child, SameText(name, L"s") ? 1 : 0);
    } else if (SameText(name, L"dur")) {
        bool valid = false;
        const int minutes = ParseDurationNode(child, &valid);
        if (valid) {
            m_pCurComp->SetDuration(minutes);
        }
    } else if (SameText(name, L"recur")) {
        ParseRecurNode(child);
    } else if (SameText(name, L"alarm")) {
        ParseAlarmNode(child);
    } else if (SameText(name, L"xprop")) {
        ParseXPropNode(child);
    } else if (SameText(name, L"desc") || SameText(name, L"descHtml")) {
        std::wstring text;
        if (Text(child, text)) {
            if (SameText(name, L"desc")) {
                m_pCurComp->SetDesc(text.c_str());
            } else {
                m_pCurComp->SetDescHtml(text.c_str());
            }
        }
    }
    return 0;
}

void SyncSAXHandler::ParseDateNode(IXMLDOMNode *date, int start)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::ParseDateNode";
    std::wstring text;
    if (!m_pCurComp || !NonEmptyAttr(date, L"d", text)) {
        return;
    }
    if (!IsDateText(text)) {
        Error(function, __LINE__)(L"the %s date [%.64s] is no date: left out", start ? L"start" : L"end", text.c_str());
        return;
    }
    if (start) {
        m_pCurComp->SetStartDateString(text.c_str());
    } else {
        m_pCurComp->SetEndDateString(text.c_str());
    }
    std::wstring zoneId;
    if (Attr(date, L"tz", zoneId)) {
        Mail::TimeZone *zone = m_pCurInv ? m_pCurInv->TimeZoneById(zoneId.c_str()) : nullptr;
        if (!zone) {
            Warning(function, __LINE__)(L"zone [%.64s] is not defined in the invite: the date keeps its zone",
                                        zoneId.c_str());
        } else if (start) {
            m_pCurComp->SetStartDateTimeZone(zone);
        } else {
            m_pCurComp->SetEndDateTimeZone(zone);
        }
    }
}

int SyncSAXHandler::ParseDurationNode(IXMLDOMNode *node, bool *valid)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::ParseDurationNode";
    // No field may stand for more than a year. Weeks, when given, stand alone.
    struct Field {
        const wchar_t *name;
        long long limit;
        long long minutesPerUnit;  // seconds: 0, divided by 60 below
        long long value;
    } fields[] = {{L"w", 52, 10080, 0}, {L"d", 366, 1440, 0}, {L"h", 366 * 24, 60, 0}, {L"m", 366 * 1440, 1, 0},
                  {L"s", 366 * 86400LL, 0, 0}};
    std::wstring text;
    const bool weeks = NonEmptyAttr(node, L"w", text);
    bool ok = true;
    for (Field &field : fields) {
        if ((field.name[0] == L'w') != weeks || !NonEmptyAttr(node, field.name, text)) {
            continue;
        }
        ok = AttrNumber(node, field.name, 0, field.limit, field.value) && ok;
    }
    if (valid) {
        *valid = ok;
    }
    if (!ok) {
        Error(function, __LINE__)(L"duration left out: a field is no number up to a year");
        return 0;
    }
    long long minutes = fields[4].value / 60;
    for (const Field &field : fields) {
        minutes += field.value * field.minutesPerUnit;
    }
    if (IsOne(node, L"neg")) {
        minutes = -minutes;
    }
    return static_cast<int>(minutes);
}

void SyncSAXHandler::ParseAlarmNode(IXMLDOMNode *alarm)
{
    if (!m_pCurComp || !m_pAppt) {
        return;
    }
    const FILETIME &next = m_pAppt->GetNextAlarm();
    if (next.dwLowDateTime == 0 && next.dwHighDateTime == 0) {
        m_pCurComp->SetAlarm(0, 0, nullptr, nullptr, nullptr);
        if (!m_pCurComp->GetIsTask()) {
            return;
        }
    }
    std::wstring desc, xName, xValue;
    bool hasDesc = false, hasName = false, hasValue = false;
    Util::ScopedInterface<IXMLDOMNode> node;
    if (SelectSingle(alarm, L"mail:desc", node)) {
        hasDesc = Text(node.Get(), desc);
    }
    if (SelectSingle(alarm, L"mail:xprop", node)) {
        hasName = Attr(node.Get(), L"name", xName);
        hasValue = Attr(node.Get(), L"value", xValue);
    }
    const wchar_t *descText = hasDesc ? desc.c_str() : nullptr;
    const wchar_t *nameText = hasName ? xName.c_str() : nullptr;
    const wchar_t *valueText = hasValue ? xValue.c_str() : nullptr;
    Util::ScopedInterface<IXMLDOMNode> trigger;
    if (SelectSingle(alarm, L"mail:trigger/mail:rel", trigger)) {
        std::wstring related;
        if (!Attr(trigger.Get(), L"related", related) || SameText(related, L"START")) {
            bool valid = false;
            const int minutes = ParseDurationNode(trigger.Get(), &valid);
            if (valid && minutes <= 0) {
                m_pCurComp->SetAlarm(1, -minutes, descText, nameText, valueText);
            }
            return;
        }
    }
    if (SelectSingle(alarm, L"mail:trigger/mail:abs", trigger)) {
        std::wstring at;
        if (Attr(trigger.Get(), L"d", at)) {
            m_pCurComp->SetAlarm(1, at.c_str(), descText, nameText, valueText);
        }
    }
}

void SyncSAXHandler::ParseAttendeeNode(IXMLDOMNode *node, int organizer)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::ParseAttendeeNode";
    if (!m_pCurComp) {
        return;
    }
    Mail::Attendee *attendee = Mail::Attendee::createAttendee();
    if (!attendee) {
        Error(function, __LINE__)(L"could not create an attendee item");
        return;
    }
    std::wstring name, url, role, ptst, cutype, rsvp, sentBy;
    const bool hasName = Attr(node, L"d", name);
    const bool hasUrl = NonEmptyAttr(node, L"url", url);
    const bool hasRole = Attr(node, L"role", role);
    const bool hasPtst = Attr(node, L"ptst", ptst);
    const bool hasCutype = Attr(node, L"cutype", cutype);
    const bool hasRsvp = Attr(node, L"rsvp", rsvp);
    const bool hasSentBy = !Mapi::IsBESKVX() && Attr(node, L"sentBy", sentBy);
    if (!hasUrl) {
        attendee->destroy();
        m_preprocessingNotes.push_back(L" **INCOMPLETE ATTENDEE with display name [" +
                                       (hasName ? name : std::wstring(L"no display name")) +
                                       L"] and no email address will be removed from the appointment** ");
        Warning(function, __LINE__)(L"attendee without address left out");
        return;
    }
    attendee->SetDisplayName(hasName ? name.c_str() : nullptr);
    attendee->SetEmail(url.c_str());
    if (hasRsvp) {
        attendee->SetRsvp(rsvp.c_str());
        if (rsvp == L"1" && !m_pCurComp->GetNeedRSVP()) {
            m_pCurComp->SetNeedRSVP(TRUE);
        }
    }
    if (organizer) {
        attendee->SetPartStatus(L"AC");
        attendee->SetRole(L"CH");
        attendee->SetUserType(L"IND");
        if (hasSentBy) {
            attendee->SetSentBy(sentBy.c_str());
        }
        m_pCurComp->addOrganizerPart(attendee);
        return;
    }
    if (hasPtst) {
        attendee->SetPartStatus(ptst.c_str());
    }
    if (hasRole) {
        attendee->SetRole(role.c_str());
    }
    if (hasCutype) {
        attendee->SetUserType(cutype.c_str());
    }
    m_pCurComp->addAttendeePart(attendee);
}

void SyncSAXHandler::ParseXPropNode(IXMLDOMNode *xprop)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::ParseXPropNode";
    if (!m_pCurComp) {
        return;
    }
    std::wstring name, value;
    if (!Attr(xprop, L"name", name)) {
        Error(function, __LINE__)(L"no name value");
        return;
    }
    if (!Attr(xprop, L"value", value)) {
        Error(function, __LINE__)(L"no value value");
        return;
    }
    int minutes = 0;
    if (SameText(name, L"X-KORVEX-TASK-TOTAL-WORK")) {
        if (AttrInt(xprop, L"value", minutes)) {
            m_pCurComp->SetTotalWork(minutes);
        }
    } else if (SameText(name, L"X-KORVEX-TASK-ACTUAL-WORK")) {
        if (AttrInt(xprop, L"value", minutes)) {
            m_pCurComp->SetActualWork(minutes);
        }
    } else if (SameText(name, L"X-KORVEX-TASK-COMPANIES")) {
        m_pCurComp->SetCompanies(value.c_str());
    } else if (SameText(name, L"X-KORVEX-TASK-MILEAGE")) {
        m_pCurComp->SetMileage(value.c_str());
    } else if (SameText(name, L"X-KORVEX-TASK-BILLING")) {
        m_pCurComp->SetBillingInformation(value.c_str());
    }
}

HRESULT SyncSAXHandler::GetMaxServerRevision(long &sequence, FILETIME &updated)
{
    sequence = 0;
    updated = {};
    if (!m_pAppt || !m_pAppt->HasDefaultInv()) {
        return MAPI_E_NOT_FOUND;
    }
    const Mail::Inv &series = m_pAppt->GetDefaultInv();
    sequence = series.GetSeqId();
    if (series.NumComps() == 0) {
        return MAPI_E_NOT_FOUND;
    }
    updated = series.CompAt(0).GetUpdateTimeFileTime();
    for (int i = 0; i < m_pAppt->NumExceptions(); ++i) {
        const Mail::Inv &exception = m_pAppt->ExceptionAt(i);
        if (exception.NumComps() == 0) {
            continue;
        }
        if (exception.GetSeqId() > sequence) {
            sequence = exception.GetSeqId();
        }
        const FILETIME time = exception.CompAt(0).GetUpdateTimeFileTime();
        if (CompareFileTime(&time, &updated) > 0) {
            updated = time;
        }
    }
    return S_OK;
}

}  // namespace Korvex::Sync::SaxHandlers
