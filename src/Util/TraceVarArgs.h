// The front end of the logger: one short-lived statement object per log line.
//   TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"RegUtil::QueryValue", __LINE__, false)(
//       L"Registry value '%s' ...", name);
// Until the log files exist, every statement is handed to the replaceable sink below, which tests
// install to read the lines.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "KvxExports.h"

class KVXTOOLS_API TraceVarArgs {
public:
    TraceVarArgs(bool toMain, bool toSummary, DWORD area, DWORD level, const wchar_t *sourceFile,
                 const wchar_t *function, int line, bool flag);

    // printf-style wide format: %s is a wide text, %hs a narrow one.
    void operator()(const wchar_t *format, ...) const;

private:
    bool m_bToMain;
    bool m_bToSummary;
    DWORD m_dwArea;
    DWORD m_dwLevel;
    const wchar_t *m_pszSourceFile;
    const wchar_t *m_pszFunction;
    int m_nLine;
    bool m_bFlag;
};

namespace Korvex::Util {

// The comment levels and the area that the statement shapes of this library use.
namespace LogBits {
constexpr DWORD Error = 0x8000;
constexpr DWORD Warning = 0x4000;
constexpr DWORD General = 0x2000;
constexpr DWORD Detailed = 0x1000;
constexpr DWORD AreaGeneral = 0x100;
}  // namespace LogBits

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
    // Installs the sink for every thread and returns the previous one; empty drops every line.
    static LogSinkFn Set(LogSinkFn sink);
    static bool IsSet();
    static void Write(const LogLine &line);
};

}  // namespace Korvex::Util
