// The process-wide logger (its one instance is g_logger): the filter that decides whether a line is
// written, the assembly of lines (prefix, indentation, wrapping, gaps), the settings it reads from
// Software\Korvex\Logging, the log files and the summary log, and the per-thread records with
// thread names and lock chains. Code elsewhere logs through TraceVarArgs, TraceBuf and CLogBlock.
//
// Lock order inside: output lock, then main lock, then a log file's lock, then settings lock.
// The logger's locks are plain critical sections and are never logged themselves.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <string>

#include "KvxExports.h"
#include "Logging/LogBits.h"
#include "Logging/LogSettings.h"

class CAppendableWCharBuff;
class CLogBlock;
class CLogFile;
class CPerThreadLogData;
class CThreadList;
class TraceBuf;
class TraceVarArgs;
class CGlobalLoggingAutoLock;
class CLoggingTempThreadName;

namespace Korvex::Util {
class LoggerTestSeam;
class SharedSummaryName;
}  // namespace Korvex::Util

class KVXTOOLS_API KVXLogging {
public:
    static constexpr DWORD cnWideCharsInLogInputBuf = 65400;
    static constexpr DWORD cnWideCharsInLogLineOutputBuf = 8192;
    static constexpr DWORD cnBytesInLogLineOutputBufUTF8 = 32768;
    static constexpr DWORD dwMaxCharsPerLine = 200;
    static constexpr DWORD cchLogFolder = 260;

    // How a line of the HTTP layout changes the tag indent.
    enum ADJ_INDENT { ADJ_NONE = 0, ADJ_RAISE_AFTER = 1, ADJ_LOWER_BEFORE = 2 };

    KVXLogging();
    ~KVXLogging();
    KVXLogging(const KVXLogging &) = delete;
    KVXLogging &operator=(const KVXLogging &) = delete;

    // The filter.
    int IsLoggingEnabledW();
    DWORD IsLoggingArea(DWORD bits);
    DWORD IsLoggingFnLevel(DWORD bits);
    DWORD IsLoggingCmntLevel(DWORD bits);
    static void StripNamespace(const wchar_t *&name);
    static DWORD GetMaxCharsCanLog() { return cnWideCharsInLogInputBuf; }

    // Settings set by a host program that configures the logger itself.
    void SetLevel(DWORD fnLevelMask, DWORD cmntLevelMask, DWORD areaMask);
    void EnableLogging(int enabled);
    // Writes the catalogue defaults of the thread, detail and area values into the user's key.
    void RestoreDefaultThreadsDetailsAndAreas();

    int GetLogAreaMAPI();
    int GetLogAreaAddins();
    int GetLogAreaSync();
    int GetLogAreaChanges();
    int GetLogAreaSAX();
    int GetLogAreaStream();
    int GetLogAreaConn();
    int GetLogAreaProg();
    int GetLogAreaGen();
    int GetLogAreaMsgMpr();
    int GetLogDetailFnAPI();
    int GetLogDetailFnInternal();
    int GetLogDetailFnDetailed();
    int GetLogDetailFnIUnknown();
    int GetLogDetailFnCtorDtor();
    int GetLogDetailCmntGen();
    int GetLogDetailCmntDetailed();
    int GetLogDetailCmntProps();
    int GetLogDetailCmntRows();
    int GetLogDetailCmntStoreInfo();
    int GetLogDetailCmntFolderInfo();
    int GetLogDetailCmntMsgInfo();
    int GetLogDetailCmntRestrictions();
    int GetLogDetailCmntHTTP();
    int GetLogDetailCmntParam();
    int GetLogDetailCmntIUnknown();
    int GetLogDetailCmntSAX();
    int GetLogDetailCmntStack();
    int GetLogThreadMain();
    int GetLogThreadMainSync();
    int GetLogThreadDSDISync();
    int GetLogThreadOnNotify();
    int GetLogThreadGALSync();
    int GetLogThreadHTTPCallback();
    int GetLogThreadOthers();
    int GetLogThreadKeywordUpdater();
    int GetLogThreadConnState();
    int GetLogThreadSpooler();
    int GetLogThreadReaper();
    int GetLogThreadSync1Msg();
    int GetLogThreadTrackedMail();
    int GetLogThreadWaitRqst();
    int GetLogThreadIPSrch();
    int LogAllThreads();
    int LogLocks();
    int LogToDbgWin();
    int LogSPH();
    int EnabledThreadLanes();
    int EnabledIndentCallDepth();
    int EnabledPrettyPrint();
    int EnabledRoll();
    int EnabledMaxAge();
    int EnabledMaxDirSize();
    int KeepMultipleBaks();
    int GetMaxCallDepth();
    unsigned GetMaxAge();
    ULONGLONG GetMaxFileSize();
    ULONGLONG GetMaxDirSize();
    long long GetLogSettingsLastReadTime();

