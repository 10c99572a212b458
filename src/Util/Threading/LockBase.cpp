/*
 * Reports a lock's takes and releases to the logger. The Pre methods belong before the lock call
 * and the Post methods after it: PostEnter names the thread as holder once it has the lock, and
 * PostLeave withdraws that. The Pre lines are written only while LogLocks is on.
 */
#include "Threading/LockBase.h"

#include <cwchar>

#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"

namespace Korvex::Util {

namespace {
void LockComment(const wchar_t *format, const wchar_t *name)
{
    TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(format, name);
}
}  // namespace

LockBase::LockBase() = default;

LockBase::LockBase(const wchar_t *name, DWORD level) : m_nTracked(1), m_dwLevel(level)
{
    // An empty name counts as no name, but the lock is still tracked.
    if (name && *name) {
        SetIdText(name);
    }
}

void LockBase::PreEnter() const
{
    if (m_nTracked && g_logger.LogLocks()) {
        LockComment(L"Acquiring '%s'...", GetIdText());
    }
}

void LockBase::PostEnter() const
{
    if (m_nTracked) {
        g_logger.OnThreadAcquiredLock(this, GetIdText(), m_dwLevel);
    }
}

void LockBase::PreLeave() const
{
    if (m_nTracked && g_logger.LogLocks()) {
        LockComment(L"Relinquishing '%s'...", GetIdText());
    }
}

void LockBase::PostLeave() const
{
    if (m_nTracked) {
        g_logger.OnThreadRelinquishedLock(this);
    }
}

}  // namespace Korvex::Util
