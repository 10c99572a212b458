// The process's registry of open file mappers and the "IDMSOLID" thread that confirms their
// tentative records every 30 seconds while at least one is registered and loaded. The thread holds
// a reference on the library while it runs, and the last unregistration stops and joins it. While
// mappers are registered the manager also holds the shared verified flag: a named event of the
// session that lives while any process has a map open and is set once the leftover tentative
// records have been checked.
#pragma once

#include <windows.h>

#include <vector>

#include "KvxExports.h"

namespace Korvex::Mapi {

class FileMapper;

class KVXRPC_API FileMapperMgr {
public:
    FileMapperMgr();
    ~FileMapperMgr();
    FileMapperMgr(const FileMapperMgr &) = delete;
    FileMapperMgr &operator=(const FileMapperMgr &) = delete;

    static FileMapperMgr &Instance();

    void RegisterFileMapper(FileMapper *mapper);
    // Returns once the solidifier no longer works on the mapper; the caller must not hold the
    // mapper's lock.
    void UnregisterFileMapper(FileMapper *mapper);
    BOOL StartSolidifierThread();
    BOOL StopSolidifierThread();
    void LogFileMappers();

    // The shared verified flag: false until a process checked the leftover tentative records.
    bool IsVerified();
    void SetVerified();

    size_t RegisteredCount();
    bool IsSolidifierRunning();
    // The interval between two passes of the solidifier and the age at which a tentative record
    // matures (30 s each); tests shorten them.
    static DWORD SolidifyIntervalMs();
    static DWORD MatureAgeMs();
    static void SetSolidifyTimingForTesting(DWORD intervalMs, DWORD matureAgeMs);

private:
    struct ThreadContext;
    static DWORD WINAPI SolidifyThreadProc(void *param);
    void SolidifyRegistered(HANDLE stop);
    void JoinThread(HANDLE thread, HANDLE stop);

    CRITICAL_SECTION m_cs;
    CONDITION_VARIABLE m_cvIdle;
    HANDLE m_hThread = nullptr;
    DWORD m_dwThreadId = 0;
    HANDLE m_hStopEvent = nullptr;  // the running thread's
    std::vector<FileMapper *> m_registry;
    FileMapper *m_pBusy = nullptr;  // the mapper the solidifier works on
    HANDLE m_hVerified = nullptr;
};

}  // namespace Korvex::Mapi
