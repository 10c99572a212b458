// The log statements of the store objects: errors and warnings with their source, and comments
// in the MAPI area at a chosen level.
#pragma once

#include <cstdarg>
#include <cwchar>
#include <string>

#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"

namespace Korvex::Store::ObjectLog {

inline TraceVarArgs Error(const wchar_t *source, const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Error, source, function, line, false);
}

inline TraceVarArgs Warning(const wchar_t *source, const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Warning, source, function, line, false);
}

inline TraceVarArgs Comment(DWORD level = Util::LogBits::General)
{
    return TraceVarArgs(true, false, Util::LogBits::AreaMAPI, level, nullptr, nullptr, 0, false);
}

// A method's own block (area MAPI, level API).
struct ApiBlock : CLogBlock {
    ApiBlock(const wchar_t *name, const std::wstring &tag)
        : CLogBlock(Util::LogBits::AreaMAPI, Util::LogBits::FnAPI, name, tag)
    {
    }
};

// A log tag or line made from a format (at most 1,023 characters).
inline std::wstring Format(const wchar_t *format, ...)
{
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    _vsnwprintf(buffer, 1023, format, args);
    va_end(args);
    buffer[1023] = 0;
    return buffer;
}

}  // namespace Korvex::Store::ObjectLog
