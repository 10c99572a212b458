#include "ChildProcess.h"

#include <windows.h>

#include <cstdio>
#include <map>

namespace Korvex::Test {

namespace {

std::map<std::string, ChildRole> &Roles()
{
    static std::map<std::string, ChildRole> roles;
    return roles;
}

// An argument as the C runtime splits it again: quoted only when it has to be.
std::wstring Quote(const std::wstring &arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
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

std::wstring SelfPath()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring BinDir()
{
    std::wstring self = SelfPath();
    return self.substr(0, self.find_last_of(L'\\'));
}

std::wstring CommandLine(const std::wstring &program, const std::vector<std::wstring> &args)
{
    std::wstring command = Quote(program);
    for (const std::wstring &arg : args) {
        command += L" " + Quote(arg);
    }
    return command;
}

ProcessResult RunProgram(const std::wstring &program, const std::vector<std::wstring> &args, unsigned timeoutMs,
                         const std::wstring &folder)
{
    std::wstring command = CommandLine(program, args);
    std::wstring current = folder.empty() ? BinDir() : folder;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ProcessResult result;
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, current.c_str(),
                        &startup, &process)) {
        std::fwprintf(stderr, L"RunProgram: %ls did not start (error %lu)\n", program.c_str(), GetLastError());
        return result;
    }
    CloseHandle(process.hThread);
    const DWORD waited = WaitForSingleObject(process.hProcess, timeoutMs);
    if (waited == WAIT_OBJECT_0) {
        result.finished = true;
        GetExitCodeProcess(process.hProcess, &result.exitCode);
    } else {
        std::fwprintf(stderr, L"RunProgram: %ls did not end (wait %lu, error %lu)\n", program.c_str(), waited,
                      waited == WAIT_FAILED ? GetLastError() : 0ul);
        TerminateProcess(process.hProcess, static_cast<UINT>(-1));
    }
    CloseHandle(process.hProcess);
    return result;
}

int RunChild(const std::string &role, const std::vector<std::wstring> &args, unsigned timeoutMs)
{
    std::vector<std::wstring> all{L"--child=" + std::wstring(role.begin(), role.end())};
    all.insert(all.end(), args.begin(), args.end());
    ProcessResult result = RunProgram(SelfPath(), all, timeoutMs);
    return result.finished ? static_cast<int>(result.exitCode) : -1;
}

}  // namespace Korvex::Test
