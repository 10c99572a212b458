// Which process this is, and the switches that follow from it. The executable name is what
// decides, so the cases run copies of a small host program under the names the system knows.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Environment/OutlookRegistry.h"
#include "Environment/ProcessIdentity.h"
#include "HostProcess.h"
#include "LogCapture.h"
#include "RegistrySandbox.h"
#include "TempDir.h"

namespace {

using Korvex::Test::LogCapture;
using Korvex::Test::RegistrySandbox;
using namespace Korvex::Util;

using Korvex::Test::kProductKey;

// The copy of the host whose file name is exactly this (each copy has a folder of its own).
std::wstring HostNamed(const std::wstring &name)
{
    std::wstring folders = Korvex::Test::BinDir() + L"\\identity_hosts\\";
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folders + L"*").c_str(), &found);
    std::wstring match;
    if (search == INVALID_HANDLE_VALUE) {
        return match;
    }
    do {
        const std::wstring folder = found.cFileName;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || folder == L"." || folder == L"..") {
            continue;
        }
        std::wstring candidate = folders + found.cFileName + L"\\" + name;
        WIN32_FIND_DATAW file{};
        HANDLE probe = FindFirstFileW(candidate.c_str(), &file);
        if (probe != INVALID_HANDLE_VALUE) {
            FindClose(probe);
            if (name == file.cFileName) {
                match = candidate;
            }
        }
    } while (match.empty() && FindNextFileW(search, &found));
    FindClose(search);
    return match;
}

struct AppTypeCase {
    const wchar_t *executable;
    MessagingAppType type;
};

TEST(ProcessIdentity, TheExecutableNameGivesTheApplicationType)
{
    const AppTypeCase cases[] = {
        {L"outlook.exe", AppTypeOutlook},
        {L"OUTLOOK.EXE", AppTypeOutlook},
        {L"Outlook.Exe", AppTypeOutlook},
        {L"OUTLOOK.EXE.BAK", AppTypeOther},
        {L"calhelper.exe", AppTypeCalHelper},
        {L"RUNDLL32.EXE", AppTypeRunDll32},
        {L"dllhost.exe", AppTypeDllHost},
        {L"SEARCHPROTOCOLHOST.EXE", AppTypeSearchProtocolHost},
        {L"BlackBerryAgent.exe", AppTypeBlackBerryAgent},
        {L"BLACKBERRYMAILSTORESRVR.EXE", AppTypeBlackBerryMailStore},
        {L"kxbadmin.exe", AppTypeKxbAdmin},
        {L"ReconciliationWizard.exe", AppTypeReconciliation},
        {L"msiexec.exe", AppTypeInstaller},
        {L"KVXLogPanel.exe", AppTypeLogPanel},
        {L"KorvexMigration.exe", AppTypeMigration},
        {L"KORVEXMIGRATIONCONSOLE.EXE", AppTypeMigration},
        {L"regsvr32.exe", AppTypeRegSvr32},
        {L"other.exe", AppTypeOther},
    };
    for (const AppTypeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.executable);
        std::wstring host = HostNamed(c.executable);
        ASSERT_FALSE(host.empty());
        Korvex::Test::ProcessResult result = Korvex::Test::RunProgram(host, {L"apptype"});
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(static_cast<unsigned long>(c.type), result.exitCode);
    }
}

TEST(ProcessIdentity, ThisTestProgramIsAnOtherApplication)
{
    EXPECT_EQ(AppTypeOther, GetApplicationType());
    EXPECT_EQ(0, IsBESUIApplicationType());
    EXPECT_EQ(0, IsOutlookAndEmbedding());
    EXPECT_EQ(0, IsSimpleMapi());
}

struct SwitchCase {
    const char *what;
    const wchar_t *executable;
    const wchar_t *arguments;
    bool bes;
    const wchar_t *curVer;           // Outlook's registered version, or null
    const wchar_t *syncEnabledList;  // SyncEnabledProcesses, or null
    const wchar_t *syncDisabledList; // SyncDisabledProcesses, or null
    std::map<std::wstring, std::wstring> expected;
    std::vector<std::wstring> expectedLines;  // each exactly once, "W|" warning, "C|" comment
    std::vector<std::wstring> absentFragments;
};

std::vector<std::wstring> RunSwitches(const SwitchCase &c, const std::wstring &resultFile)
{
    RegistrySandbox::Clean();
    if (c.bes) {
        RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"isBES", 1);
    }
    if (c.syncEnabledList) {
        RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"SyncEnabledProcesses", c.syncEnabledList);
    }
    if (c.syncDisabledList) {
        RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"SyncDisabledProcesses", c.syncDisabledList);
    }
    Korvex::Test::OutlookRegistry registry(c.curVer);
    std::wstring host = HostNamed(c.executable);
    EXPECT_FALSE(host.empty());
    std::vector<std::wstring> args{L"switches", resultFile};
    if (c.arguments) {
        args.push_back(c.arguments);
    }
    Korvex::Test::ProcessResult result = Korvex::Test::RunProgram(host, args);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(0u, result.exitCode);
    return Korvex::Test::ReadLines(resultFile);
}

