// The log statements of KVXSETUP32. Each source file defines kSource (the name its errors carry)
// before using them.
//   KVX_CFG_ERROR(L"SetPstPath")(L"Path '%s' is too long", path);
#pragma once

#include "Logging/KorvexLogging.h"

#define KVX_CFG_ERROR(function)                                                                                        \
    TraceVarArgs(true, true, 0, ::Korvex::Util::LogBits::Error, kSource, function, __LINE__, false)
#define KVX_CFG_WARNING(function)                                                                                      \
    TraceVarArgs(true, true, 0, ::Korvex::Util::LogBits::Warning, kSource, function, __LINE__, false)
#define KVX_CFG_COMMENT()                                                                                              \
    TraceVarArgs(true, false, ::Korvex::Util::LogBits::AreaMAPI, ::Korvex::Util::LogBits::General, nullptr, nullptr, \
                 0, false)
