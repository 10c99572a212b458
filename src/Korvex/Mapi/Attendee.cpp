#include "Mapi/Attendee.h"

#include <new>

#include "Mapi/OwnedText.h"

namespace Korvex::Mail {

const wchar_t *const Attendee::PartStat::_szwPartStat[5] = {L"NE", L"TE", L"AC", L"DE", L"DG"};
const wchar_t *const Attendee::Role::_szwRoles[4] = {L"CH", L"REQ", L"OPT", L"NON"};
const wchar_t *const Attendee::UserType::_szwUserType[5] = {L"IND", L"GRO", L"RES", L"ROO", L"UNK"};

Attendee *Attendee::createAttendee()
{
    return new (std::nothrow) Attendee;
}

void Attendee::destroy()
{
    Free(this);
}

void Attendee::Free(Attendee *attendee)
{
    delete attendee;
}

Attendee::~Attendee()
{
    Util::SafeDelete(m_pszDisplayName);
    Util::SafeDelete(m_pszEmail);
    Util::SafeDelete(m_pszRsvp);
    Util::SafeDelete(m_pszSentBy);
}

void Attendee::SetDisplayName(const wchar_t *text)
{
    ReplaceText(m_pszDisplayName, text);
}

void Attendee::SetEmail(const wchar_t *text)
{
    ReplaceText(m_pszEmail, text);
}

void Attendee::SetRsvp(const wchar_t *text)
{
    ReplaceText(m_pszRsvp, text);
}

void Attendee::SetSentBy(const wchar_t *text)
{
    ReplaceText(m_pszSentBy, text);
}

}  // namespace Korvex::Mail
