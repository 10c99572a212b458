// Questions about the calling thread's stack, answered by walking it with DbgHelp.
#pragma once

#include "KvxExports.h"

namespace Korvex::Util {

// Non-zero when a module on the calling thread's stack starts with one of the "|"-separated
// names (compared without regard to case over the module name's length).
KVXTOOLS_API int StackIncludes(const char *moduleNames);

// Logs one line per frame of the calling thread's stack when the stack comment level is on.
// Returns 0.
KVXTOOLS_API int DumpCallstack();

// Warns "Unrecognised module: <name>" the first time a name is given in the process.
KVXTOOLS_API void LogWarningIfNotAlreadyDone(const char *moduleName);

}  // namespace Korvex::Util
