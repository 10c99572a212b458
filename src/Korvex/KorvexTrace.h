// The log statements of KVXRPC32. Each source file defines kSource (its path under src) before
// using them; errors and warnings carry it with the function and the line.
//   KVX_RPC_ERROR(L"Korvex::Mapi::NamedProps::CreateInstance")(L"GetIDsFromNames failed: Error 0x%x", hr);
//   KVX_RPC_COMMENT(LogBits::AreaMAPI, LogBits::General)(L"Named props object not found");
#pragma once

#include "Logging/KorvexLogging.h"

#define KVX_RPC_ERROR(function)                                                                                        \
    TraceVarArgs(true, true, 0, ::Korvex::Util::LogBits::Error, kSource, function, __LINE__, false)
#define KVX_RPC_WARNING(function)                                                                                      \
    TraceVarArgs(true, true, 0, ::Korvex::Util::LogBits::Warning, kSource, function, __LINE__, false)
#define KVX_RPC_COMMENT(area, level) TraceVarArgs(true, false, area, level, nullptr, nullptr, 0, false)
