/*
 * Counts nested guards per thread, so Active turns false only when the outermost one ends.
 */
#include "Logging/LoggerReentry.h"

namespace Korvex::Util {

namespace {
thread_local int t_depth = 0;
}

LoggerReentry::LoggerReentry()
{
    ++t_depth;
}

LoggerReentry::~LoggerReentry()
{
    --t_depth;
}

bool LoggerReentry::Active()
{
    return t_depth > 0;
}

}  // namespace Korvex::Util
