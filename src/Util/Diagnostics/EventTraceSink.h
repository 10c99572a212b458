// Where events of the trace provider go: Event Tracing for Windows unless a host or a test puts
// its own writer in place (Wine records no events, so tests read them here). A member left empty
// keeps the system's function.
#pragma once

#include <windows.h>
#include <wmistr.h>
#include <evntrace.h>

#include <functional>

#include "KvxExports.h"

namespace Korvex::Util {

struct EventTraceBackend {
    std::function<ULONG(TRACEHANDLE session, PEVENT_TRACE_HEADER record)> traceEvent;  // TraceEvent
    std::function<TRACEHANDLE(PVOID buffer)> loggerHandle;                             // GetTraceLoggerHandle
    std::function<ULONG(TRACEHANDLE session)> enableFlags;                             // GetTraceEnableFlags
    std::function<UCHAR(TRACEHANDLE session)> enableLevel;                             // GetTraceEnableLevel
};

class KVXTOOLS_API EventTraceSink {
public:
    // Installs the backend for every thread and returns the previous one.
    static EventTraceBackend Set(EventTraceBackend backend);

    static ULONG TraceEvent(TRACEHANDLE session, PEVENT_TRACE_HEADER record);
    static TRACEHANDLE LoggerHandle(PVOID buffer);
    static ULONG EnableFlags(TRACEHANDLE session);
    static UCHAR EnableLevel(TRACEHANDLE session);
};

}  // namespace Korvex::Util
