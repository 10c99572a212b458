// The log statements of the synchronizer and the store searches: errors and warnings with their
// source, comments and detail lines in the sync area, and summary-log lines.
#pragma once

#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"

namespace Korvex::Sync::SynchronizerLog {

inline TraceVarArgs Error(const wchar_t *source, const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Error, source, function, line, false);
}

inline TraceVarArgs Warning(const wchar_t *source, const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Warning, source, function, line, false);
}

inline TraceVarArgs Comment()
{
    return TraceVarArgs(true, false, Util::LogBits::AreaSync, Util::LogBits::General, nullptr, nullptr, 0, false);
}

inline TraceVarArgs Detail()
{
    return TraceVarArgs(true, false, Util::LogBits::AreaSync, Util::LogBits::Detailed, nullptr, nullptr, 0, false);
}

// A line of the shared summary log only.
inline TraceVarArgs Summary() { return TraceVarArgs(false, true, 0x100, Util::LogBits::General, nullptr, nullptr, 0, false); }

// A line in the main log and the summary log.
inline TraceVarArgs Both()
{
    return TraceVarArgs(true, true, Util::LogBits::AreaSync, Util::LogBits::General, nullptr, nullptr, 0, false);
}

}  // namespace Korvex::Sync::SynchronizerLog
