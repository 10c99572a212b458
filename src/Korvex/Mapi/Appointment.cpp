/*
 * Holds one calendar item's ids, times and invitations, and above all settles who destroys which
 * invitation. The default invitation and the two exception lists store plain pointers that may
 * coincide. SetDefaultInv and the destructor therefore both consult the ownership flags, and each
 * guards in its own way against destroying an invitation twice. The orphan and isolated-recurrence
 * flags must be right before either of them runs.
 */
#include "Mapi/Appointment.h"

#include <algorithm>
#include <new>

#include "Logging/KorvexLogging.h"
#include "Mapi/Comp.h"
#include "Mapi/Inv.h"
#include "Mapi/OwnedText.h"
#include "Base/TimeUtil.h"

namespace Korvex::Mail {

Appointment *Appointment::createAppointment()
{
    return new (std::nothrow) Appointment;
}

void Appointment::destroy()
{
    Free(this);
}

void Appointment::Free(Appointment *appointment)
{
    delete appointment;
}

Appointment::Appointment()
{
    // A new item counts as modified now until SetModified says otherwise.
    GetSystemTimeAsFileTime(&m_ftModified);
}

Appointment::~Appointment()
{
    // An invitation may sit in more than one place (a default invitation that is an exception
    // too): each is destroyed once.
    std::vector<Inv *> owned(m_exceptions);
    owned.insert(owned.end(), m_cancelExceptions.begin(), m_cancelExceptions.end());
    if (m_pDefaultInv && OwnsDefaultInv()) {
        owned.push_back(m_pDefaultInv);
    }
    // Sorting brings equal pointers together, which std::unique needs. A default invitation that
    // is also the second exception appears twice in the vector and once after this.
    std::sort(owned.begin(), owned.end());
    owned.erase(std::unique(owned.begin(), owned.end()), owned.end());
    for (Inv *inv : owned) {
        inv->destroy();
    }
    Util::SafeDelete(m_pszId);
    Util::SafeDelete(m_pszUid);
}

void Appointment::SetId(const wchar_t *text)
{
    ReplaceText(m_pszId, text);
    // Text that does not start with a number gives id 0, as null does, while the text itself is
    // still kept.
    m_lId = text ? _wtoi(text) : 0;
}

void Appointment::SetUid(const wchar_t *text)
{
    ReplaceText(m_pszUid, text);
}

bool Appointment::IsListed(const Inv *inv) const
{
    return std::find(m_exceptions.begin(), m_exceptions.end(), inv) != m_exceptions.end() ||
           std::find(m_cancelExceptions.begin(), m_cancelExceptions.end(), inv) != m_cancelExceptions.end();
}

void Appointment::SetDefaultInv(Inv *inv)
{
    CLogBlock block(Util::LogBits::AreaGeneral, Util::LogBits::FnInternal, L"Korvex::Mail::Appointment::SetDefaultInv",
                    L"");
    // Setting the same invitation again must stop here, or it would be destroyed below and then
    // stored.
    if (!inv || inv == m_pDefaultInv) {
        return;
    }
    // An invitation that is also in an exception list stays alive, because the destructor will
    // destroy it through that list.
    if (m_pDefaultInv && OwnsDefaultInv() && !IsListed(m_pDefaultInv)) {
        m_pDefaultInv->destroy();
    }
    m_pDefaultInv = inv;
}

void Appointment::SetModified(long long seconds)
{
    if (seconds) {
        Util::UnixTimeToFileTime(seconds, m_ftModified);
    } else {
        GetSystemTimeAsFileTime(&m_ftModified);
    }
}

void Appointment::SetNextAlarm(long long seconds)
{
    m_ftNextAlarm = {};
    if (seconds) {
        Util::UnixTimeToFileTime(seconds, m_ftNextAlarm);
    }
}

void Appointment::addException(Inv *inv)
{
    if (inv) {
        m_exceptions.push_back(inv);
    }
}

void Appointment::addCancelException(Inv *inv)
{
    if (inv) {
        m_cancelExceptions.push_back(inv);
    }
}

BOOL Appointment::IsTask() const
{
    // GetDefaultInv's and CompAt's targets must exist before they are used, so an item without an
    // invitation or component simply counts as no task.
    if (!m_pDefaultInv || m_pDefaultInv->NumComps() == 0) {
        return FALSE;
    }
    return m_pDefaultInv->CompAt(0).GetIsTask();
}

}  // namespace Korvex::Mail
