/*
 * Starts child processes and turns the way they end into results or test failures. In the parent,
 * RunProgram waits on the process handle alone, while RunProgramOutput also polls two pipes; both
 * hand the exit code to FailOnChildChecks before they return. In the child,
 * RunChildRoleFromCommandLine looks the role up in a map that static initialisers have filled
 * before main runs. RunChild joins the two sides by starting this same executable with --child=,
 * and ExpectChildCasesPass judges the JSON report of a run made through RunProgram.
 */
#include "ChildProcess.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "TempDir.h"

namespace Korvex::Test {

namespace {

// KVX_CHILD_ROLE registers from static initialisers in other source files, whose order against
// this one is not fixed. A local static is built on the first call, so the map exists whichever
// initialiser comes first.
std::map<std::string, ChildRole> &Roles()
{
    static std::map<std::string, ChildRole> roles;
    return roles;
}

// An argument as the C runtime splits it again: quoted only when it has to be.
std::wstring Quote(const std::wstring &arg)
{
    // An empty argument must be quoted too, or it would vanish and shift the ones after it. The
    // text a b becomes "a b", and a"b becomes "a\"b", while plain words pass unchanged.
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

// Returns a value only so that the macro can call it as the initialiser of a static constant. A
// second role under the same name replaces the first.
bool RegisterChildRole(const char *name, ChildRole role)
{
    Roles()[name] = std::move(role);
    return true;
}

bool RunChildRoleFromCommandLine(int argc, wchar_t **argv, int &exitCode)
{
    const std::wstring prefix = L"--child=";
    // rfind with position 0 can match only at the start, so this is a starts-with test. On false,
    // exitCode is left untouched.
    if (argc < 2 || std::wstring(argv[1]).rfind(prefix, 0) != 0) {
        return false;
    }
    std::wstring wide = std::wstring(argv[1]).substr(prefix.size());
    std::string name(wide.begin(), wide.end());
    auto found = Roles().find(name);
    if (found == Roles().end()) {
        // An unknown role still counts as handled, so a misspelt name shows up as exit code 127
        // and not as "no role was asked for".
        exitCode = 127;
        return true;
    }
    // argv[0] is the program and argv[1] the role, so the role's own arguments start at argv[2];
    // with argc 2 the vector is empty.
    std::vector<std::wstring> args(argv + 2, argv + argc);
    exitCode = found->second(args);
    // No test is running: what the role's checks found is in the ad hoc result.
    const testing::TestResult &checks = testing::UnitTest::GetInstance()->ad_hoc_test_result();
    if (checks.Failed() || checks.Skipped()) {
        std::fprintf(stderr, "child role %s: a check %s (the role returned %d)\n", name.c_str(),
                     checks.Failed() ? "failed" : "skipped", exitCode);
        // Replaces even a 0 from the role. The message above has to come first, while exitCode
        // still holds what the role returned.
        exitCode = static_cast<int>(kChildCheckFailed);
    }
    return true;
}

namespace {

// A child role whose checks failed fails the case that started it, whatever that case expects of
// its exit code.
void FailOnChildChecks(const std::wstring &program, const std::vector<std::wstring> &args, bool finished,
                       unsigned long exitCode)
{
    // Without finished, exitCode is only the default 0 and says nothing about the child.
    // ADD_FAILURE does not leave the function, so the caller still gets its result.
    if (finished && exitCode == kChildCheckFailed) {
        const std::wstring command = CommandLine(program, args);
        ADD_FAILURE() << "a check failed in the child: " << std::string(command.begin(), command.end());
    }
}

}  // namespace

std::wstring SelfPath()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring BinDir()
{
    std::wstring self = SelfPath();
    // Cuts before the last backslash, so the folder has none at its end: C:\out\tests.exe gives
    // C:\out.
    return self.substr(0, self.find_last_of(L'\\'));
}

std::wstring CommandLine(const std::wstring &program, const std::vector<std::wstring> &args)
{
    // The program comes first because the child sees it as argv[0]; the arguments then start at
    // argv[1], where the role is looked for.
    std::wstring command = Quote(program);
    for (const std::wstring &arg : args) {
        command += L" " + Quote(arg);
    }
    return command;
}

ProcessResult RunProgram(const std::wstring &program, const std::vector<std::wstring> &args, unsigned timeoutMs,
                         const std::wstring &folder)
{
    // CreateProcessW may write into its command line, so it gets the buffer of a local, modifiable
    // string.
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
        // Read only after the wait succeeded: a process still running would report STILL_ACTIVE
        // (259) as its code.
        GetExitCodeProcess(process.hProcess, &result.exitCode);
    } else {
        std::fwprintf(stderr, L"RunProgram: %ls did not end (wait %lu, error %lu)\n", program.c_str(), waited,
                      waited == WAIT_FAILED ? GetLastError() : 0ul);
        // The killed child's code is not read: the result keeps finished false and exitCode 0.
        TerminateProcess(process.hProcess, static_cast<UINT>(-1));
    }
    CloseHandle(process.hProcess);
    FailOnChildChecks(program, args, result.finished, result.exitCode);
    return result;
}

namespace {

// Appends what the pipe holds now; false once it is closed and empty.
bool Drain(HANDLE pipe, std::string &into)
{
    DWORD available = 0;
    // Peeking does not block, whereas ReadFile on an empty pipe would wait for the child and hold
    // up the caller's time-out. So no more is read than is known to be there: 5000 bytes come as
    // 4096 and then 904.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
        return false;
    }
    while (available > 0) {
        char data[4096];
        DWORD read = 0;
        if (!ReadFile(pipe, data, std::min<DWORD>(available, sizeof data), &read, nullptr) || read == 0) {
            return false;
        }
        into.append(data, read);
        available -= read;
    }
    return true;
}

}  // namespace

ProgramOutput RunProgramOutput(const std::wstring &program, const std::vector<std::wstring> &args,
                               unsigned timeoutMs, const std::wstring &folder)
{
    ProgramOutput result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        return result;
    }
    // Both ends were created inheritable, but the child needs only the write ends; the read ends
    // stay with this process.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    std::wstring command = CommandLine(program, args);
    const std::wstring current = folder.empty() ? BinDir() : folder;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        current.c_str(), &startup, &process);
    // This process must give up its write ends before it reads. While one stays open the pipe
    // never counts as closed, and Drain could not return false.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!started) {
        std::fwprintf(stderr, L"RunProgramOutput: %ls did not start (error %lu)\n", program.c_str(), GetLastError());
    } else {
        CloseHandle(process.hThread);
        const ULONGLONG end = GetTickCount64() + timeoutMs;
        // 0 means the process still runs; afterwards it holds the tick at which its end was
        // noticed.
        ULONGLONG ended = 0;
        for (;;) {
            // The single | is needed: || would skip the second Drain while the first pipe is open,
            // and a child that fills its error pipe would then block. open is false only when both
            // pipes are closed and empty.
            const bool open = Drain(outRead, result.out) | Drain(errRead, result.err);
            const ULONGLONG now = GetTickCount64();
            // The 20 ms wait is also the pause between rounds. Output written after the Drain
            // above is not lost: open is then still true, so another round collects it.
            if (!ended && WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0) {
                ended = now;
            }
            // Once it ended, what a process it started still writes is waited for briefly.
            if (ended && (!open || now - ended > 2000)) {
                result.finished = true;
                GetExitCodeProcess(process.hProcess, &result.exitCode);
                break;
            }
            // Applies only while the process runs; one that has ended gets its two seconds even
            // past the time-out. What was read before the kill stays in the result.
            if (!ended && now >= end) {
                std::fwprintf(stderr, L"RunProgramOutput: %ls did not end\n", program.c_str());
                TerminateProcess(process.hProcess, static_cast<UINT>(-1));
                break;
            }
            if (ended) {
                // With ended set, the wait above is skipped, so the loop needs a pause of its own.
                Sleep(20);
            }
        }
        CloseHandle(process.hProcess);
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    FailOnChildChecks(program, args, result.finished, result.exitCode);
    return result;
}

