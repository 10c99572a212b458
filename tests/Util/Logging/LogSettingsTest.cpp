// The logging settings: what is read from Software\Korvex\Logging and when, the masks built from
// them, the filter by kind of thread, and the restore of defaults.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "LoggingFixture.h"
#include "Logging/TraceBuf.h"

namespace {

using namespace Korvex::Test;
using Korvex::Util::LoggerTestSeam;
namespace LogBits = Korvex::Util::LogBits;

constexpr ULONGLONG kMB = 1ULL << 20;

std::wstring TempFolder()
{
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    return temp;
}

DWORD ReadUserDword(const wchar_t *name, DWORD missing = 0xDEAD)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, kLoggingKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
        return missing;
    }
    return value;
}

// Starts the logger without writing any value first (the key made empty, or left out).
void StartBare(bool withKey)
{
    LoggerTestSeam::Reset();
    RegistrySandbox::Clean();
    if (withKey) {
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, kLoggingKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        RegCloseKey(key);
    }
    CLogBlock start(0, 0, L"start", L"");
}

class LogSettings : public LoggingTest {};

TEST_F(LogSettings, AnEmptyKeyGivesTheCatalogueDefaults)
{
    StartBare(true);
    EXPECT_EQ(0, g_logger.IsLoggingEnabledW());
    EXPECT_EQ(TempFolder() + L"KVXLogs\\", g_logger.GetLogsDir());
    EXPECT_EQ(L"kvx", g_logger.GetLogsPrefix());
    EXPECT_EQ(1, g_logger.EnabledPrettyPrint());
    EXPECT_EQ(100 * kMB, g_logger.GetMaxDirSize());
    EXPECT_EQ(7u, g_logger.GetMaxAge());
    EXPECT_EQ(0, g_logger.EnabledMaxAge());
    EXPECT_EQ(0, g_logger.EnabledMaxDirSize());
    EXPECT_EQ(1, g_logger.EnabledRoll());
    EXPECT_EQ(10 * kMB, g_logger.GetMaxFileSize());
    EXPECT_EQ(1, g_logger.KeepMultipleBaks());
    EXPECT_EQ(100, g_logger.GetMaxCallDepth());
    EXPECT_EQ(0xC000u | LogBits::General | LogBits::Props | LogBits::Http | LogBits::Param | LogBits::Sax,
              g_logger.IsLoggingCmntLevel(0xFFFF));
    EXPECT_EQ(LogBits::FnAPI | LogBits::FnInternal, g_logger.IsLoggingFnLevel(0xFF));
    EXPECT_EQ(0x3FFu & ~(LogBits::AreaSAX | LogBits::AreaProg), g_logger.IsLoggingArea(0xFFFF));
}

TEST_F(LogSettings, WithoutTheKeyTheBuiltInValuesStay)
{
    StartBare(false);
    EXPECT_EQ(0, g_logger.IsLoggingEnabledW());
    EXPECT_EQ(TempFolder() + L"KVXLogs\\", g_logger.GetLogsDir());
    EXPECT_EQ(0u, g_logger.IsLoggingArea(0xFFFF));
    EXPECT_EQ(0u, g_logger.IsLoggingFnLevel(0xFF));
    EXPECT_EQ(0u, g_logger.IsLoggingCmntLevel(0xFFFF));
    EXPECT_EQ(10 * kMB, g_logger.GetMaxFileSize());
    EXPECT_EQ(1000 * kMB, g_logger.GetMaxDirSize());
    EXPECT_EQ(90u, g_logger.GetMaxAge());
    EXPECT_EQ(0, g_logger.EnabledRoll());
    EXPECT_EQ(1, g_logger.LogAllThreads());
    EXPECT_EQ(1, g_logger.EnabledIndentCallDepth());
    EXPECT_EQ(1, g_logger.EnabledThreadLanes());
    EXPECT_EQ(0, g_logger.EnabledPrettyPrint());
    EXPECT_EQ(100, g_logger.GetMaxCallDepth());
}

