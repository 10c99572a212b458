// The logging settings: reading Software\Korvex\Logging, the masks, the thread-kind filter, the
// accessors and the restore of defaults.
#include <cwchar>

#include "Environment/ProcessIdentity.h"
#include "Holders/RegKey.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogClock.h"
#include "Logging/LogSection.h"
#include "Logging/LoggerReentry.h"
#include "Logging/TraceVarArgs.h"
#include "Settings/RegUtil.h"
#include "Settings/SettingsCatalogue.h"

using Korvex::Util::LogClock;
using Korvex::Util::LoggerReentry;
using Korvex::Util::LogSection;
using Korvex::Util::LogSettings;
using Korvex::Util::RegUtil;
namespace LogBits = Korvex::Util::LogBits;

namespace Korvex::Util {

const LogSwitchRow kLogAreaRows[LogSettings::AreaCount] = {
    {LogSettings::AreaMAPI, LogBits::AreaMAPI, L"AreaMAPI"},
    {LogSettings::AreaAddins, LogBits::AreaAddins, L"AreaAddins"},
    {LogSettings::AreaSync, LogBits::AreaSync, L"AreaSync"},
    {LogSettings::AreaChanges, LogBits::AreaChanges, L"AreaChanges"},
    {LogSettings::AreaSAX, LogBits::AreaSAX, L"AreaSAX"},
    {LogSettings::AreaSOAP, 0, L"AreaSOAP"},  // selects no area
    {LogSettings::AreaStream, LogBits::AreaStream, L"AreaStream"},
    {LogSettings::AreaConn, LogBits::AreaConn, L"AreaConn"},
    {LogSettings::AreaProg, LogBits::AreaProg, L"AreaProg"},
    {LogSettings::AreaGen, LogBits::AreaGeneral, L"AreaGen"},
    {LogSettings::AreaMsgMpr, LogBits::AreaMsgMpr, L"AreaMsgMpr"},
};

const LogSwitchRow kLogFnLevelRows[LogSettings::FnCount] = {
    {LogSettings::FnAPI, LogBits::FnAPI, L"DetailFnAPI"},
    {LogSettings::FnInternal, LogBits::FnInternal, L"DetailFnInternal"},
    {LogSettings::FnDetailed, LogBits::FnDetailed, L"DetailFnDetailed"},
    {LogSettings::FnIUnknown, LogBits::FnIUnknown, L"DetailFnIUnknown"},
    {LogSettings::FnCtorDtor, LogBits::FnCtorDtor, L"DetailFnCtorDtor"},
};

// The detailed comment level has no value of its own: it follows DetailFnDetailed.
const LogSwitchRow kLogCmntLevelRows[LogSettings::CmntCount] = {
    {LogSettings::CmntGen, LogBits::General, L"DetailCmntGen"},
    {LogSettings::CmntDetailed, LogBits::Detailed, nullptr},
    {LogSettings::CmntRows, LogBits::Rows, L"DetailCmntRows"},
    {LogSettings::CmntProps, LogBits::Props, L"DetailCmntProps"},
    {LogSettings::CmntStoreInfo, LogBits::StoreInfo, L"DetailCmntStoreInfo"},
    {LogSettings::CmntFolderInfo, LogBits::FolderInfo, L"DetailCmntFolderInfo"},
    {LogSettings::CmntMsgInfo, LogBits::MsgInfo, L"DetailCmntMsgInfo"},
    {LogSettings::CmntRestrictions, LogBits::Restrictions, L"DetailCmntRestrictions"},
    {LogSettings::CmntIUnknown, LogBits::CmntIUnknown, L"DetailCmntIUnknown"},
    {LogSettings::CmntHTTP, LogBits::Http, L"DetailCmntHTTP"},
    {LogSettings::CmntParam, LogBits::Param, L"DetailCmntParam"},
    {LogSettings::CmntSAX, LogBits::Sax, L"DetailCmntSAX"},
    {LogSettings::CmntStack, LogBits::Stack, L"DetailCmntStack"},
};

// ThreadOthers stands for every thread whose name is not fixed, and for two fixed names.
const LogThreadRow kLogThreadRows[LogSettings::ThreadCount] = {
    {LogSettings::ThreadMain, L"ThreadMain", {L"MAIN    "}},
    {LogSettings::ThreadMainSync, L"ThreadMainSync", {L"SYNCMAIN"}},
    {LogSettings::ThreadDSDISync, L"ThreadDSDISync", {L"SYNCDSDI"}},
    {LogSettings::ThreadOnNotify, L"ThreadOnNotify", {L"ONNOTIFY"}},
    {LogSettings::ThreadGALSync, L"ThreadGALSync", {L"GALSYNC ", L"GALSYNCT", L"GALSYNCF", L"GALSYNCM"}},
    {LogSettings::ThreadHTTPCallback, L"ThreadHTTPCallback", {L"HTTPCBCK"}},
    {LogSettings::ThreadOthers, L"ThreadOthers", {L"IDMSOLID", L"RULESACT"}},
    {LogSettings::ThreadKeywordUpdater, L"ThreadKeywordUpdater", {L"KEYWUPDR"}},
    {LogSettings::ThreadConnState, L"ThreadConnState", {L"CN_STATE"}},
    {LogSettings::ThreadSpooler, L"ThreadSpooler", {L"SPLRTHRD"}},
    {LogSettings::ThreadReaper, L"ThreadReaper", {L"MSG_REAP"}},
    {LogSettings::ThreadSync1Msg, L"ThreadSync1Msg", {L"SYNC1MSG"}},
    {LogSettings::ThreadTrackedMail, L"ThreadTrackedMail", {L"TRKDMAIL"}},
    {LogSettings::ThreadWaitRqst, L"ThreadWaitRqst", {L"WAITSETS"}},
    {LogSettings::ThreadIPSrch, L"ThreadIPSrch", {L"IPSRCH  "}},
};

}  // namespace Korvex::Util

