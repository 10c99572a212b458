// The logging settings as the logger holds them (guarded by its settings lock), and the tables
// that tie each switch to its registry value and mask bit.
#pragma once

#include <windows.h>

namespace Korvex::Util {

struct LogSettings {
    enum Area { AreaMAPI, AreaAddins, AreaSync, AreaChanges, AreaSAX, AreaStream, AreaConn, AreaProg, AreaGen,
                AreaMsgMpr, AreaSOAP, AreaCount };
    enum FnLevel { FnAPI, FnInternal, FnDetailed, FnIUnknown, FnCtorDtor, FnCount };
    enum CmntLevel { CmntGen, CmntDetailed, CmntRows, CmntProps, CmntStoreInfo, CmntFolderInfo, CmntMsgInfo,
                     CmntRestrictions, CmntIUnknown, CmntHTTP, CmntParam, CmntSAX, CmntStack, CmntCount };
    enum Thread { ThreadMain, ThreadMainSync, ThreadDSDISync, ThreadOnNotify, ThreadGALSync, ThreadHTTPCallback,
                  ThreadOthers, ThreadKeywordUpdater, ThreadConnState, ThreadSpooler, ThreadReaper, ThreadSync1Msg,
                  ThreadTrackedMail, ThreadWaitRqst, ThreadIPSrch, ThreadCount };

    static constexpr DWORD cchFileName = 260;
    static constexpr ULONGLONG cbMegabyte = 1ULL << 20;

    DWORD enabled = 0;
    wchar_t fileName[cchFileName + 1] = {};
    DWORD maxAgeOn = 0;
    DWORD maxAgeDays = 90;
    DWORD rollOn = 0;
    ULONGLONG maxFileSize = 10 * cbMegabyte;
    ULONGLONG maxDirSize = 1000 * cbMegabyte;
    DWORD keepBaks = 0;
    DWORD maxDirSizeOn = 0;
    DWORD threadAll = 1;
    DWORD threads[ThreadCount] = {};
    DWORD maxCallDepth = 100;
    DWORD areas[AreaCount] = {};
    DWORD fnLevels[FnCount] = {};
    DWORD cmntLevels[CmntCount] = {};
    DWORD dbgWin = 0;
    DWORD logSph = 0;
    DWORD logLocks = 0;
    DWORD lanes = 1;
    DWORD indent = 1;
    DWORD pretty = 0;
    long long lastRead = 0;  // seconds of the last attempt to read the registry
    bool everRead = false;

    DWORD fnMask = 0;
    DWORD cmntMask = 0;
    DWORD areaMask = 0;
};

// One switch of a mask: its index, its bit and its registry value (null: no value of its own).
struct LogSwitchRow {
    int index;
    DWORD bit;
    const wchar_t *value;
};

// One thread switch and the thread names it governs (null-terminated list).
struct LogThreadRow {
    int index;
    const wchar_t *value;
    const wchar_t *names[5];
};

extern const LogSwitchRow kLogAreaRows[LogSettings::AreaCount];
extern const LogSwitchRow kLogFnLevelRows[LogSettings::FnCount];
extern const LogSwitchRow kLogCmntLevelRows[LogSettings::CmntCount];
extern const LogThreadRow kLogThreadRows[LogSettings::ThreadCount];

}  // namespace Korvex::Util
