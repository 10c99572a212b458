#include "Diagnostics/EventTraceBase.h"

#include "Diagnostics/EventTraceSink.h"

namespace Korvex::Util {

EventTraceBase::~EventTraceBase()
{
    if (m_registration) {
        Unregister();
    }
}

ULONG EventTraceBase::Register()
{
    return RegisterTraceGuidsW(&EventTraceBase::ControlCallback, this, &GetControlGuid(), GetTraceGuidCount(),
                               GetTraceGuidRegistrations(), nullptr, nullptr, &m_registration);
}

ULONG EventTraceBase::Unregister()
{
    ULONG result = UnregisterTraceGuids(m_registration);
    if (result == ERROR_SUCCESS) {
        m_registration = 0;
    }
    return result;
}

ULONG WINAPI EventTraceBase::ControlCallback(WMIDPREQUESTCODE request, PVOID context, ULONG *, PVOID buffer)
{
    if (!context) {
        return ERROR_INVALID_PARAMETER;
    }
    return static_cast<EventTraceBase *>(context)->ControlCallback(request, buffer);
}

ULONG EventTraceBase::ControlCallback(WMIDPREQUESTCODE request, PVOID buffer)
{
    if (request == WMI_ENABLE_EVENTS) {
        m_bEnabled = TRUE;
        m_session = EventTraceSink::LoggerHandle(buffer);
        m_level = EventTraceSink::EnableLevel(m_session);
    } else if (request == WMI_DISABLE_EVENTS) {
        m_bEnabled = FALSE;
        m_session = 0;
    }
    return 0;
}

}  // namespace Korvex::Util