using Korvex::Util::kLogAreaRows;
using Korvex::Util::kLogCmntLevelRows;
using Korvex::Util::kLogFnLevelRows;
using Korvex::Util::kLogThreadRows;

namespace {

// The logger's own lines name its module, not this file.
const wchar_t kSource[] = L"src\\Util\\KorvexLogging";
constexpr long long kRereadSeconds = 10;

// The values that the restore of defaults writes, in order.
const wchar_t *const kRestoredValues[] = {
    L"ThreadLanes",        L"IndentCallDepth",    L"PrettyPrint",         L"ThreadAllThreads",
    L"ThreadMain",         L"ThreadMainSync",     L"ThreadDSDISync",      L"ThreadOnNotify",
    L"ThreadGALSync",      L"ThreadHTTPCallback", L"ThreadOthers",        L"ThreadKeywordUpdater",
    L"ThreadConnState",    L"ThreadSpooler",      L"ThreadReaper",        L"ThreadSync1Msg",
    L"ThreadTrackedMail",  L"ThreadWaitRqst",     L"ThreadIPSrch",        L"DetailFnAPI",
    L"DetailFnInternal",   L"DetailFnDetailed",   L"DetailFnIUnknown",    L"DetailFnCtorDtor",
    L"DetailCmntGen",      L"DetailCmntProps",    L"DetailCmntRows",      L"DetailCmntStoreInfo",
    L"DetailCmntFolderInfo", L"DetailCmntMsgInfo", L"DetailCmntRestrictions", L"DetailCmntHTTP",
    L"DetailCmntParam",    L"DetailCmntIUnknown", L"DetailCmntSAX",       L"DetailCmntStack",
    L"AreaChanges",        L"AreaAddins",         L"AreaMAPI",            L"AreaSync",
    L"AreaSAX",            L"AreaSOAP",           L"AreaStream",          L"AreaConn",
    L"AreaProg",           L"AreaGen",            L"AreaMsgMpr",
};

DWORD ReadDword(RegUtil &reg, const wchar_t *name)
{
    reg.SetName(name);
    DWORD value = 0;
    DWORD size = sizeof(value);
    reg.QueryValue(reinterpret_cast<BYTE *>(&value), &size);
    return value;
}

// The OR of the bits whose switches are on.
DWORD MaskOf(const Korvex::Util::LogSwitchRow *rows, size_t count, const DWORD *switches)
{
    DWORD mask = 0;
    for (size_t i = 0; i < count; ++i) {
        if (switches[rows[i].index]) {
            mask |= rows[i].bit;
        }
    }
    return mask;
}

// Each switch from its bit of the mask.
void SwitchesOf(const Korvex::Util::LogSwitchRow *rows, size_t count, DWORD mask, DWORD *switches)
{
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].bit) {
            switches[rows[i].index] = (mask & rows[i].bit) ? 1 : 0;
        }
    }
}

}  // namespace

