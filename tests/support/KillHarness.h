// Random-kill runs: a child role does its work and reports each finished step as one line on its
// standard output; the parent kills it with TerminateProcess once it has read a chosen number of
// lines, so that the child ends at an arbitrary point of its next step.
//   KilledRun run = RunWriterAndKill("writer", {store, seed}, 1 + random() % 20, random() % 3);
// Every line the child wrote before it ended is returned, also those read after the kill.
#pragma once

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace Korvex::Test {

struct KilledRun {
    bool started = false;
    bool killed = false;           // false: the child ended by itself before it reported enough lines
    unsigned long exitCode = 0xDEAD;
    std::vector<std::string> reported;
};

// Runs this executable in the role; kills it extraSleepMs after it has reported `lines` lines, or
// once it has been silent for timeoutMs.
KilledRun RunWriterAndKill(const std::string &role, const std::vector<std::wstring> &args, int lines,
                           unsigned long extraSleepMs, unsigned timeoutMs = 60000);

// For the child: writes one line to the standard output at once (no buffering).
void ReportLine(const std::string &line);

// Bytes in a report line (entry ids): two upper-case hex digits a byte, and back.
std::string ReportHex(const std::vector<unsigned char> &bytes);
std::vector<unsigned char> ParseReportHex(const std::string &hex);
// The words of a report line.
std::vector<std::string> ReportWords(const std::string &line);

// A round count from the environment variable, or fallback when it is unset or not a number.
int RoundsFromEnvironment(const char *variable, int fallback);

}  // namespace Korvex::Test
