// A lock for state shared between processes: a named Win32 mutex, re-entrant on its thread. A
// nested take on the thread that holds it only counts (a wait on a mutex is a round trip to the
// kernel even when the thread owns it).
// Created empty; Init names the mutex (and the lock). A lock whose mutex could not be made
// never reports that it holds it.
#pragma once

#include <windows.h>

#include <atomic>

#include "KvxExports.h"
#include "Threading/LockBase.h"

namespace Korvex::Util {

class KVXTOOLS_API CrossProcessLock : public LockBase {
public:
    explicit CrossProcessLock(DWORD defaultWaitMs = 0);  // untracked
    CrossProcessLock(const wchar_t *name, DWORD level, DWORD defaultWaitMs);
    // A copy holds its own handle to the same mutex.
    CrossProcessLock(const CrossProcessLock &other);
    CrossProcessLock &operator=(const CrossProcessLock &other);
    ~CrossProcessLock();

    int Init(const wchar_t *mutexName);  // TRUE when the mutex was created or opened
    int GetCrossProcessLockEx(DWORD waitMs);  // TRUE when held
    int GetCrossProcessLock();  // waits the default wait
    void ReleaseCrossProcessLock();
    void SetNoLog(int noLog) { m_nNoLog = noLog; }
    DWORD GetDefaultWait() const { return m_dwDefaultWait; }

private:
    void CloseMutex();

    HANDLE m_hMutex = nullptr;
    std::atomic<DWORD> m_dwOwner{0};  // the thread holding the mutex through this object
    LONG m_lDepth = 0;                // its takes; read and written by that thread only
    DWORD m_dwDefaultWait = 0;
    int m_nNoLog = 0;
};

}  // namespace Korvex::Util
