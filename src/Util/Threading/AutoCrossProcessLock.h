// Holds a CrossProcessLock for a scope when asked to take it. Callers that must not block use a
// wait of 0 and give up when GotLock() is FALSE; the destructor releases only what was taken.
#pragma once

#include <windows.h>

#include "KvxExports.h"
#include "Threading/CrossProcessLock.h"

namespace Korvex::Util {

class KVXTOOLS_API AutoCrossProcessLock {
public:
    AutoCrossProcessLock(CrossProcessLock &lock, int take);  // waits the lock's default wait
    AutoCrossProcessLock(CrossProcessLock &lock, DWORD waitMs, int take);
    ~AutoCrossProcessLock();
    AutoCrossProcessLock(const AutoCrossProcessLock &) = delete;
    AutoCrossProcessLock &operator=(const AutoCrossProcessLock &) = delete;

    int GotLock() const { return m_nGotLock; }

private:
    CrossProcessLock &m_lock;
    int m_nGotLock = FALSE;
    int m_nActive = FALSE;
};

}  // namespace Korvex::Util