    // Files.
    void CreateSummaryLog();
    void DeleteOldLogfiles(ULONGLONG reserveBytes);
    std::wstring GetLogsDir();     // ends in a backslash; empty before first use
    std::wstring GetLogsPrefix();
    int CreateLogsDir();
    std::wstring GetLogFileName();  // the main log's; empty while there is none
    CLogFile *GetMainLogFile();

    // Threads.
    void SetThreadName(const wchar_t *name, int fixed, int keepFixed, int ownFile, const wchar_t *suffix);
    int IsThreadName(const wchar_t *name);
    void GuessThreadName();
    void AddThread();
    void RemoveThread();
    DWORD GetCallDepth();
    void DisableLoggingForThisThread();
    void EnableLoggingForThisThread();
    void StartNewLogfileForThisThread(const wchar_t *suffix);
    std::wstring GetLogFileSuffix();
    // Called by the levelled locks after taking and after leaving a lock (lock identity, name,
    // level); they record the thread's lock chain and report a taking order that breaks the
    // level rule. Do nothing while LogLocks is off.
    void OnThreadAcquiredLock(const void *lock, const wchar_t *name, DWORD level);
    void OnThreadRelinquishedLock(const void *lock);
    void DumpLocksHeldByThisThread();
    std::wstring GetLockChainString();
    void LogProcessMemoryUsage();

    void ResetPrettyPrintTagIndent();

    // The library is unloading because the process ends: other threads are gone.
    void OnProcessEnding();

protected:
    friend class ::CLogBlock;
    friend class ::CLogFile;
    friend class ::CPerThreadLogData;
    friend class ::CThreadList;
    friend class ::TraceBuf;
    friend class ::TraceVarArgs;
    friend class ::CGlobalLoggingAutoLock;
    friend class ::CLoggingTempThreadName;
    friend class Korvex::Util::LoggerTestSeam;

    // What one line needs of the settings, read once per statement under the settings lock.
    struct OutputSettings {
        bool enabled = false;
        bool lanes = false;
        bool indent = false;
        bool pretty = false;
        bool dbgWin = false;
        bool threadAll = true;
        DWORD maxCallDepth = 0;
        DWORD fnMask = 0;
        DWORD cmntMask = 0;
        DWORD areaMask = 0;
    };

    void LogIt(bool toMain, bool toSummary, DWORD area, DWORD level, const wchar_t *sourceFile, const wchar_t *function,
               int line, int formatted, const wchar_t *format, va_list *args, const char *utf8, size_t utf8Length);
    wchar_t *BuildLinePrefix(CPerThreadLogData *data, const wchar_t *threadName, bool extraIndent, bool star,
                             bool noIndent, bool summary, bool shortSummary);
    void OutputWithLineWrap(CPerThreadLogData *data, const wchar_t *text, const wchar_t *last, DWORD level,
                            bool summary);
    void PrettyPrintHTTP(CPerThreadLogData *data, const wchar_t *text, const wchar_t *last);
    void WriteHTMLLine(CPerThreadLogData *data, const wchar_t *text, const wchar_t *last, ADJ_INDENT adjust);
    void GapIfThreadChange(CPerThreadLogData *data, bool summary);
    void GapIfThreadBeenIdle(CPerThreadLogData *data, bool summary, bool extraIndent);
    // Converts the wide line into the UTF-8 buffer; returns the byte count.
    DWORD UTF16ToUTF8(const wchar_t *line, size_t length);
    const char *Utf8Buffer() const { return m_szUtf8; }

