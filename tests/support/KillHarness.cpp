#include "KillHarness.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace Korvex::Test {

KilledRun RunWriterAndKill(const std::string &role, const std::vector<std::wstring> &args, int lines,
                           unsigned long extraSleepMs, unsigned timeoutMs)
{
    KilledRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return run;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::vector<std::wstring> all{L"--child=" + std::wstring(role.begin(), role.end())};
    all.insert(all.end(), args.begin(), args.end());
    std::wstring command = CommandLine(SelfPath(), all);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, BinDir().c_str(), &startup,
                        &process)) {
        std::fwprintf(stderr, L"RunWriterAndKill: the %hs child did not start (error %lu)\n", role.c_str(),
                      GetLastError());
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        return run;
    }
    run.started = true;
    CloseHandle(writeEnd);
    CloseHandle(process.hThread);
    std::string partial;
    char buffer[512];
    DWORD read = 0;
    // A child silent for timeoutMs is ended: a blocking read would wait for it for ever.
    DWORD lastHeard = GetTickCount();
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) {
            break;
        }
        if (available == 0) {
            if (GetTickCount() - lastHeard > timeoutMs) {
                std::fwprintf(stderr, L"RunWriterAndKill: the %hs child was silent for %u ms and is ended\n",
                              role.c_str(), timeoutMs);
                run.killed = TerminateProcess(process.hProcess, 99) != FALSE;
                break;
            }
            Sleep(5);
            continue;
        }
        if (!ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) || !read) {
            break;
        }
        lastHeard = GetTickCount();
        partial.append(buffer, read);
        for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
            std::string line = partial.substr(0, end);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            run.reported.push_back(line);
            partial.erase(0, end + 1);
        }
        if (!run.killed && static_cast<int>(run.reported.size()) >= lines) {
            Sleep(extraSleepMs);
            run.killed = TerminateProcess(process.hProcess, 99) != FALSE;
        }
    }
    if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, static_cast<UINT>(-1));
        WaitForSingleObject(process.hProcess, 5000);
    }
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(readEnd);
    return run;
}

void ReportLine(const std::string &line)
{
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int RoundsFromEnvironment(const char *variable, int fallback)
{
    const char *configured = std::getenv(variable);
    if (!configured || !*configured) {
        return fallback;
    }
    char *end = nullptr;
    const long rounds = std::strtol(configured, &end, 10);
    return *end == '\0' && rounds > 0 ? static_cast<int>(rounds) : fallback;
}

std::string ReportHex(const std::vector<unsigned char> &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<unsigned char> ParseReportHex(const std::string &hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::vector<std::string> ReportWords(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

}  // namespace Korvex::Test
