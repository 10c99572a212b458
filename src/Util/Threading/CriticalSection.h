// A lock for state inside one process: one Win32 critical section, re-entrant on its thread.
#pragma once

#include <windows.h>

#include "KvxExports.h"
#include "Threading/LockBase.h"

namespace Korvex::Util {

class KVXTOOLS_API CriticalSection : public LockBase {
public:
    CriticalSection();  // untracked
    CriticalSection(const wchar_t *name, DWORD level);
    // A copy has the source's name and level and a section of its own.
    CriticalSection(const CriticalSection &other);
    CriticalSection &operator=(const CriticalSection &other);
    ~CriticalSection();

    void Enter();
    int TryEnter();  // non-zero when taken
    void Leave();

private:
    CRITICAL_SECTION m_cs;
};

}  // namespace Korvex::Util
