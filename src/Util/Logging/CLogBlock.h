// Logs the entry and the exit of a function: a local object on the function's first line.
//   CLogBlock block(LogBits::AreaSync, LogBits::FnAPI, L"Korvex::Sync::Synchronizer::Run", params);
// The entry line carries the name and the parameters (omitted while they repeat), the exit line
// the elapsed time and " ## PROLONGED ##" past ten seconds; every line in between is indented one
// level deeper. The destructor must run on the constructing thread.
#pragma once

#include <windows.h>

#include <string>

#include "KvxExports.h"

class CPerThreadLogData;
class KVXLogging;

class KVXTOOLS_API CLogBlock {
public:
    CLogBlock(DWORD area, DWORD fnLevel, const wchar_t *function, const std::wstring &params);
    ~CLogBlock();
    CLogBlock(const CLogBlock &) = delete;
    CLogBlock &operator=(const CLogBlock &) = delete;

private:
    friend class KVXLogging;

    DWORD m_dwArea;
    DWORD m_dwFnLevel;
    const wchar_t *m_pszFunction;
    std::wstring m_functionCopy;  // migration mode only
    std::wstring m_params;        // copied once the entry is logged
    CPerThreadLogData *m_pData = nullptr;
    LONGLONG m_llEntry = 0;
    bool m_bEntryLogged = false;
    bool m_bDepthIncremented = false;
    DWORD m_dwEntryLine = 0;
};
