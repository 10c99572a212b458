// Test-mode hooks act only where the machine allows test mode and the user switched it on.
// Their state is cached per process, so each case runs in a child.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HostProcess.h"
#include "LogCapture.h"
#include "RegistrySandbox.h"
#include "Settings/TestMode.h"
#include "TempDir.h"

namespace {

using Korvex::Test::LogCapture;
using Korvex::Test::RegistrySandbox;

const wchar_t kTestModeKey[] = L"Software\\Korvex\\TestMode";

std::vector<std::wstring> LogTexts(const LogCapture &capture)
{
    std::vector<std::wstring> texts;
    for (const Korvex::Util::LogLine &line : capture.Lines()) {
        texts.push_back(line.text);
    }
    return texts;
}

// args: result file, hook name. Writes "testing=<0|1>" and the log lines.
KVX_CHILD_ROLE(is_testing)
{
    LogCapture capture;
    bool testing = Korvex::Util::IsTesting(args[1].c_str());
    std::vector<std::wstring> lines{std::wstring(L"testing=") + (testing ? L"1" : L"0")};
    for (const std::wstring &text : LogTexts(capture)) {
        lines.push_back(text);
    }
    Korvex::Test::WriteLines(args[0], lines);
    return 0;
}

// Returns 7 when the process is still there afterwards.
KVX_CHILD_ROLE(terminate_hook)
{
    Korvex::Util::TestModeTerminate(L"TermAfterIDMPut", args.empty() ? 1 : std::stoi(args[0]));
    return 7;
}

KVX_CHILD_ROLE(crash_hook)
{
    Korvex::Util::TestModeSimCrash(L"SimCrashConvertMimeIntoMsg");
    return 7;
}

struct Switches {
    bool machineAllows;
    bool userEnables;
};

void Arrange(const Switches &switches, const wchar_t *hook, DWORD value)
{
    RegistrySandbox::Clean();
    if (switches.machineAllows) {
        RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kTestModeKey, L"Enabled", 1);
    }
    if (switches.userEnables) {
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kTestModeKey, L"Enabled", 1);
    }
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kTestModeKey, hook, value);
}

Korvex::Test::ProcessResult RunRole(const wchar_t *role, const std::vector<std::wstring> &args = {})
{
    std::vector<std::wstring> command{std::wstring(L"--child=") + role};
    command.insert(command.end(), args.begin(), args.end());
    return Korvex::Test::RunProgram(Korvex::Test::SelfPath(), command);
}

TEST(TestMode, HooksAnswerOnlyWhenTheMachineAllowsAndTheUserEnables)
{
    struct Case {
        const char *what;
        Switches switches;
        DWORD hook;
        bool testing;
    };
    const Case cases[] = {
        {"allowed and enabled", {true, true}, 1, true},
        {"hook off", {true, true}, 0, false},
        {"user only: not allowed on this machine", {false, true}, 1, false},
        {"machine only: not switched on", {true, false}, 1, false},
    };
    Korvex::Test::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Arrange(c.switches, L"PausePreWaitSetRequest", c.hook);
        std::wstring result = (dir / L"testing.txt").wstring();
        ASSERT_EQ(0, Korvex::Test::RunChild("is_testing", {result, L"PausePreWaitSetRequest"}));
        std::vector<std::wstring> lines = Korvex::Test::ReadLines(result);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(c.testing ? L"testing=1" : L"testing=0", lines[0]);
        std::wstring log;
        for (size_t i = 1; i < lines.size(); ++i) {
            log += lines[i] + L"\n";
        }
        bool enabled = c.switches.machineAllows && c.switches.userEnables;
        EXPECT_EQ(enabled, log.find(L"## WARNING: TestMode enabled\n") != std::wstring::npos);
        EXPECT_EQ(c.testing, log.find(L"## WARNING: Testing 'PausePreWaitSetRequest' enabled\n") != std::wstring::npos);
        EXPECT_EQ(c.switches.userEnables && !c.switches.machineAllows,
                  log.find(L"not allowed on this machine") != std::wstring::npos);
    }
}

TEST(TestMode, TheTerminateHookEndsTheProcessAtOnce)
{
    struct Case {
        const char *what;
        Switches switches;
        const wchar_t *enable;
        unsigned long exitCode;
    };
    const Case cases[] = {
        {"armed", {true, true}, L"1", 0xFFFFFFFFul},
        {"not enabled by the caller", {true, true}, L"0", 7},
        {"not allowed on this machine", {false, true}, L"1", 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Arrange(c.switches, L"TermAfterIDMPut", 1);
        Korvex::Test::ProcessResult result = RunRole(L"terminate_hook", {c.enable});
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(c.exitCode, result.exitCode);
    }
}

TEST(TestMode, TheCrashHookRaisesAnAccessViolation)
{
    Arrange({true, true}, L"SimCrashConvertMimeIntoMsg", 1);
    Korvex::Test::ProcessResult crashed = RunRole(L"crash_hook");
    ASSERT_TRUE(crashed.finished);
    EXPECT_EQ(static_cast<unsigned long>(EXCEPTION_ACCESS_VIOLATION), crashed.exitCode);

    Arrange({false, true}, L"SimCrashConvertMimeIntoMsg", 1);
    Korvex::Test::ProcessResult spared = RunRole(L"crash_hook");
    ASSERT_TRUE(spared.finished);
    EXPECT_EQ(7u, spared.exitCode);
}

// Writes "<before>,<right after>,<after 5 s>" and the number of "enabled" notices.
KVX_CHILD_ROLE(refresh)
{
    LogCapture capture;
    bool before = Korvex::Util::IsTestModeEnabled();
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kTestModeKey, L"Enabled", 1);
    bool rightAfter = Korvex::Util::IsTestModeEnabled();
    Sleep(5200);
    bool later = Korvex::Util::IsTestModeEnabled();
    bool stillLater = Korvex::Util::IsTestModeEnabled();
    std::wstring answers = std::to_wstring(before) + L"," + std::to_wstring(rightAfter) + L"," +
                           std::to_wstring(later) + L"," + std::to_wstring(stillLater);
    size_t notices = capture.Count(0x2000, L"## WARNING: TestMode enabled");
    Korvex::Test::WriteLines(args[0], {answers, std::to_wstring(notices)});
    return 0;
}

TEST(TestMode, SwitchingOnIsNoticedWithinFiveSecondsAndLoggedOnce)
{
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kTestModeKey, L"Enabled", 1);
    Korvex::Test::TempDir dir;
    std::wstring result = (dir / L"refresh.txt").wstring();
    ASSERT_EQ(0, Korvex::Test::RunChild("refresh", {result}));
    std::vector<std::wstring> lines = Korvex::Test::ReadLines(result);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(L"0,0,1,1", lines[0]);
    EXPECT_EQ(L"1", lines[1]);
}

}  // namespace
