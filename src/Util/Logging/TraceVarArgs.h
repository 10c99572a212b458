// One log statement: an error, a warning, a comment or a summary-only line.
//   TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"RegUtil::QueryValue", __LINE__, false)(
//       L"Registry value '%s' ...", name);
// The shapes the system uses:
//   error     true,  true,  0,         0x8000, source, function, line
//   warning   true,  true,  0,         0x4000, source, function, line
//   comment   true,  false, area bit,  level bit (0x2000 general or a detail bit), null, null, 0
//   summary   false, true,  0x100,     0x2000, null, null, 0
#pragma once

#include <windows.h>

#include "KvxExports.h"
#include "Logging/LogBits.h"
#include "Logging/LogSink.h"

class KVXTOOLS_API TraceVarArgs {
public:
    // The last flag is kept and never read; callers pass false.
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