// Before any function block of the process: a registered thread's comment, a summary-only line
// and raw bytes each read the settings first and reach their log.
TEST_F(LogSettings, TheFirstLineOfAnyKindReadsTheSettings)
{
    struct Case {
        const wchar_t *kind;
        void (*write)();
        bool inMain;
    } cases[] = {
        {L"comment", [] { Comment(L"the first line"); }, true},
        {L"summary",
         [] { TraceVarArgs(false, true, 0, LogBits::Warning, nullptr, nullptr, 0, false)(L"the first line"); }, false},
        {L"bytes", [] { TraceBuf(LogBits::AreaGeneral, LogBits::General)("the first line", 14); }, true},
    };
    for (const Case &c : cases) {
        Start({}, false);
        g_logger.AddThread();
        c.write();
        const std::vector<std::wstring> lines = c.inMain ? MainTexts() : SummaryLines();
        const bool found = std::any_of(lines.begin(), lines.end(), [](const std::wstring &line) {
            return line.find(L"the first line") != std::wstring::npos;
        });
        EXPECT_TRUE(found) << c.kind;
    }
}

TEST_F(LogSettings, SizesAreMegabytesWithTenAsTheFallback)
{
    struct Case {
        DWORD fileMb;
        DWORD keep;
        DWORD dirMb;
        ULONGLONG fileBytes;
        int keepBaks;
        ULONGLONG dirBytes;
    };
    const Case cases[] = {
        {0, 1, 0, 10 * kMB, 0, 10 * kMB},  // KeepLogging is not read without a file size
        {3, 0, 250, 3 * kMB, 0, 250 * kMB},
        {3, 5, 1, 3 * kMB, 1, 1 * kMB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fileMb << " MB, keep " << c.keep << ", folder " << c.dirMb);
        Start({{L"MaxFileSizeMB", c.fileMb}, {L"KeepLogging", c.keep}, {L"MaxDirSizeMB", c.dirMb}});
        EXPECT_EQ(c.fileBytes, g_logger.GetMaxFileSize());
        EXPECT_EQ(c.keepBaks, g_logger.KeepMultipleBaks());
        EXPECT_EQ(c.dirBytes, g_logger.GetMaxDirSize());
    }
}

TEST_F(LogSettings, EverySwitchSetsItsBit)
{
    enum Kind { Area, Fn, Cmnt };
    struct Row {
        const wchar_t *value;
        Kind kind;
        DWORD bit;
    };
    const Row rows[] = {
        {L"AreaMAPI", Area, 0x001},         {L"AreaAddins", Area, 0x002},        {L"AreaSync", Area, 0x004},
        {L"AreaChanges", Area, 0x008},      {L"AreaSAX", Area, 0x010},           {L"AreaStream", Area, 0x020},
        {L"AreaConn", Area, 0x040},         {L"AreaProg", Area, 0x080},          {L"AreaGen", Area, 0x100},
        {L"AreaMsgMpr", Area, 0x200},       {L"DetailFnAPI", Fn, 0x40},          {L"DetailFnInternal", Fn, 0x20},
        {L"DetailFnDetailed", Fn, 0x10},    {L"DetailFnIUnknown", Fn, 0x08},     {L"DetailFnCtorDtor", Fn, 0x04},
        {L"DetailCmntGen", Cmnt, 0x2000},   {L"DetailCmntRows", Cmnt, 0x0800},   {L"DetailCmntProps", Cmnt, 0x0400},
        {L"DetailCmntStoreInfo", Cmnt, 0x0200}, {L"DetailCmntFolderInfo", Cmnt, 0x0100},
        {L"DetailCmntMsgInfo", Cmnt, 0x0080},   {L"DetailCmntRestrictions", Cmnt, 0x0040},
        {L"DetailCmntIUnknown", Cmnt, 0x0020},  {L"DetailCmntHTTP", Cmnt, 0x0010},
        {L"DetailCmntParam", Cmnt, 0x0008},     {L"DetailCmntSAX", Cmnt, 0x0004},
        {L"DetailCmntStack", Cmnt, 0x0002},
    };
    for (DWORD on : {0u, 1u}) {
        std::vector<LogValue> values;
        for (const Row &row : rows) {
            values.push_back({row.value, on});
        }
        Start(values);
        for (const Row &row : rows) {
            SCOPED_TRACE(testing::Message() << row.value << " = " << on);
            DWORD got = row.kind == Area ? g_logger.IsLoggingArea(row.bit)
                        : row.kind == Fn ? g_logger.IsLoggingFnLevel(row.bit)
                                         : g_logger.IsLoggingCmntLevel(row.bit);
            EXPECT_EQ(on ? row.bit : 0u, got);
        }
        // AreaSOAP selects nothing; errors and warnings are always in.
        EXPECT_EQ(on ? 0x3FFu : 0u, g_logger.IsLoggingArea(0xFFFFFFFF));
        EXPECT_EQ(0xC000u, g_logger.IsLoggingCmntLevel(0xC000));
        // The detailed comment level follows DetailFnDetailed.
        EXPECT_EQ(on ? 0x1000u : 0u, g_logger.IsLoggingCmntLevel(0x1000));
        EXPECT_EQ(static_cast<int>(on), g_logger.GetLogDetailCmntDetailed());
    }
}

