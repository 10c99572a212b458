// The log statements of the synchronizer and the store searches: errors and warnings with their
// source, and comments in the sync area.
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

}  // namespace Korvex::Sync::SynchronizerLog
