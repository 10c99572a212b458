#include "Threading/AutoCrossProcessLock.h"

namespace Korvex::Util {

AutoCrossProcessLock::AutoCrossProcessLock(CrossProcessLock &lock, int take)
    : AutoCrossProcessLock(lock, lock.GetDefaultWait(), take)
{
}

AutoCrossProcessLock::AutoCrossProcessLock(CrossProcessLock &lock, DWORD waitMs, int take)
    : m_lock(lock), m_nActive(take ? TRUE : FALSE)
{
    if (m_nActive) {
        m_nGotLock = m_lock.GetCrossProcessLockEx(waitMs);
    }
}

AutoCrossProcessLock::~AutoCrossProcessLock()
{
    if (m_nActive && m_nGotLock) {
        m_lock.ReleaseCrossProcessLock();
    }
}

}  // namespace Korvex::Util
