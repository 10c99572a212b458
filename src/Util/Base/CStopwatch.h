// Elapsed time from a performance-counter reading taken at construction.
#pragma once

#include <windows.h>

#include <string>

#include "KvxExports.h"

class KVXTOOLS_API CStopwatch {
public:
    CStopwatch();
    DWORD GetElapsedMillisecs() const;
    // "[" + the elapsed time as FormatElapsedTime writes it + "]".
    std::wstring GetElapsedString() const;

private:
    LONGLONG m_llStart;
};

// Started while the library loads: the library's lifetime in the process.
extern KVXTOOLS_API CStopwatch gswProcessTimer;
