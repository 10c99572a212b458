// Results exchanged with a program of the build (a test executable, or a copy of one under another
// file name) through a text file; the program runs with RunProgram.
#pragma once

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace Korvex::Test {

// One result per line, UTF-16.
void WriteLines(const std::wstring &path, const std::vector<std::wstring> &lines);
std::vector<std::wstring> ReadLines(const std::wstring &path);

}  // namespace Korvex::Test
