// The harness's child processes: a check that fails or skips inside a child role, and a case that
// fails, crashes or is skipped in a child run of cases, fail the case that started the child. The
// children fail on purpose only when told to (an argument, or the test-only switch below).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace {

using Korvex::Test::ExpectChildCasesPass;
using Korvex::Test::kChildCheckFailed;
using Korvex::Test::RunChild;
using Korvex::Test::SelfPath;

// What the child case below does: nothing (pass), "fail", "skip" or "crash".
constexpr wchar_t kOnPurpose[] = L"KVX_CHILD_FAILS_ON_PURPOSE";

std::wstring OnPurpose()
{
    wchar_t value[32] = {};
    return GetEnvironmentVariableW(kOnPurpose, value, 32) ? value : L"";
}

void SkipOnPurpose() { GTEST_SKIP() << "skipped on purpose"; }

void AssertOnPurpose() { ASSERT_TRUE(false) << "fails on purpose"; }

KVX_CHILD_ROLE(checks_on_purpose)
{
    const std::wstring what = args.at(0);
    if (what == L"expect") {
        EXPECT_EQ(1, 2) << "fails on purpose";
    } else if (what == L"add_failure") {
        ADD_FAILURE() << "fails on purpose";
    } else if (what == L"assert") {
        AssertOnPurpose();
    } else if (what == L"skip") {
        SkipOnPurpose();
    }
    return what == L"code" ? 3 : 0;
}

// The failures the run reports to the case, taken from it so that this case can count them.
std::vector<std::string> FailuresOf(const std::function<void()> &run)
{
    testing::TestPartResultArray results;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        run();
    }
    std::vector<std::string> failures;
    for (int i = 0; i < results.size(); ++i) {
        if (results.GetTestPartResult(i).failed()) {
            failures.push_back(results.GetTestPartResult(i).message());
        }
    }
    return failures;
}

TEST(ChildRoles, ACheckThatFailsOrSkipsInARoleFailsTheCaseThatStartedIt)
{
    const struct {
        const wchar_t *what;
        int code;
        bool fails;
    } cases[] = {
        {L"expect", static_cast<int>(kChildCheckFailed), true},
        {L"add_failure", static_cast<int>(kChildCheckFailed), true},
        {L"assert", static_cast<int>(kChildCheckFailed), true},
        {L"skip", static_cast<int>(kChildCheckFailed), true},
        {L"none", 0, false},
        {L"code", 3, false},  // an exit code of its own is the caller's to judge
    };
    for (const auto &c : cases) {
        int code = -1;
        const std::vector<std::string> failures = FailuresOf([&] { code = RunChild("checks_on_purpose", {c.what}); });
        EXPECT_EQ(c.code, code) << testing::PrintToString(c.what);
        ASSERT_EQ(c.fails ? 1u : 0u, failures.size()) << testing::PrintToString(c.what);
        if (c.fails) {
            EXPECT_NE(std::string::npos, failures[0].find("a check failed in the child")) << failures[0];
        }
    }
}

// Passes, unless the switch asks otherwise (in the child of the case below).
TEST(ChildCasesOnPurpose, PassesUnlessTheSwitchSaysOtherwise)
{
    const std::wstring what = OnPurpose();
    if (what == L"fail") {
        ADD_FAILURE() << "fails on purpose";
    } else if (what == L"skip") {
        GTEST_SKIP() << "skipped on purpose";
    } else if (what == L"crash") {
        *static_cast<volatile int *>(nullptr) = 1;
    }
}

TEST(ChildCases, ACaseThatFailsCrashesOrIsSkippedInTheChildFailsTheCaseThatRanIt)
{
    const struct {
        const wchar_t *what;
        const wchar_t *filter;
        const char *said;  // in the one failure; null: none
    } cases[] = {
        {L"", L"ChildCasesOnPurpose.*", nullptr},
        {L"fail", L"ChildCasesOnPurpose.*", "PassesUnlessTheSwitchSaysOtherwise failed: "},
        {L"skip", L"ChildCasesOnPurpose.*", "PassesUnlessTheSwitchSaysOtherwise SKIPPED"},
        {L"crash", L"ChildCasesOnPurpose.*", "wrote no report"},
        {L"", L"ChildCasesOnPurpose.NoSuchCase", "ran 0 cases, not 1"},
    };
    for (const auto &c : cases) {
        SetEnvironmentVariableW(kOnPurpose, c.what);
        const std::vector<std::string> failures =
            FailuresOf([&] { ExpectChildCasesPass(SelfPath(), c.filter, 1, 60000); });
        SetEnvironmentVariableW(kOnPurpose, nullptr);
        ASSERT_EQ(c.said ? 1u : 0u, failures.size()) << testing::PrintToString(c.what);
        if (c.said) {
            EXPECT_NE(std::string::npos, failures[0].find(c.said)) << failures[0];
        }
    }
}

}  // namespace
