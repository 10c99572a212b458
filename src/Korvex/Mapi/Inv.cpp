#include "Mapi/Inv.h"

#include <new>

#include "Mapi/Comp.h"
#include "Mapi/OwnedText.h"
#include "Mapi/TimeZone.h"

namespace Korvex::Mail {

namespace {

// An owned copy of a text, for the lists that take their texts over.
wchar_t *CopyOf(const wchar_t *text)
{
    wchar_t *copy = nullptr;
    Util::CopyString(copy, text);
    return copy;
}

Attendee *CopyAttendee(const Attendee &source)
{
    Attendee *copy = Attendee::createAttendee();
    if (!copy) {
        return nullptr;
    }
    copy->SetDisplayName(source.GetDisplayName());
    copy->SetEmail(source.GetEmail());
    copy->SetRsvp(source.GetRsvp());
    copy->SetSentBy(source.GetSentBy());
    copy->SetRole(source.GetRole());
    copy->SetPartStatus(source.GetPartStatus());
    copy->SetUserType(source.GetUserType());
    return copy;
}

// The component of one occurrence: everything but the organizer and the reminder's trigger text,
// marked recurring. The zone pointers still point at the source's zones.
Comp *CopyComponent(const Comp &source)
{
    Comp *copy = Comp::createComp();
    if (!copy) {
        return nullptr;
    }
    copy->SetUpdateUnixTime(source.GetUpdateTimeUnix());
    copy->SetLocation(source.GetLocation());
    copy->SetSubject(source.GetSubject());
    copy->SetStartDateString(source.GetStartDateString());
    copy->SetEndDateString(source.GetEndDateString());
    copy->SetStartDate(source.GetStartDate());
    copy->SetEndDate(source.GetEndDate());
    copy->SetIsTask(source.GetIsTask());
    copy->SetIsOrganizer(source.GetIsOrganizer());
    copy->SetIsAllDay(source.GetIsAllDay());
    copy->SetOpaque(source.GetOpaque());
    copy->SetNeedRSVP(source.GetNeedRSVP());
    copy->SetIsException(source.GetIsException());
    copy->SetResponseStatus(source.GetResponseStatus());
    copy->SetIntendedBusyStatus(source.GetIntendedBusyStatus());
    copy->SetBusyStatus(source.GetBusyStatus());
    copy->SetStartDateTimeZone(source.GetStartDateTimeZone());
    copy->SetEndDateTimeZone(source.GetEndDateTimeZone());
    copy->SetOrigDate(source.GetOrigDate());
    copy->SetDuration(source.GetDuration());
    copy->SetTaskStatus(source.GetTaskStatus());
    copy->SetPercentComplete(source.GetPercentComplete());
    copy->SetImportance(source.GetImportance());
    copy->SetCompletedDate(source.GetCompletedDate());
    copy->SetTotalWork(source.GetTotalWork());
    copy->SetActualWork(source.GetActualWork());
    copy->SetCompanies(source.GetCompanies());
    copy->SetMileage(source.GetMileage());
    copy->SetBillingInformation(source.GetBillingInformation());
    copy->SetMeetingStatus(source.GetMeetingStatus());
    copy->SetRecurrence(source.GetRecurrence());
    copy->SetStatus(source.GetStatus());
    copy->SetItemSensitivity(source.GetItemSensitivity());
    copy->SetIsNeverSent(source.GetIsNeverSent());
    copy->SetIsDraft(source.GetIsDraft());
    copy->SetIsNoBlob(source.GetIsNoBlob());
    copy->SetIsOrphan(source.GetIsOrphan());
    copy->SetDesc(source.GetDesc());
    copy->SetDescHtml(source.GetDescHtml());
    const _Alarm &alarm = source.GetAlarm();
    copy->SetAlarm(alarm.set, alarm.minutesBefore, alarm.description, alarm.xPropName, alarm.xPropValue);
    for (int i = 0; i < source.GetNumCancelNodeRecurIds(); ++i) {
        copy->addCancelNodeRecurId(CopyOf(source.GetCancelNodeRecurIdAt(i)));
    }
    for (int i = 0; i < source.GetNumExcludeNodeRecurIds(); ++i) {
        copy->addExcludeNodeRecurId(CopyOf(source.GetExcludeNodeRecurIdAt(i)));
    }
    for (int i = 0; i < source.GetNumAttendees(); ++i) {
        copy->addAttendeePart(CopyAttendee(source.GetAttendeeAt(i)));
    }
    copy->SetMyPartStatus(source.GetMyPartStat());
    return copy;
}

}  // namespace

Inv *Inv::createInv()
{
    return new (std::nothrow) Inv;
}

void Inv::destroy()
{
    Free(this);
}

void Inv::Free(Inv *inv)
{
    delete inv;
}

Inv::~Inv()
{
    for (Comp *comp : m_comps) {
        comp->destroy();
    }
    for (TimeZone *zone : m_zones) {
        delete zone;
    }
    Util::SafeDelete(m_pszRecurId);
    Util::SafeDelete(m_pszMimeBuffer);
    Util::SafeDelete(m_pszBody);
    Util::SafeDelete(m_pszHtml);
}

void Inv::SetRecurId(const wchar_t *text)
{
    ReplaceText(m_pszRecurId, text);
}

void Inv::SetMimeBuffer(const char *text)
{
    ReplaceText(m_pszMimeBuffer, text);
}

void Inv::SetBody(const wchar_t *text)
{
    ReplaceText(m_pszBody, text);
}

void Inv::SetHTML(const wchar_t *text)
{
    ReplaceText(m_pszHtml, text);
}

void Inv::SetMapiMsg(IMessage *message)
{
    if (message) {
        message->AddRef();
    }
    m_message.Attach(message);
}

void Inv::SetMimeStream(IStream *stream)
{
    if (stream) {
        stream->AddRef();
    }
    m_mimeStream.Attach(stream);
}

void Inv::addCompPart(Comp *comp)
{
    if (comp) {
        m_comps.push_back(comp);
    }
}

TimeZone *Inv::AddTimeZone(const wchar_t *id)
{
    TimeZone *zone = new (std::nothrow) TimeZone(id);
    if (zone) {
        m_zones.push_back(zone);
    }
    return zone;
}

TimeZone *Inv::TimeZoneById(const wchar_t *id) const
{
    if (!id) {
        return nullptr;
    }
    for (TimeZone *zone : m_zones) {
        if (zone->GetId() && wcscmp(zone->GetId(), id) == 0) {
            return zone;
        }
    }
    return nullptr;
}

Inv *Inv::Clone() const
{
    Inv *copy = createInv();
    if (!copy) {
        return nullptr;
    }
    copy->m_lId = m_lId;
    copy->m_lSeqId = m_lSeqId;
    copy->SetRecurId(m_pszRecurId);
    copy->SetMimeBuffer(m_pszMimeBuffer);
    copy->SetBody(m_pszBody);
    copy->SetHTML(m_pszHtml);
    copy->SetMimeStream(m_mimeStream.Get());
    copy->SetMapiMsg(m_message.Get());
    for (const TimeZone *zone : m_zones) {
        if (!copy->AddTimeZone(zone->GetId())) {
            copy->destroy();
            return nullptr;
        }
    }
    if (!m_comps.empty()) {
        Comp *comp = CopyComponent(*m_comps.front());
        if (!comp) {
            copy->destroy();
            return nullptr;
        }
        copy->addCompPart(comp);
    }
    return copy;
}

}  // namespace Korvex::Mail
