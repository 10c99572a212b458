#include "Diagnostics/ErrorText.h"

#include <cwchar>

#include "Diagnostics/DumpGate.h"
#include "Diagnostics/Names/MapiNameTables.h"
#include "Logging/TraceVarArgs.h"

namespace {

constexpr size_t kWinHttpTextChars = 64;  // the longest name has 51 characters
constexpr DWORD kAreaMapi = 0x001;
constexpr DWORD kLevelParameters = 0x0008;

// Each thread's own text, released with the thread.
thread_local wchar_t t_winHttpText[kWinHttpTextChars];

}  // namespace

wchar_t *MapiErrorToString(long result)
{
    const wchar_t *name = Korvex::Util::NameTables::MapiErrorNames().Find(result);
    if (!name) {
        name = L"Unknown result";
    }
    size_t length = wcslen(name);
    wchar_t *text = new wchar_t[length + 1];
    wmemcpy(text, name, length + 1);
    return text;
}

const wchar_t *WinHTTPErrorToString(ULONG error)
{
    const wchar_t *name = Korvex::Util::NameTables::WinHttpErrorNames().Find(static_cast<long>(error));
    if (name) {
        _snwprintf(t_winHttpText, kWinHttpTextChars - 1, L"%s", name);
    } else {
        _snwprintf(t_winHttpText, kWinHttpTextChars - 1, L"***UNKNOWN *** %lu", error);
    }
    t_winHttpText[kWinHttpTextChars - 1] = 0;
    return t_winHttpText;
}

void DumpHr(long result)
{
    if (!Korvex::Util::DumpGate::CommentLevels(kLevelParameters)) {
        return;
    }
    wchar_t *name = MapiErrorToString(result);
    TraceVarArgs(true, false, kAreaMapi, kLevelParameters, nullptr, nullptr, 0, false)(L"%s", name);
    delete[] name;
}