class LogThreadKinds : public LoggingTest {
protected:
    // Whether a thread of the name (none: its default name) writes its block and its comment.
    bool ThreadWrites(const wchar_t *name)
    {
        size_t before = MainTexts().size();
        std::thread([name] {
            if (name) {
                g_logger.SetThreadName(name, 1, 0, 0, L"");
            }
            CLogBlock block(LogBits::AreaGeneral, LogBits::FnInternal, L"Work", L"");
            TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(L"working");
        }).join();
        size_t after = MainTexts().size();
        EXPECT_TRUE(after == before || after == before + 3) << "lines " << before << " -> " << after;
        return after > before;
    }
};

TEST_F(LogThreadKinds, SwitchedOffKindsOfThreadsWriteNothing)
{
    struct Case {
        const char *name;
        std::vector<LogValue> values;
        const wchar_t *thread;
        bool writes;
    };
    const Case cases[] = {
        {"all threads on", {{L"ThreadAllThreads", 1}, {L"ThreadOthers", 0}, {L"ThreadMainSync", 0}}, L"SYNCMAIN", true},
        {"its switch off", {{L"ThreadAllThreads", 0}, {L"ThreadMainSync", 0}}, L"SYNCMAIN", false},
        {"another switch off", {{L"ThreadAllThreads", 0}, {L"ThreadMainSync", 0}}, L"CN_STATE", true},
        {"others: a fixed name stays", {{L"ThreadAllThreads", 0}, {L"ThreadOthers", 0}}, L"SYNCMAIN", true},
        {"others: a default name", {{L"ThreadAllThreads", 0}, {L"ThreadOthers", 0}}, nullptr, false},
        {"others: RULESACT", {{L"ThreadAllThreads", 0}, {L"ThreadOthers", 0}}, L"RULESACT", false},
        {"others: IDMSOLID", {{L"ThreadAllThreads", 0}, {L"ThreadOthers", 0}}, L"IDMSOLID", false},
        {"GAL sync names", {{L"ThreadAllThreads", 0}, {L"ThreadGALSync", 0}}, L"GALSYNCF", false},
        {"search thread", {{L"ThreadAllThreads", 0}, {L"ThreadIPSrch", 0}}, L"IPSRCH  ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.values);
        EXPECT_EQ(c.writes, ThreadWrites(c.thread));
    }
}

TEST_F(LogThreadKinds, AKindSwitchedBackOnWritesAgainAtItsNextFunction)
{
    LoggerTestSeam::FreezeClock(true);
    Start({{L"ThreadAllThreads", 0}, {L"ThreadMain", 0}});
    {
        CLogBlock block(LogBits::AreaGeneral, LogBits::FnInternal, L"Silent", L"");
        Comment(L"not written");
    }
    Comment(L"still silent: the thread's kind is off");
    EXPECT_TRUE(MainTexts().empty());
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kLoggingKey, L"ThreadAllThreads", 1);
    LoggerTestSeam::AdvanceClock(10000);
    {
        CLogBlock block(LogBits::AreaGeneral, LogBits::FnInternal, L"Heard", L"");
    }
    Comment(L"written");
    // The pause since the thread's last line is marked first.
    EXPECT_EQ((std::vector<std::wstring>{L"[+10s]", L">Heard", L"<0ms", L"written"}), MainTexts());
}

