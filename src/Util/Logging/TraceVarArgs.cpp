/*
 * Turns one printf-style statement into a line for the sink and a call to the logger. The
 * constructor only stores the statement's shape; the call operator does the work, in the order
 * re-entry check, sink, enabled check, logger. The sink receives finished text, while the logger
 * receives the format and the arguments and is called separately.
 */
#include "Logging/TraceVarArgs.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

#include "Logging/KVXLogging.h"
#include "Logging/LoggerReentry.h"

namespace {

const wchar_t kTruncatedMark[] = L"***TRUNCATED***";

std::wstring FormatForSink(const wchar_t *format, va_list args)
{
    const size_t capacity = KVXLogging::cnWideCharsInLogInputBuf;
    std::vector<wchar_t> buffer(capacity + 1);
    int written = _vsnwprintf(buffer.data(), capacity, format, args);
    // A negative result means that the text did not fit. The 15 characters of the mark then
    // overwrite the end of the buffer, so the result is exactly capacity characters long. A text
    // that just fits may lack a terminator, which is why the string is built from the count.
    if (written < 0 || static_cast<size_t>(written) > capacity) {
        const size_t markLength = wcslen(kTruncatedMark);
        wmemcpy(buffer.data() + capacity - markLength, kTruncatedMark, markLength);
        written = static_cast<int>(capacity);
    }
    return std::wstring(buffer.data(), static_cast<size_t>(written));
}

}  // namespace

// The two text pointers are stored, not copied, so they must stay valid until the call operator
// has run.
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
    (void)m_bFlag;
    if (!format || Korvex::Util::LoggerReentry::Active()) {
        return;
    }
    if (Korvex::Util::LogSink::IsSet()) {
        try {
            va_list args;
            va_start(args, format);
            std::wstring text = FormatForSink(format, args);
            va_end(args);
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
            // Logging never changes the caller's control flow.
        }
    }
    // A statement meant for the summary goes on to LogIt even when logging is disabled.
    if (!m_bToSummary && !g_logger.IsLoggingEnabledW()) {
        return;
    }
    va_list args;
    // Formatting for the sink used up its own argument list, so the logger needs one started
    // afresh.
    va_start(args, format);
    g_logger.LogIt(m_bToMain, m_bToSummary, m_dwArea, m_dwLevel, m_pszSourceFile, m_pszFunction, m_nLine, 1, format,
                   &args, nullptr, 0);
    va_end(args);
}
