#include "Settings/TestMode.h"

#include <windows.h>

#include <mutex>

#include "Logging/TraceVarArgs.h"

namespace Korvex::Util {

namespace {

// The source text of this file's log lines; it stays when the file moves.
const wchar_t kSource[] = L"src\\Util\\TestMode.cpp";
const wchar_t kTestModeKey[] = L"Software\\Korvex\\TestMode";
constexpr DWORD kRefreshMs = 5000;

std::mutex s_lock;
bool s_read = false;
bool s_enabled = false;
bool s_loggedEnabled = false;
bool s_loggedRefused = false;
DWORD s_lastReadTick = 0;

DWORD ReadHookValue(HKEY root, const wchar_t *name)
{
    if (!name) {
        return 0;
    }
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(root, kTestModeKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
        return 0;
    }
    return value;
}

void Comment(const wchar_t *format, const wchar_t *value)
{
    TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(format, value);
}

}  // namespace

bool IsTestModeEnabled()
{
    std::lock_guard<std::mutex> guard(s_lock);
    DWORD now = GetTickCount();
    if (s_read && now - s_lastReadTick <= kRefreshMs) {
        return s_enabled;
    }
    bool requested = ReadHookValue(HKEY_CURRENT_USER, L"Enabled") != 0;
    bool allowed = ReadHookValue(HKEY_LOCAL_MACHINE, L"Enabled") != 0;
    s_enabled = requested && allowed;
    if (s_enabled != s_loggedEnabled) {
        Comment(L"%s", s_enabled ? L"## WARNING: TestMode enabled" : L"## WARNING: TestMode disabled");
        s_loggedEnabled = s_enabled;
    }
    bool refused = requested && !allowed;
    if (refused && !s_loggedRefused) {
        TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"Korvex::Util::IsTestModeEnabled", __LINE__, false)(
            L"TestMode is switched on for this user but not allowed on this machine; ignored");
    }
    s_loggedRefused = refused;
    s_read = true;
    s_lastReadTick = now;
    return s_enabled;
}

bool IsTesting(const wchar_t *valueName)
{
    if (!IsTestModeEnabled() || ReadHookValue(HKEY_CURRENT_USER, valueName) == 0) {
        return false;
    }
    Comment(L"## WARNING: Testing '%s' enabled", valueName);
    return true;
}

void TestModeTerminate(const wchar_t *valueName, int enable)
{
    if (!enable || !IsTestModeEnabled() || ReadHookValue(HKEY_CURRENT_USER, valueName) == 0) {
        return;
    }
    TraceVarArgs(true, true, 0, LogBits::Error, kSource, L"Korvex::Util::TestModeTerminate", __LINE__, false)(
        L"TestMode: Terminating process due to reg setting'%s'", valueName);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(-1));
}

void TestModeSimCrash(const wchar_t *valueName)
{
    if (!IsTestModeEnabled() || ReadHookValue(HKEY_CURRENT_USER, valueName) == 0) {
        return;
    }
    TraceVarArgs(true, true, 0, LogBits::Error, kSource, L"Korvex::Util::TestModeSimCrash", __LINE__, false)(
        L"TestMode: Simulating crash '%s'", valueName);
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
}

}  // namespace Korvex::Util
