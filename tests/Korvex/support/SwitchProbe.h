// The client switches as a fresh process sees them: a child run of this test (or of a copy under
// another name) evaluates the steps in order and reports one line per step.
//   Probe({L"GetMaxMimeBufferSize", L"=MaxMimeBufferSizeMB=9", L"GetMaxMimeBufferSize"})
// A step "=Name=Value" stores the DWORD per user (and answers "set"); any other step names a switch
// (IsKDBCorruptErrorCode takes its code after a colon). An unknown step answers "?".
#pragma once

#include <string>
#include <vector>

namespace Korvex::Test {

// Empty when the child could not run. program: another copy of the test executable.
std::vector<std::wstring> Probe(const std::vector<std::wstring> &steps, const std::wstring &program = {});

}  // namespace Korvex::Test
