/*
 * Hands a block of UTF-8 bytes first to the sink, converted to wide text, and then to the logger
 * as raw bytes. The sink gets it even when logging is disabled, and an exception on that path is
 * swallowed, so the logger still gets its turn.
 */
#include "Logging/TraceBuf.h"

#include <string>

#include "Logging/KVXLogging.h"
#include "Logging/LogSink.h"
#include "Logging/LoggerReentry.h"

TraceBuf::TraceBuf() : m_dwArea(0), m_dwLevel(0)
{
}

TraceBuf::TraceBuf(DWORD area, DWORD level) : m_dwArea(area), m_dwLevel(level)
{
}

void TraceBuf::operator()(const char *utf8, size_t length) const
{
    if (!utf8 || length == 0 || Korvex::Util::LoggerReentry::Active()) {
        return;
    }
    if (Korvex::Util::LogSink::IsSet()) {
        try {
            Korvex::Util::LogLine line;
            line.toMain = true;
            line.area = m_dwArea;
            line.level = m_dwLevel;
            // The first call only counts the characters. As the length is passed explicitly, no
            // terminator is counted or written, and the string is sized exactly.
            int chars = MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(length), nullptr, 0);
            if (chars > 0) {
                line.text.resize(static_cast<size_t>(chars));
                MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(length), line.text.data(), chars);
            }
            Korvex::Util::LogSink::Write(line);
        } catch (...) {
        }
    }
    if (!g_logger.IsLoggingEnabledW()) {
        return;
    }
    g_logger.LogIt(true, false, m_dwArea, m_dwLevel, nullptr, nullptr, 0, 0, nullptr, nullptr, utf8, length);
}