int RunChild(const std::string &role, const std::vector<std::wstring> &args, unsigned timeoutMs)
{
    std::vector<std::wstring> all{L"--child=" + std::wstring(role.begin(), role.end())};
    all.insert(all.end(), args.begin(), args.end());
    ProcessResult result = RunProgram(SelfPath(), all, timeoutMs);
    // A child that could not be started gives -1 as well.
    return result.finished ? static_cast<int>(result.exitCode) : -1;
}

void ExpectChildCasesPass(const std::wstring &program, const std::wstring &filter, int expected, unsigned timeoutMs)
{
    TempDir dir;
    const std::wstring report = (dir / L"cases.json").wstring();
    // Brief: the child's case lines must not mix with this process's own in the shared output.
    const ProcessResult run =
        RunProgram(program, {L"--gtest_filter=" + filter, L"--gtest_brief=1", L"--gtest_output=json:" + report},
                   timeoutMs);
    // Problems are collected here and reported together at the end, so that one bad run gives one
    // failure however much went wrong.
    std::string problems;
    if (!run.finished) {
        problems += " it did not end;";
    } else if (run.exitCode != 0) {
        char code[64];
        // In hexadecimal because a crash ends with a status code such as 0xc0000005, an access
        // violation.
        std::snprintf(code, sizeof code, " it ended with 0x%lx;", run.exitCode);
        problems += code;
    }
    std::ifstream file{std::filesystem::path(report)};
    Json::Value outcome;
    std::string errors;
    if (!file || !Json::parseFromStream(Json::CharReaderBuilder(), file, &outcome, &errors)) {
        problems += " it wrote no report (a crash ends it before the report);";
    } else {
        // A filter that matches nothing still gives a report, with 0 tests, so the count is what
        // catches a misspelt filter.
        if (outcome["tests"].asInt() != expected) {
            problems += " it ran " + std::to_string(outcome["tests"].asInt()) + " cases, not " +
                        std::to_string(expected) + ";";
        }
        if (outcome["disabled"].asInt() != 0) {
            problems += " " + std::to_string(outcome["disabled"].asInt()) + " disabled;";
        }
        for (const Json::Value &suite : outcome["testsuites"]) {
            for (const Json::Value &test : suite["testsuite"]) {
                const std::string name = suite["name"].asString() + "." + test["name"].asString();
                // COMPLETED only says that the case ran to its end, even if checks failed in it;
                // those are in its failures list, so both are looked at.
                if (test["result"].asString() != "COMPLETED") {
                    problems += " " + name + " " + test["result"].asString() + ";";
                }
                for (const Json::Value &failure : test["failures"]) {
                    problems += " " + name + " failed: " + failure["failure"].asString().substr(0, 600) + ";";
                }
            }
        }
    }
    if (!problems.empty()) {
        ADD_FAILURE() << "the cases " << std::string(filter.begin(), filter.end()) << " in a child of "
                      << std::string(program.begin(), program.end()) << ":" << problems;
    }
}

}  // namespace Korvex::Test
