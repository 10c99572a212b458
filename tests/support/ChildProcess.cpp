#include "ChildProcess.h"

#include <windows.h>

#include <map>

namespace Korvex::Test {

namespace {

std::map<std::string, ChildRole> &Roles()
{
    static std::map<std::string, ChildRole> roles;
    return roles;
}

std::wstring Quote(const std::wstring &arg)
{
    std::wstring out = L"\"";
    for (wchar_t c : arg) {
        if (c == L'"') {
            out += L'\\';
        }
        out += c;
    }
    return out + L"\"";
}

}  // namespace

bool RegisterChildRole(const char *name, ChildRole role)
{
    Roles()[name] = std::move(role);
    return true;
}

bool RunChildRoleFromCommandLine(int argc, wchar_t **argv, int &exitCode)
{
    const std::wstring prefix = L"--child=";
    if (argc < 2 || std::wstring(argv[1]).rfind(prefix, 0) != 0) {
        return false;
    }
    std::wstring wide = std::wstring(argv[1]).substr(prefix.size());
    std::string name(wide.begin(), wide.end());
    auto found = Roles().find(name);
    if (found == Roles().end()) {
        exitCode = 127;
        return true;
    }
    std::vector<std::wstring> args(argv + 2, argv + argc);
    exitCode = found->second(args);
    return true;
}

int RunChild(const std::string &role, const std::vector<std::wstring> &args, unsigned timeoutMs)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = Quote(self) + L" --child=" + std::wstring(role.begin(), role.end());
    for (const std::wstring &arg : args) {
        command += L" " + Quote(arg);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return -2;
    }
    CloseHandle(process.hThread);
    DWORD exitCode = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &exitCode);
    } else {
        TerminateProcess(process.hProcess, static_cast<UINT>(-1));
    }
    CloseHandle(process.hProcess);
    return static_cast<int>(exitCode);
}

}  // namespace Korvex::Test
