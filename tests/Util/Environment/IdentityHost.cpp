// A small program that the tests copy under the executable names the libraries recognise.
//   <host> apptype                              exit code: the application type
//   <host> switches <result file> [switches]    the per-process switches and what they logged
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "Environment/ProcessIdentity.h"
#include "HostProcess.h"
#include "LogCapture.h"

using namespace Korvex::Util;

namespace {

std::wstring Field(const wchar_t *name, int value)
{
    return std::wstring(name) + L"=" + std::to_wstring(value);
}

const wchar_t *Kind(DWORD level)
{
    switch (level) {
    case LogBits::Error:
        return L"E|";
    case LogBits::Warning:
        return L"W|";
    default:
        return L"C|";
    }
}

int ReportSwitches(const wchar_t *resultFile)
{
    std::vector<std::wstring> lines;
    {
        Korvex::Test::LogCapture capture;
        lines.push_back(Field(L"embedding", IsOutlookAndEmbedding()));
        lines.push_back(Field(L"simplemapi", IsSimpleMapi()));
        lines.push_back(Field(L"suppress", IsSuppressSvrConnectionsForThisProcess()));
        // Asked twice: the decision and its notices are made once.
        lines.push_back(Field(L"sync", IsSyncEnabledForThisProcess()));
        lines.push_back(Field(L"sync2", IsSyncEnabledForThisProcess()));
        lines.push_back(Field(L"besui", IsBESUIApplicationType()));
        for (const LogLine &line : capture.Lines()) {
            lines.push_back(Kind(line.level) + line.text);
        }
    }
    Korvex::Test::WriteLines(resultFile, lines);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc >= 2 && wcscmp(argv[1], L"apptype") == 0) {
        return GetApplicationType();
    }
    if (argc >= 3 && wcscmp(argv[1], L"switches") == 0) {
        return ReportSwitches(argv[2]);
    }
    return 100;
}
