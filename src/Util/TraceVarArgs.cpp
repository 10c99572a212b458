#include "TraceVarArgs.h"

#include <atomic>
#include <cstdarg>
#include <cwchar>
#include <mutex>
#include <vector>

namespace {

// The most one message holds; a longer one ends with the truncation mark.
constexpr size_t kMaxMessageChars = 65400;
const wchar_t kTruncatedMark[] = L"***TRUNCATED***";

std::mutex g_sinkLock;
Korvex::Util::LogSinkFn g_sink;
// Read without the lock, so that a process without a sink never waits for one (also while the
// library unloads, when other threads may have died holding locks).
std::atomic<bool> g_sinkSet{false};

std::wstring FormatMessageText(const wchar_t *format, va_list args)
{
    std::vector<wchar_t> buffer(kMaxMessageChars + 1);
    int written = _vsnwprintf(buffer.data(), kMaxMessageChars, format, args);
    if (written < 0 || static_cast<size_t>(written) >= kMaxMessageChars) {
        const size_t markLength = wcslen(kTruncatedMark);
        wmemcpy(buffer.data() + kMaxMessageChars - markLength, kTruncatedMark, markLength);
        written = static_cast<int>(kMaxMessageChars);
    }
    return std::wstring(buffer.data(), static_cast<size_t>(written));
}

}  // namespace

TraceVarArgs::TraceVarArgs(bool toMain, bool toSummary, DWORD area, DWORD level, const wchar_t *sourceFile,
                           const wchar_t *function, int line, bool flag)
    : m_bToMain(toMain),
      m_bToSummary(toSummary),
      m_dwArea(area),
      m_dwLevel(level),
      m_pszSourceFile(sourceFile),
      m_pszFunction(function),
      m_nLine(line),
      m_bFlag(flag)
{
}

void TraceVarArgs::operator()(const wchar_t *format, ...) const
{
    (void)m_bFlag;  // kept for the logger, never read
    if (!Korvex::Util::LogSink::IsSet() || !format) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::wstring text;
    bool formatted = true;
    try {
        text = FormatMessageText(format, args);
    } catch (...) {
        formatted = false;  // logging never changes the caller's control flow
    }
    va_end(args);
    if (!formatted) {
        return;
    }
    try {
        Korvex::Util::LogLine line;
        line.toMain = m_bToMain;
        line.toSummary = m_bToSummary;
        line.area = m_dwArea;
        line.level = m_dwLevel;
        line.sourceFile = m_pszSourceFile ? m_pszSourceFile : L"";
        line.function = m_pszFunction ? m_pszFunction : L"";
        line.line = m_nLine;
        line.text = std::move(text);
        Korvex::Util::LogSink::Write(line);
    } catch (...) {
    }
}

namespace Korvex::Util {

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
    return g_sinkSet.load();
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
