#include "Diagnostics/EventTraceSink.h"

#include <atomic>
#include <mutex>

namespace Korvex::Util {

namespace {

std::mutex g_backendLock;
EventTraceBackend g_backend;
std::atomic<bool> g_backendSet{false};

EventTraceBackend Current()
{
    if (!g_backendSet.load()) {
        return EventTraceBackend();
    }
    std::lock_guard<std::mutex> guard(g_backendLock);
    return g_backend;
}

}  // namespace

EventTraceBackend EventTraceSink::Set(EventTraceBackend backend)
{
    std::lock_guard<std::mutex> guard(g_backendLock);
    EventTraceBackend previous = std::move(g_backend);
    g_backend = std::move(backend);
    g_backendSet = g_backend.traceEvent || g_backend.loggerHandle || g_backend.enableFlags || g_backend.enableLevel;
    return previous;
}

ULONG EventTraceSink::TraceEvent(TRACEHANDLE session, PEVENT_TRACE_HEADER record)
{
    EventTraceBackend backend = Current();
    return backend.traceEvent ? backend.traceEvent(session, record) : ::TraceEvent(session, record);
}

TRACEHANDLE EventTraceSink::LoggerHandle(PVOID buffer)
{
    EventTraceBackend backend = Current();
    return backend.loggerHandle ? backend.loggerHandle(buffer) : ::GetTraceLoggerHandle(buffer);
}

ULONG EventTraceSink::EnableFlags(TRACEHANDLE session)
{
    EventTraceBackend backend = Current();
    return backend.enableFlags ? backend.enableFlags(session) : ::GetTraceEnableFlags(session);
}

UCHAR EventTraceSink::EnableLevel(TRACEHANDLE session)
{
    EventTraceBackend backend = Current();
    return backend.enableLevel ? backend.enableLevel(session) : ::GetTraceEnableLevel(session);
}

}  // namespace Korvex::Util
