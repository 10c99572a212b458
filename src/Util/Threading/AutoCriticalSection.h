// Holds a CriticalSection for a scope. With try-only, a failed try leaves a guard that holds
// and releases nothing (Left() is then non-zero).
#pragma once

#include "KvxExports.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Util {

class KVXTOOLS_API AutoCriticalSection {
public:
    explicit AutoCriticalSection(CriticalSection &section, int tryOnly = FALSE);
    ~AutoCriticalSection();
    AutoCriticalSection(const AutoCriticalSection &) = delete;
    AutoCriticalSection &operator=(const AutoCriticalSection &) = delete;

    void Leave();  // leaves early; the destructor then leaves nothing
    int Left() const { return m_nLeft; }

private:
    int m_nLeft = 0;
    CriticalSection &m_section;
};

}  // namespace Korvex::Util
