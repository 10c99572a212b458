// Tests that need a second process run their own executable in a named role:
//   KVX_CHILD_ROLE(writer) { ...; return 0; }
//   EXPECT_EQ(0, Korvex::Test::RunChild("writer", {L"arg"}));
// The test main runs the role instead of the tests when given --child=<role>. A check of GoogleTest
// that fails inside a role (an EXPECT, ADD_FAILURE, an unscripted prompt) or skips ends the child
// with kChildCheckFailed whatever the role returned, and a program that ends so fails the case
// that ran it (RunProgram, RunProgramOutput, RunChild).
// Cases that must run in another process run there whole: ExpectChildCasesPass.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Korvex::Test {

// This executable's path, and its folder (where the modules are).
std::wstring SelfPath();
std::wstring BinDir();

struct ProcessResult {
    bool finished = false;  // false: it did not start, or did not end within the time-out and was killed
    unsigned long exitCode = 0;
};

// The command line that starts the program with the arguments, each quoted as the C runtime splits it.
std::wstring CommandLine(const std::wstring &program, const std::vector<std::wstring> &args);

// Runs a program with the arguments (each quoted) in a current folder (empty: BinDir, so that a copy
// in a sub-folder still finds the modules) and waits for it at most timeoutMs.
ProcessResult RunProgram(const std::wstring &program, const std::vector<std::wstring> &args,
                         unsigned timeoutMs = 60000, const std::wstring &folder = {});

// A program's run with what it wrote: standard output and standard error apart, as bytes.
struct ProgramOutput {
    bool finished = false;
    unsigned long exitCode = 0;
    std::string out;
    std::string err;
};

// RunProgram, with the program's standard output and error read through pipes.
ProgramOutput RunProgramOutput(const std::wstring &program, const std::vector<std::wstring> &args,
                               unsigned timeoutMs = 60000, const std::wstring &folder = {});

using ChildRole = std::function<int(const std::vector<std::wstring> &args)>;

// The exit code of a child role in which a check failed or skipped.
constexpr unsigned long kChildCheckFailed = 0x4B56;

bool RegisterChildRole(const char *name, ChildRole role);
// Runs the role named on the command line, if any; returns true and sets exitCode when it did.
bool RunChildRoleFromCommandLine(int argc, wchar_t **argv, int &exitCode);
// Starts this executable in a role, waits for it (at most timeoutMs) and returns its exit code
// (or -1 on a time-out, when the child is killed).
int RunChild(const std::string &role, const std::vector<std::wstring> &args, unsigned timeoutMs = 60000);

// Runs the cases of the filter in a child process of the program (this executable, or a copy of it
// under another file name) and fails the calling case, once, unless the child ended by itself with
// 0 and its report shows exactly `expected` cases run, none failed, skipped or disabled: a case
// that failed, crashed, hung or was skipped there fails here.
void ExpectChildCasesPass(const std::wstring &program, const std::wstring &filter, int expected,
                          unsigned timeoutMs = 300000);

}  // namespace Korvex::Test

#define KVX_CHILD_ROLE(name)                                                                       \
    static int KvxChildRole_##name(const std::vector<std::wstring> &args);                         \
    static const bool kvxChildRoleRegistered_##name =                                              \
        ::Korvex::Test::RegisterChildRole(#name, KvxChildRole_##name);                             \
    static int KvxChildRole_##name([[maybe_unused]] const std::vector<std::wstring> &args)
