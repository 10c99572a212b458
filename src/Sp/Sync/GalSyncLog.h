// The log statements of the GAL synchroniser and its runs: errors and warnings with the
// synchroniser's source, and the synchronizer's comments.
#pragma once

#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::GalSyncLog {

inline constexpr wchar_t kSource[] = L"src\\Sp\\Sync\\GalSynchronizer.cpp";

inline TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
inline TraceVarArgs Warning(const wchar_t *function, int line)
{
    return SynchronizerLog::Warning(kSource, function, line);
}
using SynchronizerLog::Comment;
using SynchronizerLog::Detail;
using SynchronizerLog::Summary;

}  // namespace Korvex::Sync::GalSyncLog