    void GetSettingsFromRegistry(int reread);
    void RestoreDefault(const wchar_t *valueName);
    void InitOnFirstUse();
    DWORD GetTlsAllocIndex();
    CPerThreadLogData *GetPerThreadLogData();

private:
    // Settings.
    void ReadValues(void *settingsReader, Korvex::Util::LogSettings &next, bool firstRead);
    void RereadSettingsIfDue();
    OutputSettings SnapshotOutput();
    bool EnabledLocked() const;
    int Switch(const DWORD &field);
    bool IsThreadKindDisabled(const wchar_t *name, bool nameFixed);

    // Files.
    void BuildHeader(const wchar_t *title);
    bool EnsureLogsDir();
    CLogFile *FileFor(CPerThreadLogData *data);
    void WriteLine(CPerThreadLogData *data, wchar_t *end, bool summary);
    void WriteRaw(CPerThreadLogData *data, const wchar_t *text, bool summary);
    void ApplyMigrationSettings();

    // Threads.
    CPerThreadLogData *RegisterCallingThread();
    CPerThreadLogData *RegisteredOrNew();

    // Function blocks.
    bool BlockEntry(CLogBlock &block, const std::wstring &params);
    void BlockExit(CLogBlock &block);
    wchar_t *AppendToLine(wchar_t *at, const wchar_t *format, ...);

    // The state a fresh process starts with (construction and the test seam's reset).
    void ResetState();

    CRITICAL_SECTION m_csMain;
    CRITICAL_SECTION m_csOutput;
    CRITICAL_SECTION m_csSettings;
    CRITICAL_SECTION m_csGlobal;

    CAppendableWCharBuff *m_pMessage = nullptr;
    wchar_t m_szLine[cnWideCharsInLogLineOutputBuf + 1] = {};
    char m_szUtf8[cnBytesInLogLineOutputBufUTF8 + 2] = {};
    DWORD m_cbUtf8 = 0;
    LONGLONG m_llFrequency = 0;
    OutputSettings m_out;  // under the output lock

    Korvex::Util::LogSettings m_settings;  // under the settings lock

    CLogFile *m_pMainLog = nullptr;
    CLogFile *m_pSummaryLog = nullptr;
    HANDLE m_hCleanupMutex = nullptr;
    HANDLE m_hSummaryMutex = nullptr;
    Korvex::Util::SharedSummaryName *m_pSummaryName = nullptr;
    wchar_t m_szAppCode[4] = {};
    int m_nMayLog = 1;
    int m_nReadRegistry = 1;
    std::wstring m_header;
    bool m_bSearchHost = false;
    bool m_bMigration = false;
    std::atomic<bool> m_bInitialised{false};
    SYSTEMTIME m_stConstructed = {};
    wchar_t m_szLogsBase[cchLogFolder + 1] = {};  // the folder of FileName, below which folders are made
    wchar_t m_szLogsDir[cchLogFolder + 1] = {};
    wchar_t m_szLogsPrefix[cchLogFolder + 1] = {};
    bool m_bFolderCreated = false;
    std::atomic<long> m_lFolderOnce{0};

    CThreadList *m_pThreads = nullptr;
    DWORD m_dwTlsIndex = TLS_OUT_OF_INDEXES;
    std::atomic<bool> m_bAlive{false};
};

// The process-wide logger, built when the library loads.
extern KVXTOOLS_API KVXLogging g_logger;
