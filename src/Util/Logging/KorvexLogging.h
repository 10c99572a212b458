// Everything a module needs to log: the logger, function blocks, statements, the stopwatch and
// the per-thread scopes.
#pragma once

#include "Base/CStopwatch.h"
#include "Logging/CGlobalLoggingAutoLock.h"
#include "Logging/CLogBlock.h"
#include "Logging/CLogSuppressThisThread.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"
#include "Logging/TraceBuf.h"
#include "Logging/TraceVarArgs.h"
