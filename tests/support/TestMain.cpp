// The main of every test executable: child roles, and a clean product registry around each test.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RegistrySandbox.h"
#include "Ui/UiSeam.h"

namespace {

class CleanRegistry : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo &) override { Korvex::Test::RegistrySandbox::Clean(); }
    void OnTestEnd(const testing::TestInfo &) override { Korvex::Test::RegistrySandbox::Clean(); }
};

// GoogleTest's filter wildcards: '*' any run of characters, '?' one character.
bool MatchesPattern(const char *pattern, const char *name)
{
    if (*pattern == '\0') {
        return *name == '\0';
    }
    if (*pattern == '*') {
        return MatchesPattern(pattern + 1, name) || (*name != '\0' && MatchesPattern(pattern, name + 1));
    }
    return *name != '\0' && (*pattern == '?' || *pattern == *name) && MatchesPattern(pattern + 1, name + 1);
}

std::vector<std::string> SplitPatterns(const std::string &text)
{
    std::vector<std::string> patterns;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(':', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            patterns.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return patterns;
}

// The filter of a sampled run: at most count cases (0: all) not matching a skip pattern, the first
// case of each suite in turn, then the second, and so on; in the order they are registered.
std::string SampleFilter(size_t count, const std::vector<std::string> &skip)
{
    std::vector<std::vector<std::string>> suites;
    size_t total = 0;
    const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const testing::TestSuite &suite = *unit.GetTestSuite(i);
        std::vector<std::string> members;
        for (int j = 0; j < suite.total_test_count(); ++j) {
            std::string name = std::string(suite.name()) + "." + suite.GetTestInfo(j)->name();
            bool skipped = name.find("DISABLED_") != std::string::npos;
            for (const std::string &pattern : skip) {
                skipped = skipped || MatchesPattern(pattern.c_str(), name.c_str());
            }
            if (!skipped) {
                members.push_back(name);
            }
        }
        total += members.size();
        suites.push_back(std::move(members));
    }
    size_t wanted = count == 0 ? total : std::min(count, total);
    std::map<std::string, bool> picked;
    for (size_t depth = 0; picked.size() < wanted; ++depth) {
        for (const std::vector<std::string> &members : suites) {
            if (depth < members.size() && picked.size() < wanted) {
                picked[members[depth]] = true;
            }
        }
    }
    std::string filter;
    for (const std::vector<std::string> &members : suites) {
        for (const std::string &name : members) {
            if (picked.count(name)) {
                filter += (filter.empty() ? "" : ":") + name;
            }
        }
    }
    return filter;
}

std::string Narrow(const wchar_t *text)
{
    std::string out;
    for (; *text; ++text) {
        out += static_cast<char>(*text);
    }
    return out;
}

// Takes --kvx_sample=N and --kvx_skip=<patterns> out of the command line (the sampled run of
// scripts/gtest-run); true when a sample was asked for.
bool TakeSampleFlags(int &argc, wchar_t **argv, size_t &count, std::string &skip)
{
    bool sampled = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::wcsncmp(argv[i], L"--kvx_sample=", 13) == 0) {
            count = std::wcstoul(argv[i] + 13, nullptr, 10);
            sampled = true;
        } else if (std::wcsncmp(argv[i], L"--kvx_skip=", 11) == 0) {
            skip = Narrow(argv[i] + 11);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return sampled;
}

// No test waits on a window: a prompt that no ScriptedUi of the test answers fails the test and
// is cancelled.
std::optional<INT_PTR> RefuseUnscriptedPrompt(const Korvex::Util::UiRequest &request)
{
    using Kind = Korvex::Util::UiRequest::Kind;
    if (request.kind == Kind::DialogCreated) {
        PostMessageW(request.window, WM_COMMAND, IDCANCEL, 0);
        return std::nullopt;
    }
    ADD_FAILURE() << "unscripted " << (request.kind == Kind::MessageBox ? "message box" : "dialog") << ": "
                  << testing::PrintToString(request.text);
    return request.kind == Kind::MessageBox ? IDCANCEL : -1;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    int exitCode = 0;
    if (Korvex::Test::RunChildRoleFromCommandLine(argc, argv, exitCode)) {
        return exitCode;
    }
    size_t sampleCount = 0;
    std::string skip;
    bool sampled = TakeSampleFlags(argc, argv, sampleCount, skip);
    testing::InitGoogleMock(&argc, argv);
    Korvex::Util::UiSeam::SetHandler(RefuseUnscriptedPrompt);
    if (sampled) {
        std::string filter = SampleFilter(sampleCount, SplitPatterns(skip));
        std::printf("kvx-sample: %s\n", filter.c_str());
        std::fflush(stdout);
        GTEST_FLAG_SET(filter, filter.empty() ? "-*" : filter);
    }
    testing::UnitTest::GetInstance()->listeners().Append(new CleanRegistry);
    return RUN_ALL_TESTS();
}
