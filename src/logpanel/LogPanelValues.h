// What the log settings dialog edits: one check box per switch under Software\Korvex\Logging,
// the four numbers as the texts of their edits, and the log file's directory and prefix. The
// tables tie each to its control and registry value; the read and write orders are the dialog's.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <vector>

namespace Korvex::LogPanel {

// The check boxes, in the order of the settings table.
enum Box : int {
    BoxEnabled,
    BoxEnableRoll,
    BoxKeepLogging,
    BoxEnableMaxDirSize,
    BoxEnableMaxAge,
    BoxThreadAll,
    BoxThreadMain,
    BoxThreadMainSync,
    BoxThreadDSDISync,
    BoxThreadOnNotify,
    BoxThreadGALSync,
    BoxThreadOthers,
    BoxThreadHTTPCallback,
    BoxThreadKeywordUpdater,
    BoxThreadConnState,
    BoxThreadSpooler,
    BoxThreadReaper,
    BoxThreadSync1Msg,
    BoxThreadTrackedMail,
    BoxThreadWaitRqst,
    BoxThreadIPSrch,
    BoxLogToDbgWin,
    BoxLogSPH,
    BoxLogLocks,
    BoxThreadLanes,
    BoxIndentCallDepth,
    BoxPrettyPrint,
    BoxLogThreadLife,
    BoxAreaChanges,
    BoxAreaAddins,
    BoxAreaMAPI,
    BoxAreaSync,
    BoxAreaSAX,
    BoxAreaStream,
    BoxAreaProg,
    BoxAreaConn,
    BoxAreaGen,
    BoxAreaMsgMpr,
    BoxFnAPI,
    BoxFnInternal,
    BoxFnDetailed,
    BoxFnIUnknown,
    BoxFnCtorDtor,
    BoxCmntGen,
    BoxCmntProps,
    BoxCmntRows,
    BoxCmntStoreInfo,
    BoxCmntFolderInfo,
    BoxCmntMsgInfo,
    BoxCmntRestrictions,
    BoxCmntHTTP,
    BoxCmntParam,
    BoxCmntIUnknown,
    BoxCmntSAX,
    BoxCmntStack,
    BoxEnableAppDump,
    BoxCount
};

// The numeric edits.
enum Number : int { NumberFileSize, NumberDirSize, NumberDays, NumberCallDepth, NumberCount };

struct BoxRow {
    int id;
    const wchar_t *value;
    DWORD factory;  // ThreadLanes: 0 in the device-server edition
};

struct NumberRow {
    int edit;
    int upDown;
    const wchar_t *value;
    DWORD factory;
    int maxChars;
    int maxValue;  // the up-down's range starts at 1
};

extern const BoxRow kBoxRows[BoxCount];
extern const NumberRow kNumberRows[NumberCount];
inline constexpr wchar_t kFileNameValue[] = L"FileName";
inline constexpr wchar_t kFactoryPrefix[] = L"kvx";

// One registry value of the dialog: a check box, a number, or the file name.
struct Setting {
    enum Kind { Check, Numeric, FileName };
    Kind kind;
    int index;  // a Box or a Number
};

// The order opening reads (or writes the factory value of) each setting.
const std::vector<Setting> &ReadOrder();
// The order Save writes them; MaxCallDepth comes last, after the legacy-value warning.
const std::vector<Setting> &WriteOrder();

struct LogPanelValues {
    std::array<int, BoxCount> boxes{};
    std::array<std::wstring, NumberCount> numbers;
    std::wstring directory;
    std::wstring prefix;

    // The factory values; the directory is the temporary directory (which ends with "\").
    static LogPanelValues Factory(bool deviceServer, const std::wstring &tempDirectory);
    // The factory file name: the temporary directory followed by the prefix.
    static std::wstring FactoryFileName(const std::wstring &tempDirectory);

    bool operator==(const LogPanelValues &other) const = default;
};

}  // namespace Korvex::LogPanel
