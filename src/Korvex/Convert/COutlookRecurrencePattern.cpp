#include "Convert/COutlookRecurrencePattern.h"

#include "Convert/COutlookRecurrenceException.h"
#include "Mapi/Appt.h"

namespace Korvex::Mapi {

COutlookRecurrencePattern::COutlookRecurrencePattern(Appt &appt) : m_pAppt(appt)
{
    // A system that reports no zone leaves the record cleared: offsets 0, no rules, an empty id.
    TIME_ZONE_INFORMATION machine{};
    GetTimeZoneInformation(&machine);
    m_TimeZone.Initialize(machine);
}

COutlookRecurrencePattern::~COutlookRecurrencePattern()
{
    for (COutlookRecurrenceException *exception : m_ModifiedExceptionsDetails) {
        delete exception;
    }
}

void COutlookRecurrencePattern::SetNoEndDate(BOOL noEnd)
{
    if (noEnd) {
        m_ulEndDate = kNoEndDate;
        m_ulEndType = kEndNever;
    } else {
        m_ulEndType = kEndByDate;
    }
}

HRESULT COutlookRecurrencePattern::ClearRecurrencePattern()
{
    return m_pAppt.ClearRecurrencePattern();
}

}  // namespace Korvex::Mapi