void KVXLogging::ReadValues(void *settingsReader, LogSettings &next, bool firstRead)
{
    RegUtil &reg = *static_cast<RegUtil *>(settingsReader);
    next.enabled = ReadDword(reg, L"Enabled");
    if (firstRead) {
        reg.SetName(L"FileName");
        wchar_t text[Korvex::Util::RegLimits::cbTextBuffer / sizeof(wchar_t) + 1] = {};
        DWORD size = Korvex::Util::RegLimits::cbTextBuffer;
        reg.QueryValue(reinterpret_cast<BYTE *>(text), &size);
        wcsncpy(next.fileName, text, LogSettings::cchFileName);
        next.fileName[LogSettings::cchFileName] = L'\0';
    }
    next.threadAll = ReadDword(reg, L"ThreadAllThreads");
    for (const Korvex::Util::LogThreadRow &row : kLogThreadRows) {
        next.threads[row.index] = ReadDword(reg, row.value);
    }
    next.dbgWin = ReadDword(reg, L"LogToDbgWin");
    next.logSph = ReadDword(reg, L"LogSPH");
    next.logLocks = ReadDword(reg, L"LogLocks");
    next.lanes = ReadDword(reg, L"ThreadLanes");
    next.indent = ReadDword(reg, L"IndentCallDepth");
    next.pretty = ReadDword(reg, L"PrettyPrint");
    for (const Korvex::Util::LogSwitchRow &row : kLogFnLevelRows) {
        next.fnLevels[row.index] = ReadDword(reg, row.value);
    }
    for (const Korvex::Util::LogSwitchRow &row : kLogCmntLevelRows) {
        next.cmntLevels[row.index] = row.value ? ReadDword(reg, row.value) : next.fnLevels[LogSettings::FnDetailed];
    }
    for (const Korvex::Util::LogSwitchRow &row : kLogAreaRows) {
        next.areas[row.index] = ReadDword(reg, row.value);
    }
    next.maxCallDepth = ReadDword(reg, L"MaxCallDepth");
    if (!firstRead) {
        return;
    }
    // Sizes, ages and the roll-over are taken once: a running process keeps its file rules.
    DWORD fileMb = ReadDword(reg, L"MaxFileSizeMB");
    if (fileMb > 0) {
        next.maxFileSize = static_cast<ULONGLONG>(fileMb) << 20;
        next.keepBaks = ReadDword(reg, L"KeepLogging") != 0 ? 1 : 0;
    } else {
        next.maxFileSize = 10 * LogSettings::cbMegabyte;
    }
    DWORD dirMb = ReadDword(reg, L"MaxDirSizeMB");
    next.maxDirSize = dirMb > 0 ? static_cast<ULONGLONG>(dirMb) << 20 : 10 * LogSettings::cbMegabyte;
    next.maxAgeDays = ReadDword(reg, L"MaxAgeDays");
    next.rollOn = ReadDword(reg, L"EnableRoll");
    next.maxDirSizeOn = ReadDword(reg, L"EnableMaxDirSize");
    next.maxAgeOn = ReadDword(reg, L"EnableMaxAge");
}

void KVXLogging::GetSettingsFromRegistry(int reread)
{
    LoggerReentry internal;
    LogSection main(m_csMain);
    LogSection settings(m_csSettings);
    if (!m_nReadRegistry) {
        return;
    }
    RegUtil reg(L"Logging", KEY_READ, 1);
    if (reg.Status() == ERROR_SUCCESS && reg.OpenKey(nullptr) == ERROR_SUCCESS) {
        ReadValues(&reg, m_settings, reread == 0);
        m_settings.fnMask = MaskOf(kLogFnLevelRows, LogSettings::FnCount, m_settings.fnLevels);
        m_settings.cmntMask =
            LogBits::Error | LogBits::Warning | MaskOf(kLogCmntLevelRows, LogSettings::CmntCount, m_settings.cmntLevels);
        m_settings.areaMask = MaskOf(kLogAreaRows, LogSettings::AreaCount, m_settings.areas);
    }
    // Counted whether or not the key exists, so that a missing key is looked for again only
    // every ten seconds rather than at every function entry.
    m_settings.lastRead = LogClock::Seconds();
    m_settings.everRead = true;
    if (wcslen(m_settings.fileName) <= 1) {
        wchar_t temp[MAX_PATH + 1] = {};
        DWORD length = GetTempPathW(MAX_PATH, temp);
        if (length > 0 && length < MAX_PATH && length + 3 <= LogSettings::cchFileName) {
            wcscpy(m_settings.fileName, temp);
            wcscat(m_settings.fileName, L"kvx");
        }
    }
}