TEST_F(LogSettings, RunningProcessesReReadEveryTenSecondsButKeepTheirFileRules)
{
    LoggerTestSeam::FreezeClock(true);
    Start({{L"MaxFileSizeMB", 4}});
    auto syncBlockWritten = [this] {
        size_t before = MainTexts().size();
        { CLogBlock block(LogBits::AreaSync, LogBits::FnInternal, L"Sync", L""); }
        return MainTexts().size() > before;
    };
    EXPECT_TRUE(syncBlockWritten());
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kLoggingKey, L"AreaSync", 0);
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kLoggingKey, L"MaxFileSizeMB", 7);
    LoggerTestSeam::AdvanceClock(9999);
    EXPECT_TRUE(syncBlockWritten());
    LoggerTestSeam::AdvanceClock(1);
    EXPECT_FALSE(syncBlockWritten());
    EXPECT_EQ(4 * kMB, g_logger.GetMaxFileSize());
}

TEST_F(LogSettings, AMissingKeyIsLookedForOnTheSameTenSecondSchedule)
{
    LoggerTestSeam::FreezeClock(true);
    StartBare(false);
    const long long firstRead = g_logger.GetLogSettingsLastReadTime();
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kLoggingKey, L"Enabled", 1);
    for (DWORD step : {1000u, 8999u}) {
        LoggerTestSeam::AdvanceClock(step);
        { CLogBlock probe(0, 0, L"probe", L""); }
        EXPECT_EQ(0, g_logger.IsLoggingEnabledW()) << "after " << step << " ms more";
        EXPECT_EQ(firstRead, g_logger.GetLogSettingsLastReadTime());
    }
    LoggerTestSeam::AdvanceClock(1);
    { CLogBlock probe(0, 0, L"probe", L""); }
    EXPECT_EQ(1, g_logger.IsLoggingEnabledW());
    EXPECT_EQ(firstRead + 10, g_logger.GetLogSettingsLastReadTime());
    g_logger.EnableLogging(0);  // nothing more to write into the shared temporary folder
}

TEST_F(LogSettings, RestoringDefaultsRewritesOnlyThreadDetailAndAreaValues)
{
    Start({{L"ThreadLanes", 0},
           {L"AreaSAX", 1},
           {L"DetailCmntRows", 1},
           {L"ThreadOthers", 0},
           {L"MaxCallDepth", 5},
           {L"LogLocks", 1}});
    g_logger.RestoreDefaultThreadsDetailsAndAreas();
    EXPECT_EQ(1u, ReadUserDword(L"ThreadLanes"));
    EXPECT_EQ(0u, ReadUserDword(L"AreaSAX"));
    EXPECT_EQ(0u, ReadUserDword(L"DetailCmntRows"));
    EXPECT_EQ(1u, ReadUserDword(L"ThreadOthers"));
    EXPECT_EQ(1u, ReadUserDword(L"AreaSOAP"));
    EXPECT_EQ(1u, ReadUserDword(L"DetailCmntHTTP"));
    EXPECT_EQ(5u, ReadUserDword(L"MaxCallDepth"));
    EXPECT_EQ(1u, ReadUserDword(L"LogLocks"));
    EXPECT_EQ(1u, ReadUserDword(L"Enabled"));
    EXPECT_EQ(0xDEADu, ReadUserDword(L"EnableRoll"));
    // The running process keeps its values until it reads them again.
    EXPECT_EQ(0, g_logger.EnabledThreadLanes());

    RegistrySandbox::Clean();
    g_logger.RestoreDefaultThreadsDetailsAndAreas();
    EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_CURRENT_USER, kLoggingKey));
}

TEST_F(LogSettings, HostProgramsMaySetTheMasksThemselves)
{
    g_logger.SetLevel(LogBits::FnAPI, LogBits::General | LogBits::Detailed, LogBits::AreaSync);
    EXPECT_EQ(0u, g_logger.IsLoggingCmntLevel(LogBits::Error));  // stored as given
    EXPECT_EQ(LogBits::General, g_logger.IsLoggingCmntLevel(LogBits::General));
    EXPECT_EQ(1, g_logger.GetLogDetailFnAPI());
    EXPECT_EQ(0, g_logger.GetLogDetailFnInternal());
    EXPECT_EQ(1, g_logger.GetLogDetailCmntDetailed());
    EXPECT_EQ(1, g_logger.GetLogAreaSync());
    EXPECT_EQ(0, g_logger.GetLogAreaMAPI());
    g_logger.EnableLogging(0);
    EXPECT_EQ(0, g_logger.IsLoggingEnabledW());
    g_logger.EnableLogging(1);
    EXPECT_EQ(1, g_logger.IsLoggingEnabledW());
}

}  // namespace
