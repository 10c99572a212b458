#include "Logging/LogSink.h"

#include <atomic>
#include <mutex>

namespace Korvex::Util {

namespace {

std::mutex g_sinkLock;
LogSinkFn g_sink;
// Read without the lock, so that a process without a sink never waits for one (also while the
// library unloads, when other threads may have died holding locks).
std::atomic<bool> g_sinkSet{false};

}  // namespace

LogSinkFn LogSink::Set(LogSinkFn sink)
{
    std::lock_guard<std::mutex> guard(g_sinkLock);
    LogSinkFn previous = std::move(g_sink);
    g_sink = std::move(sink);
    g_sinkSet = static_cast<bool>(g_sink);
    return previous;
}

bool LogSink::IsSet()
{
    return g_sinkSet.load(std::memory_order_relaxed);
}

void LogSink::Write(const LogLine &line)
{
    if (!g_sinkSet.load()) {
        return;
    }
    LogSinkFn sink;
    {
        std::lock_guard<std::mutex> guard(g_sinkLock);
        sink = g_sink;
    }
    if (sink) {
        try {
            sink(line);
        } catch (...) {
            // Logging never changes the caller's control flow.
        }
    }
}

}  // namespace Korvex::Util
