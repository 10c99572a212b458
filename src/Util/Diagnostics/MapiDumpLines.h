// How the structure dumps write their lines. Internal to the utility library.
#pragma once

#include <windows.h>

#include <string>

namespace Korvex::Util::DumpLines {

constexpr DWORD kAreaMapi = 0x001;
constexpr DWORD kAreaGeneral = 0x100;
constexpr DWORD kLevelGeneral = 0x2000;
constexpr DWORD kLevelDetailed = 0x1000;
constexpr DWORD kLevelProps = 0x0400;
constexpr DWORD kLevelParameters = 0x0008;
constexpr DWORD kLevelError = 0x8000;
constexpr DWORD kLevelWarning = 0x4000;

// A comment to the main log (and the summary log when asked), the text written as it is.
void Comment(DWORD level, bool toSummary, const std::wstring &text, DWORD area = kAreaMapi);
// An error line of the dumps, to the main and the summary log.
void Error(const wchar_t *function, int line, const std::wstring &text);
// A line of the given kind (error, warning or comment) with the caller's source reference.
void Line(DWORD kind, const wchar_t *sourceFile, const wchar_t *function, int line, const std::wstring &text);

// Takes over a new[] text of the value-text functions.
std::wstring Take(wchar_t *text);

}  // namespace Korvex::Util::DumpLines
