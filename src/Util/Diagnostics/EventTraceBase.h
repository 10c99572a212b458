// A base for a trace provider that keeps its enable state in an object. The provider supplies its
// control GUID and its trace GUID registrations; Register binds the object to ETW's control
// requests.
#pragma once

#include <windows.h>
#include <wmistr.h>
#include <evntrace.h>

#include "KvxExports.h"

namespace Korvex::Util {

class KVXTOOLS_API EventTraceBase {
public:
    virtual ~EventTraceBase();
    virtual const GUID &GetControlGuid() const = 0;
    virtual ULONG GetTraceGuidCount() const = 0;
    virtual TRACE_GUID_REGISTRATION *GetTraceGuidRegistrations() = 0;

    ULONG Register();    // the Win32 result of the registration
    ULONG Unregister();  // on success the registration handle becomes 0

    // ETW's control request for the object given as context; ERROR_INVALID_PARAMETER without one.
    static ULONG WINAPI ControlCallback(WMIDPREQUESTCODE request, PVOID context, ULONG *bufferSize, PVOID buffer);
    ULONG ControlCallback(WMIDPREQUESTCODE request, PVOID buffer);

    BOOL TraceEnabled() const { return m_bEnabled; }
    UCHAR TraceLevel() const { return m_level; }
    TRACEHANDLE TraceSession() const { return m_session; }

protected:
    EventTraceBase() = default;
    EventTraceBase(const EventTraceBase &) = default;
    EventTraceBase &operator=(const EventTraceBase &) = default;

private:
    BOOL m_bEnabled = FALSE;
    UCHAR m_level = 0;
    TRACEHANDLE m_registration = 0;
    TRACEHANDLE m_session = 0;
};

}  // namespace Korvex::Util