TEST(ProcessIdentity, SwitchesFollowTheProcessAndTheSettings)
{
    const SwitchCase cases[] = {
        {"Outlook", L"outlook.exe", nullptr, false, nullptr, nullptr, nullptr,
         {{L"embedding", L"0"}, {L"suppress", L"0"}, {L"sync", L"1"}, {L"sync2", L"1"}, {L"besui", L"1"}},
         {L"C|Sync is enabled by default for this application"},
         {L"Sync disabled"}},
        {"Outlook as a COM server", L"OUTLOOK.EXE", L"/embedding", false, nullptr, nullptr, nullptr,
         {{L"embedding", L"1"}, {L"suppress", L"1"}, {L"sync", L"0"}, {L"sync2", L"0"}},
         {L"W|Running as -embedded", L"C|Disabling server connections because embedding",
          L"C|Svr connections denied for this application", L"W|Sync disabled for this process"},
         {}},
        {"Outlook as a COM server, BES edition", L"Outlook.Exe", L"-Embedding", true, nullptr, nullptr, nullptr,
         {{L"embedding", L"1"}, {L"suppress", L"1"}, {L"sync", L"0"}, {L"sync2", L"0"}},
         {L"W|Sync disabled for this process because - EMBEDDING"},
         {L"W|Sync disabled for this process\n"}},
        {"a path that merely contains the word", L"outlook.exe", L"C:\\x-embedding\\y", false, nullptr, nullptr,
         nullptr, {{L"embedding", L"0"}, {L"suppress", L"0"}, {L"sync", L"1"}}, {}, {}},
        {"search indexer", L"SEARCHPROTOCOLHOST.EXE", nullptr, false, nullptr, nullptr, nullptr,
         {{L"suppress", L"1"}, {L"sync", L"0"}, {L"sync2", L"0"}, {L"besui", L"0"}},
         {L"C|Disabling server connections because of app name", L"W|Sync disabled for this process"},
         {}},
        {"COM surrogate", L"dllhost.exe", nullptr, false, nullptr, nullptr, nullptr,
         {{L"suppress", L"1"}, {L"sync", L"0"}},
         {L"C|Disabling server connections because of app name"},
         {}},
        {"a tool named in SyncEnabledProcesses", L"mytool.exe", nullptr, false, nullptr, L"foo.exe; MyTool.EXE",
         nullptr, {{L"suppress", L"0"}, {L"sync", L"1"}, {L"sync2", L"1"}},
         {L"C|Enabled via SyncEnabledProcesses (MyTool.EXE)"},
         {}},
        {"any other program", L"other.exe", nullptr, false, nullptr, L"foo.exe;MyTool.EXE", nullptr,
         {{L"suppress", L"0"}, {L"sync", L"0"}},
         {L"C|Sync is disabled by default for this application", L"W|Sync disabled for this process"},
         {}},
        {"Outlook named in SyncDisabledProcesses", L"outlook.exe", nullptr, false, nullptr, nullptr,
         L"outlook.exe", {{L"sync", L"0"}},
         {L"C|Disabled via SyncDisabledProcesses (outlook.exe)", L"W|Sync disabled for this process"},
         {}},
        {"Outlook 2016 in simple MAPI", L"outlook.exe", L"/simplemapi", false, L"Outlook.Application.16", nullptr,
         nullptr, {{L"simplemapi", L"1"}, {L"suppress", L"0"}, {L"sync", L"0"}, {L"sync2", L"0"}},
         {L"W|Outlook 2013 or 2016 running as /simplemapi", L"W|Sync disabled for this process because /simplemapi"},
         {}},
        {"Outlook 2010 ignores simple MAPI", L"outlook.exe", L"/simplemapi", false, L"Outlook.Application.14",
         nullptr, nullptr, {{L"simplemapi", L"0"}, {L"sync", L"1"}}, {}, {}},
    };
    Korvex::Test::TempDir dir;
    int run = 0;
    for (const SwitchCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring resultFile = (dir / (L"switches" + std::to_wstring(++run) + L".txt")).wstring();
        std::vector<std::wstring> lines = RunSwitches(c, resultFile);
        ASSERT_FALSE(lines.empty());
        std::map<std::wstring, std::wstring> values;
        std::wstring log;
        for (const std::wstring &line : lines) {
            size_t equals = line.find(L'=');
            if (line.size() > 1 && line[1] == L'|') {
                log += line + L"\n";
            } else if (equals != std::wstring::npos) {
                values[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
        for (const auto &[name, value] : c.expected) {
            EXPECT_EQ(value, values[name]) << testing::PrintToString(name);
        }
        for (const std::wstring &expectedLine : c.expectedLines) {
            size_t first = log.find(expectedLine + L"\n");
            EXPECT_NE(std::wstring::npos, first) << testing::PrintToString(expectedLine);
            EXPECT_EQ(std::wstring::npos, log.find(expectedLine + L"\n", first + 1))
                << "twice: " << testing::PrintToString(expectedLine);
        }
        for (const std::wstring &fragment : c.absentFragments) {
            EXPECT_EQ(std::wstring::npos, log.find(fragment)) << testing::PrintToString(fragment);
        }
        // The three sync notices share one: at most one of them in the life of a process.
        size_t syncNotices = 0;
        const std::wstring notice = L"W|Sync disabled";
        for (size_t at = log.find(notice); at != std::wstring::npos; at = log.find(notice, at + 1)) {
            ++syncNotices;
        }
        EXPECT_LE(syncNotices, 1u);
    }
}

KVX_CHILD_ROLE(edition)
{
    return IsBESKVX();
}

TEST(ProcessIdentity, TheEditionIsReadFromTheMachineKey)
{
    struct Case {
        const char *what;
        DWORD type;
        DWORD number;
        const wchar_t *text;
        int expected;
    };
    const Case cases[] = {
        {"missing", REG_NONE, 0, nullptr, 0},
        {"1", REG_DWORD, 1, nullptr, 1},
        {"0", REG_DWORD, 0, nullptr, 0},
        {"text 1", REG_SZ, 0, L"1", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RegistrySandbox::Clean();
        if (c.type == REG_DWORD) {
            RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"isBES", c.number);
        } else if (c.type == REG_SZ) {
            RegistrySandbox::SetString(HKEY_LOCAL_MACHINE, kProductKey, L"isBES", c.text);
        }
        EXPECT_EQ(c.expected, Korvex::Test::RunChild("edition", {}));
    }
}

TEST(ProcessIdentity, TheCertificateDialogFlagWarnsWhenItIsSet)
{
    LogCapture capture;
    EXPECT_EQ(0, IsGloballySuppressCertTrustDlg());
    SetGloballySuppressCertTrustDlg(1);
    SetGloballySuppressCertTrustDlg(1);
    EXPECT_EQ(1, IsGloballySuppressCertTrustDlg());
    SetGloballySuppressCertTrustDlg(0);
    EXPECT_EQ(0, IsGloballySuppressCertTrustDlg());
    EXPECT_EQ(1u, capture.Count(0x4000, L"Suppressing future server connections due to server certificate error"));
    EXPECT_EQ(1u, capture.Lines().size());
}

std::vector<std::wstring> Texts(const std::vector<LogLine> &lines)
{
    std::vector<std::wstring> texts;
    for (const LogLine &line : lines) {
        EXPECT_FALSE(line.toMain);
        EXPECT_TRUE(line.toSummary);
        EXPECT_EQ(0x100u, line.area);
        EXPECT_EQ(0x2000u, line.level);
        texts.push_back(line.text);
    }
    return texts;
}

TEST(ProcessIdentity, ProcessBannersGoToTheSummaryLogOnce)
{
    const std::wstring stars(140, L'*');
    wchar_t pid[16];
    swprintf(pid, 16, L"%X", static_cast<unsigned>(GetCurrentProcessId()));
    const std::wstring commandLine = GetCommandLineW();

    LogCapture capture;
    LogProcessStart();
    LogProcessStart();
    std::vector<std::wstring> start = Texts(capture.Lines());
    std::vector<std::wstring> expectedStart{L" ", L" ", L" ", L" ", stars, stars,
                                            L"START PROCESS " + std::wstring(pid) + L": '" + commandLine + L"'",
                                            stars, stars, L" "};
    EXPECT_EQ(expectedStart, start);

    capture.Clear();
    LogProcessEnd();
    LogProcessEnd();
    std::vector<std::wstring> end = Texts(capture.Lines());
    ASSERT_EQ(10u, end.size());
    EXPECT_EQ(L" ", end[0]);
    EXPECT_EQ(stars, end[1]);
    const std::wstring endPrefix = L"END PROCESS " + std::wstring(pid) + L": '" + commandLine + L"' [";
    EXPECT_EQ(endPrefix, end[3].substr(0, endPrefix.size()));
    EXPECT_EQ(L']', end[3].back());
    EXPECT_EQ(stars, end[5]);
    EXPECT_EQ(L" ", end[9]);
}

}  // namespace
