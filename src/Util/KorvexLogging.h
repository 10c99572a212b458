// Everything a module needs to log: the logger, function blocks, statements, the stopwatch and
// the per-thread scopes.
#pragma once

#include "CGlobalLoggingAutoLock.h"
#include "CLogBlock.h"
#include "CLogSuppressThisThread.h"
#include "CStopwatch.h"
#include "KVXLogging.h"
#include "LogBits.h"
#include "TraceBuf.h"
#include "TraceVarArgs.h"
