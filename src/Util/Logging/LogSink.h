// A tap on the log statements: every statement, as it leaves its statement object and before the
// logger's filter, is also handed to the sink when one is installed. Tests install one to read
// what the product logs without going through the files.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "KvxExports.h"

namespace Korvex::Util {

// One statement as it left the front end: its shape and the formatted message.
struct LogLine {
    bool toMain = false;
    bool toSummary = false;
    DWORD area = 0;
    DWORD level = 0;
    std::wstring sourceFile;
    std::wstring function;
    int line = 0;
    std::wstring text;
};

using LogSinkFn = std::function<void(const LogLine &)>;

class KVXTOOLS_API LogSink {
public:
    // Installs the sink for every thread and returns the previous one; empty removes it.
    static LogSinkFn Set(LogSinkFn sink);
    static bool IsSet();
    static void Write(const LogLine &line);
};

}  // namespace Korvex::Util