void KVXLogging::RereadSettingsIfDue()
{
    long long last = 0;
    {
        LogSection settings(m_csSettings);
        if (!m_nReadRegistry) {
            return;
        }
        last = m_settings.lastRead;
    }
    if (LogClock::Seconds() - last < kRereadSeconds) {
        return;
    }
    {
        // Another thread may have read them meanwhile.
        LogSection main(m_csMain);
        {
            LogSection settings(m_csSettings);
            if (m_settings.lastRead != last) {
                return;
            }
        }
        GetSettingsFromRegistry(1);
    }
}

bool KVXLogging::EnabledLocked() const
{
    return (m_settings.enabled & 1) && m_nMayLog && (!m_bSearchHost || m_settings.logSph);
}

KVXLogging::OutputSettings KVXLogging::SnapshotOutput()
{
    LogSection settings(m_csSettings);
    OutputSettings out;
    out.enabled = EnabledLocked();
    out.lanes = m_settings.lanes != 0;
    out.indent = m_settings.indent != 0;
    out.pretty = m_settings.pretty != 0;
    out.dbgWin = m_settings.dbgWin != 0;
    out.threadAll = m_settings.threadAll != 0;
    out.maxCallDepth = m_settings.maxCallDepth;
    out.fnMask = m_settings.fnMask;
    out.cmntMask = m_settings.cmntMask;
    out.areaMask = m_settings.areaMask;
    return out;
}

bool KVXLogging::IsThreadKindDisabled(const wchar_t *name, bool nameFixed)
{
    LogSection settings(m_csSettings);
    for (const Korvex::Util::LogThreadRow &row : kLogThreadRows) {
        if (m_settings.threads[row.index]) {
            continue;
        }
        bool match = row.index == LogSettings::ThreadOthers && !nameFixed;
        for (const wchar_t *threadName : row.names) {
            match = match || (threadName && wcscmp(threadName, name) == 0);
        }
        if (match) {
            return true;
        }
    }
    return false;
}

int KVXLogging::IsLoggingEnabledW()
{
    // The first line of any kind reads the settings, so that nothing written at start-up is lost.
    if (m_bAlive.load(std::memory_order_relaxed) && !LoggerReentry::Active()) {
        InitOnFirstUse();
    }
    LogSection settings(m_csSettings);
    return EnabledLocked() ? 1 : 0;
}

DWORD KVXLogging::IsLoggingArea(DWORD bits)
{
    LogSection settings(m_csSettings);
    return bits & m_settings.areaMask;
}

DWORD KVXLogging::IsLoggingFnLevel(DWORD bits)
{
    LogSection settings(m_csSettings);
    return bits & m_settings.fnMask;
}

DWORD KVXLogging::IsLoggingCmntLevel(DWORD bits)
{
    LogSection settings(m_csSettings);
    return bits & m_settings.cmntMask;
}

void KVXLogging::SetLevel(DWORD fnLevelMask, DWORD cmntLevelMask, DWORD areaMask)
{
    LogSection settings(m_csSettings);
    m_settings.fnMask = fnLevelMask;
    m_settings.cmntMask = cmntLevelMask;
    m_settings.areaMask = areaMask;
    SwitchesOf(kLogFnLevelRows, LogSettings::FnCount, fnLevelMask, m_settings.fnLevels);
    SwitchesOf(kLogCmntLevelRows, LogSettings::CmntCount, cmntLevelMask, m_settings.cmntLevels);
    SwitchesOf(kLogAreaRows, LogSettings::AreaCount, areaMask, m_settings.areas);
}

void KVXLogging::EnableLogging(int enabled)
{
    LogSection settings(m_csSettings);
    m_settings.enabled = static_cast<DWORD>(enabled);
}

