// The process's crash reporter: an unhandled-exception filter (and, for g++ code, a terminate
// handler) that writes a minidump with DbgHelp into "%TEMP%\kvx-cores\" and moves it beside the log
// files, named "<prefix>-YYYYMMDD-HHMMSS.mmm-<exe>-<pid>-<kind>-<count>.dmp".
//   CCrashDumper::Instantiate();     // in a host's entry point; the first caller wins
//   __except-like handlers of sync steps: CCrashDumper::FilterAndContinue(code, pointers)
// DbgHelp is loaded by full path only: beside the product (InstallDirectory) when it is there,
// else from the system directory.
#pragma once

#include <windows.h>

#include <exception>
#include <string>

#include "KvxExports.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Mapi {

class KVXRPC_API CCrashDumper {
public:
    // What ThreadFunc needs to write one dump.
    struct DumpRequest {
        DWORD dwType = 0;
        wchar_t szPath[MAX_PATH + 1] = {};
        DWORD dwThreadId = 0;
        EXCEPTION_POINTERS *pExceptionPointers = nullptr;
        int nResult = 0;
        DWORD dwLastError = 0;
        FARPROC pfnMiniDumpWriteDump = nullptr;
    };

    static void Instantiate();
    static void Uninstantiate();
    static LONG WINAPI Filter(EXCEPTION_POINTERS *pointers);
    static int FilterAndContinue(DWORD code, EXCEPTION_POINTERS *pointers);
    static void MakeHangDump(const wchar_t *kind);

    // The DbgHelp the dumper loads (exposed for tests).
    static std::wstring DbgHelpPath();

    static LPTOP_LEVEL_EXCEPTION_FILTER m_lpOldFilter;
    static Util::CriticalSection m_csMiniDump;
    static volatile LONG g_lMiniDumpCounter;

protected:
    CCrashDumper();
    ~CCrashDumper();
    CCrashDumper(const CCrashDumper &) = delete;
    CCrashDumper &operator=(const CCrashDumper &) = delete;

    static void MakeMiniDump(EXCEPTION_POINTERS *pointers, const wchar_t *kind);
    static int ThreadFunc(DumpRequest *request);
    int IsWindows8OrLater();

private:
    // True when the code bytes of SetUnhandledExceptionFilter may be put back from the disk.
    bool PreparePatch();
    bool WriteCode(const BYTE *code);
    void SetFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter, bool patched);
    static void OnTerminate();

    int m_nInstalledByPatching = 0;
    int m_nWindows8OrLater = 0;
    BYTE m_diskCode[12] = {};
    BYTE m_memoryCode[12] = {};
    BYTE *m_pSetFilter = nullptr;
    SIZE_T m_cbCode = 12;
    std::terminate_handler m_pfnOldTerminate = nullptr;
};

}  // namespace Korvex::Mapi
