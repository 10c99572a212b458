// Runs a program of the build (a test executable, or a copy of one under another file name) and
// exchanges results with it through a text file.
#pragma once

#include <string>
#include <vector>

namespace Korvex::Test {

struct HostResult {
    bool finished = false;  // false: it did not end within the time-out and was killed
    unsigned long exitCode = 0;
};

// The folder of this executable, where the modules are.
std::wstring BinDir();
std::wstring SelfPath();
// Runs the program with the arguments; its current folder is BinDir, so that a copy in a
// sub-folder still finds the modules.
HostResult RunHost(const std::wstring &program, const std::vector<std::wstring> &args, unsigned timeoutMs = 60000);

// One result per line, UTF-16.
void WriteLines(const std::wstring &path, const std::vector<std::wstring> &lines);
std::vector<std::wstring> ReadLines(const std::wstring &path);

}  // namespace Korvex::Test
