#include "Threading/CrossProcessLock.h"

#include <string>

#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"

namespace Korvex::Util {

namespace {
// The source text of this file's log lines; it stays when the file moves.
const wchar_t kSource[] = L"src\\Util\\CrossProcessLock.cpp";

TraceVarArgs CommentLine()
{
    return TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false);
}

TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, LogBits::Error, kSource, function, line, false);
}

HANDLE DuplicateOf(HANDLE mutex)
{
    HANDLE copy = nullptr;
    if (mutex && !DuplicateHandle(GetCurrentProcess(), mutex, GetCurrentProcess(), &copy, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS)) {
        copy = nullptr;
    }
    return copy;
}
}  // namespace

CrossProcessLock::CrossProcessLock(DWORD defaultWaitMs) : m_dwDefaultWait(defaultWaitMs) {}

CrossProcessLock::CrossProcessLock(const wchar_t *name, DWORD level, DWORD defaultWaitMs)
    : LockBase(name, level), m_dwDefaultWait(defaultWaitMs)
{
}

CrossProcessLock::CrossProcessLock(const CrossProcessLock &other)
    : LockBase(other), m_hMutex(DuplicateOf(other.m_hMutex)), m_dwDefaultWait(other.m_dwDefaultWait),
      m_nNoLog(other.m_nNoLog)
{
}

CrossProcessLock &CrossProcessLock::operator=(const CrossProcessLock &other)
{
    if (this != &other) {
        HANDLE copy = DuplicateOf(other.m_hMutex);
        CloseMutex();
        LockBase::operator=(other);
        m_hMutex = copy;
        m_dwDefaultWait = other.m_dwDefaultWait;
        m_nNoLog = other.m_nNoLog;
    }
    return *this;
}

CrossProcessLock::~CrossProcessLock() { CloseMutex(); }

void CrossProcessLock::CloseMutex()
{
    m_dwOwner.store(0, std::memory_order_relaxed);
    m_lDepth = 0;
    if (m_hMutex) {
        CloseHandle(m_hMutex);
        m_hMutex = nullptr;
    }
}

int CrossProcessLock::Init(const wchar_t *mutexName)
{
    static const wchar_t kFunction[] = L"Korvex::Util::CrossProcessLock::Init";
    if (!mutexName) {
        ErrorLine(kFunction, __LINE__)(L"no lock identifier!");
        return FALSE;
    }
    SetIdText(mutexName);
    CLogBlock block(LogBits::AreaGeneral, LogBits::FnDetailed, kFunction, mutexName);
    if (!m_nNoLog) {
        CommentLine()(L"CrossProcessLock: creating lock object with name: '%s'", mutexName);
    }
    CloseMutex();
    m_hMutex = CreateMutexW(nullptr, FALSE, mutexName);
    if (!m_hMutex) {
        ErrorLine(kFunction, __LINE__)(L"could not create cross process lock, this is very bad");
        return FALSE;
    }
    return TRUE;
}

int CrossProcessLock::GetCrossProcessLockEx(DWORD waitMs)
{
    static const wchar_t kFunction[] = L"Korvex::Util::CrossProcessLock::GetCrossProcessLockEx";
    if (!m_hMutex) {
        // Without a mutex nothing is serialised: say so and report the lock as not taken.
        ErrorLine(kFunction, __LINE__)(L"no cross process lock object, bad!!!");
        return FALSE;
    }
    PreEnter();
    if (m_dwOwner.load(std::memory_order_relaxed) == GetCurrentThreadId()) {
        ++m_lDepth;
        PostEnter();
        return TRUE;
    }
    DWORD result = WaitForSingleObject(m_hMutex, waitMs);
    if (result == WAIT_ABANDONED) {
        CommentLine()(L"CrossProcessLock: got WAIT_ABANDONED");
    } else if (result != WAIT_OBJECT_0) {
        if (!m_nNoLog) {
            CommentLine()(
                L"CrossProcessLock: couldn't get the lock, someone else is using it in another thread/process");
        }
        return FALSE;
    }
    if (!m_nNoLog) {
        CommentLine()(L"CrossProcessLock: got the lock");
    }
    m_lDepth = 1;
    m_dwOwner.store(GetCurrentThreadId(), std::memory_order_relaxed);
    PostEnter();
    return TRUE;
}

int CrossProcessLock::GetCrossProcessLock() { return GetCrossProcessLockEx(m_dwDefaultWait); }

void CrossProcessLock::ReleaseCrossProcessLock()
{
    static const wchar_t kFunction[] = L"Korvex::Util::CrossProcessLock::ReleaseCrossProcessLock";
    CLogBlock block(LogBits::AreaGeneral, LogBits::FnDetailed, kFunction, GetIdText());
    if (!m_hMutex) {
        ErrorLine(kFunction, __LINE__)(L"no cross process lock object, bad!!!");
        return;
    }
    PreLeave();
    if (!m_nNoLog) {
        CommentLine()(L"CrossProcessLock: releasing cross-process lock");
    }
    if (m_dwOwner.load(std::memory_order_relaxed) == GetCurrentThreadId()) {
        if (--m_lDepth > 0) {
            PostLeave();
            return;
        }
        m_dwOwner.store(0, std::memory_order_relaxed);
    }
    if (!ReleaseMutex(m_hMutex)) {
        ErrorLine(kFunction, __LINE__)(L"Failed to ReleaseMutex %d", static_cast<int>(GetLastError()));
    }
    PostLeave();
}

}  // namespace Korvex::Util
