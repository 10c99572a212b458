// Call-stack lines and queries: frames of this test program (not a known module) are warned
// about, frames of known modules are stack comments, and unknown modules are warned once per
// process when the stack level is off.
#include <gtest/gtest.h>

#include <windows.h>

#include <cwctype>
#include <string>
#include <vector>

#include "Diagnostics/CallStack.h"
#include "LogCapture.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"

namespace Korvex::Test {
namespace {

using Util::LogBits::Stack;
using Util::LogBits::Warning;

const wchar_t kExeModule[] = L"util_test";

std::wstring Lower(std::wstring text)
{
    for (wchar_t &ch : text) {
        ch = static_cast<wchar_t>(std::towlower(ch));
    }
    return text;
}

// The module column of a frame line.
std::wstring ModuleOf(const std::wstring &line)
{
    return line.substr(0, line.find(L' '));
}

std::wstring Dump(const std::vector<Util::LogLine> &lines)
{
    std::wstring all;
    for (const Util::LogLine &line : lines) {
        all += std::to_wstring(line.level) + L" | " + line.text + L"\n";
    }
    return all;
}

class CallStack : public ::testing::Test {
protected:
    void SetUp() override { SetStackLevel(true); }
    void TearDown() override { SetStackLevel(false); }
    static void SetStackLevel(bool on)
    {
        g_logger.SetLevel(Util::LogBits::FnAPI, Util::LogBits::Error | Warning | Util::LogBits::General | (on ? Stack : 0),
                          Util::LogBits::AreaGeneral);
    }
};

// Not tail calls, so that these frames stay on the stack.
__attribute__((noinline)) int DumpFromHere()
{
    volatile int result = Util::DumpCallstack();
    return result;
}
__attribute__((noinline)) int SearchFromHere(const char *names)
{
    volatile int result = Util::StackIncludes(names);
    return result;
}

// Lines of the level whose module column is the module (any case).
size_t CountModule(const std::vector<Util::LogLine> &lines, DWORD level, const std::wstring &module)
{
    size_t count = 0;
    for (const Util::LogLine &line : lines) {
        count += line.level == level && Lower(ModuleOf(line.text)) == module;
    }
    return count;
}

TEST_F(CallStack, LinesWarnAboutThisProgramAndCommentKnownModules)
{
    LogCapture capture;
    EXPECT_EQ(DumpFromHere(), 0);
    std::vector<Util::LogLine> lines = capture.Lines();
    std::wstring all = Dump(lines);

    size_t exeWarnings = 0;
    size_t toolsComments = 0;
    for (const Util::LogLine &line : lines) {
        std::wstring module = Lower(ModuleOf(line.text));
        ASSERT_GE(line.text.size(), 12u) << all;
        ASSERT_EQ(line.text[12], L' ') << "module column is twelve wide: " << line.text;
        EXPECT_EQ(line.text.find(L"Unrecognised module: "), std::wstring::npos) << all;
        bool known = module == L"kvxtools32" || module == L"ntdll" || module == L"kernel32";
        if (line.level == Warning) {
            EXPECT_FALSE(known) << line.text;
            EXPECT_TRUE(line.toMain && line.toSummary);
            EXPECT_EQ(line.sourceFile, L"src\\UTIL\\StackWalker");
            EXPECT_EQ(line.function, L"StackWalker::OnCallstackEntry");
            EXPECT_EQ(line.text.substr(line.text.size() - 19), L"Unrecognised module") << line.text;
            exeWarnings += module == kExeModule;
        } else {
            EXPECT_EQ(line.level, Stack) << line.text;
            EXPECT_EQ(line.area, Util::LogBits::AreaGeneral);
            EXPECT_TRUE(line.toMain && !line.toSummary);
            EXPECT_EQ(line.text.find(L"Unrecognised module"), std::wstring::npos) << line.text;
            toolsComments += module == L"kvxtools32";
        }
    }
    EXPECT_GE(exeWarnings, 1u) << all;
    EXPECT_GE(toolsComments, 1u) << all;
    EXPECT_NE(all.find(L"DumpFromHere "), std::wstring::npos) << "function column: " << all;
    EXPECT_NE(all.find(L"CallStackTest.cpp"), std::wstring::npos) << "source file column: " << all;
}

TEST_F(CallStack, LevelOffWarnsEachUnknownModuleOncePerProcess)
{
    SetStackLevel(false);
    LogCapture capture;
    for (int walk = 0; walk < 3; ++walk) {
        EXPECT_EQ(SearchFromHere("nosuchmodule"), 0);
    }
    std::vector<Util::LogLine> lines = capture.Lines();
    std::wstring all = Dump(lines);
    EXPECT_EQ(capture.Count(Warning, std::wstring(L"Unrecognised module: ") + kExeModule), 1u) << all;
    for (const Util::LogLine &line : lines) {
        EXPECT_EQ(line.level, Warning) << all;
        EXPECT_EQ(line.function, L"LogWarningIfNotAlreadyDone") << all;
        EXPECT_EQ(line.text.find(L"kvxtools32"), std::wstring::npos) << all;
    }
}

TEST_F(CallStack, StackIncludesWithoutMatchReturnsZeroAndStillLogsTheFrames)
{
    LogCapture capture;
    EXPECT_EQ(SearchFromHere("nosuchmodule|other"), 0);
    std::vector<Util::LogLine> lines = capture.Lines();
    EXPECT_GE(CountModule(lines, Stack, L"kvxtools32"), 1u) << Dump(lines);
    EXPECT_GE(CountModule(lines, Stack, L"ntdll"), 1u) << Dump(lines);
    EXPECT_GE(CountModule(lines, Warning, kExeModule), 1u) << Dump(lines);
}

struct IncludesCase {
    const char *names;
    int found;
};

const IncludesCase kIncludesCases[] = {
    {"KVXTOOLS32", 1},
    {"nosuch|kvxtools32", 1},
    {"util_test", 1},
    {"UTIL_TEST|nosuch", 1},
    {"kvxtools32abc", 1},  // compared over the module name's length
    {"kvxtools", 0},
    {"nosuch|other", 0},
    {"|", 0},
    {"", 0},
    {nullptr, 0},
};

class CallStackIncludes : public ::testing::TestWithParam<IncludesCase> {};

TEST_P(CallStackIncludes, FindsModulesOnTheStack)
{
    EXPECT_EQ(SearchFromHere(GetParam().names), GetParam().found) << (GetParam().names ? GetParam().names : "null");
}

INSTANTIATE_TEST_SUITE_P(CallStackNames, CallStackIncludes, ::testing::ValuesIn(kIncludesCases));

TEST_F(CallStack, StackIncludesStopsLoggingAtTheMatch)
{
    LogCapture capture;
    EXPECT_EQ(SearchFromHere("util_test"), 1);
    std::vector<Util::LogLine> lines = capture.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Lower(ModuleOf(lines.back().text)), kExeModule) << Dump(lines);
}

TEST_F(CallStack, DumpWithStackLevelOffWritesNothing)
{
    SetStackLevel(false);
    LogCapture capture;
    EXPECT_EQ(DumpFromHere(), 0);
    EXPECT_TRUE(capture.Lines().empty()) << Dump(capture.Lines());
}

TEST(CallStackWarnings, EachNameIsWarnedOnceAndEmptyNamesAreIgnored)
{
    LogCapture capture;
    std::string name = "KvxWarnOnce" + std::to_string(GetTickCount());
    Util::LogWarningIfNotAlreadyDone(name.c_str());
    Util::LogWarningIfNotAlreadyDone(name.c_str());
    Util::LogWarningIfNotAlreadyDone("");
    Util::LogWarningIfNotAlreadyDone(nullptr);
    std::vector<Util::LogLine> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u) << Dump(lines);
    EXPECT_EQ(lines[0].text, L"Unrecognised module: " + std::wstring(name.begin(), name.end()));
    EXPECT_EQ(lines[0].level, Warning);
    EXPECT_TRUE(lines[0].toMain && lines[0].toSummary);
    EXPECT_EQ(lines[0].sourceFile, L"src\\UTIL\\StackWalker");
    EXPECT_EQ(lines[0].function, L"LogWarningIfNotAlreadyDone");
}

}  // namespace
}  // namespace Korvex::Test
