// The logger's record of one thread: its eight-character name, lane, call depth and line count,
// the parameters it printed last, its suppression count, its HTTP tag indent and the chain of
// levelled locks it holds. Used by its own thread, and by the logger under its output lock.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "KvxExports.h"

class CLogFile;

// One lock in a thread's chain, in taking order.
struct LockChainLink {
    const void *lock;
    std::wstring name;
    DWORD level;
};

class KVXTOOLS_API CPerThreadLogData {
public:
    static constexpr DWORD cchName = 8;
    static constexpr DWORD cchSuffix = 260;
    static constexpr DWORD kNoLockLevel = 0xFFFF;
    static constexpr int kMaxTagIndent = 25;
    static constexpr DWORD kMaxParamRepeats = 10;

    CPerThreadLogData(DWORD lane, DWORD sequence, LONGLONG now);
    ~CPerThreadLogData();
    CPerThreadLogData(const CPerThreadLogData &) = delete;
    CPerThreadLogData &operator=(const CPerThreadLogData &) = delete;

    // The name, giving the thread its default name first when it has none: "MAIN    " on lane 0,
    // else "THR" and the sequence number in five hexadecimal digits.
    const wchar_t *GetThreadName();
    bool HasName() const { return m_szName[0] != L'\0'; }
    void SetName(const wchar_t *name);

    // A new file object of the thread's own, named at its first write.
    void StartNewLogFile();

    void OnThreadAcquiredLock(const void *lock, const wchar_t *name, DWORD level);
    void OnThreadRelinquishedLock(const void *lock);
    void DumpLocksHeldByThisThread() const;
    std::wstring GetLockChainString() const;

    wchar_t m_szName[cchName + 1] = {};
    wchar_t m_szSuffix[cchSuffix + 1] = {};
    int m_nNameFixed = 0;
    int m_nOwnFileWanted = 0;
    CLogFile *m_pLogFile = nullptr;  // the thread's own file, or null: it writes to the main log
    int m_nOwnsFile = 0;
    DWORD m_dwCallDepth = 0;
    DWORD m_dwLineCount = 0;
    DWORD m_dwLane = 0;
    int m_nTagIndent = 0;
    int m_nInsideTag = 0;
    int m_nOpeningTag = 0;
    DWORD m_dwSequence = 0;
    int m_nKindDisabled = 0;
    int m_nSuppression = 0;
    LONGLONG m_llLastLine = 0;
    std::wstring m_lastParams;
    DWORD m_dwRepeat = 0;
    std::vector<LockChainLink> m_lockChain;
    DWORD m_dwLastLockLevel = kNoLockLevel;
    LONGLONG m_llCreated = 0;
};