void KVXLogging::RestoreDefault(const wchar_t *valueName)
{
    LONG error = ERROR_SUCCESS;
    {
        LoggerReentry internal;
        LogSection settings(m_csSettings);
        Korvex::Util::RegKey key(HKEY_CURRENT_USER);
        if (key.Open(L"Software\\Korvex\\Logging", KEY_SET_VALUE) != ERROR_SUCCESS) {
            return;
        }
        const Korvex::Util::SettingRow *row = Korvex::Util::SettingsCatalogue::Find(valueName);
        if (row && row->type == REG_DWORD) {
            const wchar_t *text = Korvex::Util::IsBESKVX() ? row->besDefaultText : row->defaultText;
            DWORD value = static_cast<DWORD>(wcstol(text, nullptr, 10));
            error = RegSetValueExW(key.Handle(), valueName, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                                   sizeof(value));
        }
    }
    if (error != ERROR_SUCCESS) {
        TraceVarArgs(true, true, 0, LogBits::Error, kSource, L"KVXLogging::RestoreDefault", __LINE__, false)(
            L"Failed to set '%s'. Error:%d ", valueName, static_cast<int>(error));
    }
}

void KVXLogging::RestoreDefaultThreadsDetailsAndAreas()
{
    for (const wchar_t *name : kRestoredValues) {
        RestoreDefault(name);
    }
}

int KVXLogging::Switch(const DWORD &field)
{
    LogSection settings(m_csSettings);
    return static_cast<int>(field);
}

int KVXLogging::GetLogAreaMAPI() { return Switch(m_settings.areas[LogSettings::AreaMAPI]); }
int KVXLogging::GetLogAreaAddins() { return Switch(m_settings.areas[LogSettings::AreaAddins]); }
int KVXLogging::GetLogAreaSync() { return Switch(m_settings.areas[LogSettings::AreaSync]); }
int KVXLogging::GetLogAreaChanges() { return Switch(m_settings.areas[LogSettings::AreaChanges]); }
int KVXLogging::GetLogAreaSAX() { return Switch(m_settings.areas[LogSettings::AreaSAX]); }
int KVXLogging::GetLogAreaStream() { return Switch(m_settings.areas[LogSettings::AreaStream]); }
int KVXLogging::GetLogAreaConn() { return Switch(m_settings.areas[LogSettings::AreaConn]); }
int KVXLogging::GetLogAreaProg() { return Switch(m_settings.areas[LogSettings::AreaProg]); }
int KVXLogging::GetLogAreaGen() { return Switch(m_settings.areas[LogSettings::AreaGen]); }
int KVXLogging::GetLogAreaMsgMpr() { return Switch(m_settings.areas[LogSettings::AreaMsgMpr]); }
int KVXLogging::GetLogDetailFnAPI() { return Switch(m_settings.fnLevels[LogSettings::FnAPI]); }
int KVXLogging::GetLogDetailFnInternal() { return Switch(m_settings.fnLevels[LogSettings::FnInternal]); }
int KVXLogging::GetLogDetailFnDetailed() { return Switch(m_settings.fnLevels[LogSettings::FnDetailed]); }
int KVXLogging::GetLogDetailFnIUnknown() { return Switch(m_settings.fnLevels[LogSettings::FnIUnknown]); }
int KVXLogging::GetLogDetailFnCtorDtor() { return Switch(m_settings.fnLevels[LogSettings::FnCtorDtor]); }
int KVXLogging::GetLogDetailCmntGen() { return Switch(m_settings.cmntLevels[LogSettings::CmntGen]); }
int KVXLogging::GetLogDetailCmntDetailed() { return Switch(m_settings.cmntLevels[LogSettings::CmntDetailed]); }
int KVXLogging::GetLogDetailCmntProps() { return Switch(m_settings.cmntLevels[LogSettings::CmntProps]); }
int KVXLogging::GetLogDetailCmntRows() { return Switch(m_settings.cmntLevels[LogSettings::CmntRows]); }
int KVXLogging::GetLogDetailCmntStoreInfo() { return Switch(m_settings.cmntLevels[LogSettings::CmntStoreInfo]); }
int KVXLogging::GetLogDetailCmntFolderInfo() { return Switch(m_settings.cmntLevels[LogSettings::CmntFolderInfo]); }
int KVXLogging::GetLogDetailCmntMsgInfo() { return Switch(m_settings.cmntLevels[LogSettings::CmntMsgInfo]); }
int KVXLogging::GetLogDetailCmntRestrictions() { return Switch(m_settings.cmntLevels[LogSettings::CmntRestrictions]); }
int KVXLogging::GetLogDetailCmntHTTP() { return Switch(m_settings.cmntLevels[LogSettings::CmntHTTP]); }
int KVXLogging::GetLogDetailCmntParam() { return Switch(m_settings.cmntLevels[LogSettings::CmntParam]); }
int KVXLogging::GetLogDetailCmntIUnknown() { return Switch(m_settings.cmntLevels[LogSettings::CmntIUnknown]); }
int KVXLogging::GetLogDetailCmntSAX() { return Switch(m_settings.cmntLevels[LogSettings::CmntSAX]); }
int KVXLogging::GetLogDetailCmntStack() { return Switch(m_settings.cmntLevels[LogSettings::CmntStack]); }
int KVXLogging::GetLogThreadMain() { return Switch(m_settings.threads[LogSettings::ThreadMain]); }
int KVXLogging::GetLogThreadMainSync() { return Switch(m_settings.threads[LogSettings::ThreadMainSync]); }
int KVXLogging::GetLogThreadDSDISync() { return Switch(m_settings.threads[LogSettings::ThreadDSDISync]); }
int KVXLogging::GetLogThreadOnNotify() { return Switch(m_settings.threads[LogSettings::ThreadOnNotify]); }
int KVXLogging::GetLogThreadGALSync() { return Switch(m_settings.threads[LogSettings::ThreadGALSync]); }
int KVXLogging::GetLogThreadHTTPCallback() { return Switch(m_settings.threads[LogSettings::ThreadHTTPCallback]); }
int KVXLogging::GetLogThreadOthers() { return Switch(m_settings.threads[LogSettings::ThreadOthers]); }
int KVXLogging::GetLogThreadKeywordUpdater() { return Switch(m_settings.threads[LogSettings::ThreadKeywordUpdater]); }
int KVXLogging::GetLogThreadConnState() { return Switch(m_settings.threads[LogSettings::ThreadConnState]); }
int KVXLogging::GetLogThreadSpooler() { return Switch(m_settings.threads[LogSettings::ThreadSpooler]); }
int KVXLogging::GetLogThreadReaper() { return Switch(m_settings.threads[LogSettings::ThreadReaper]); }
int KVXLogging::GetLogThreadSync1Msg() { return Switch(m_settings.threads[LogSettings::ThreadSync1Msg]); }
int KVXLogging::GetLogThreadTrackedMail() { return Switch(m_settings.threads[LogSettings::ThreadTrackedMail]); }
int KVXLogging::GetLogThreadWaitRqst() { return Switch(m_settings.threads[LogSettings::ThreadWaitRqst]); }
int KVXLogging::GetLogThreadIPSrch() { return Switch(m_settings.threads[LogSettings::ThreadIPSrch]); }
int KVXLogging::LogAllThreads() { return Switch(m_settings.threadAll); }
// Read on every take and release of a tracked lock: one atomic read, without the settings section.
int KVXLogging::LogLocks() { return static_cast<int>(__atomic_load_n(&m_settings.logLocks, __ATOMIC_RELAXED)); }
int KVXLogging::LogToDbgWin() { return Switch(m_settings.dbgWin); }
int KVXLogging::LogSPH() { return Switch(m_settings.logSph); }
int KVXLogging::EnabledThreadLanes() { return Switch(m_settings.lanes); }
int KVXLogging::EnabledIndentCallDepth() { return Switch(m_settings.indent); }
int KVXLogging::EnabledPrettyPrint() { return Switch(m_settings.pretty); }
int KVXLogging::EnabledRoll() { return Switch(m_settings.rollOn); }
int KVXLogging::EnabledMaxAge() { return Switch(m_settings.maxAgeOn); }
int KVXLogging::EnabledMaxDirSize() { return Switch(m_settings.maxDirSizeOn); }
int KVXLogging::KeepMultipleBaks() { return Switch(m_settings.keepBaks); }
int KVXLogging::GetMaxCallDepth() { return Switch(m_settings.maxCallDepth); }

unsigned KVXLogging::GetMaxAge()
{
    LogSection settings(m_csSettings);
    return m_settings.maxAgeDays;
}

ULONGLONG KVXLogging::GetMaxFileSize()
{
    LogSection settings(m_csSettings);
    return m_settings.maxFileSize;
}

ULONGLONG KVXLogging::GetMaxDirSize()
{
    LogSection settings(m_csSettings);
    return m_settings.maxDirSize;
}

long long KVXLogging::GetLogSettingsLastReadTime()
{
    LogSection settings(m_csSettings);
    return m_settings.lastRead;
}
