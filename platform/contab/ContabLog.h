// The provider's log: a line goes to the debugger output (OutputDebugString, which Wine's debug
// channel shows) and into a short in-memory list that the module's tests read.
#pragma once

#include <string>
#include <vector>

namespace KvxContab {

class ContabLog {
public:
    static void Write(const std::wstring &line);
    // The latest lines, oldest first.
    static std::vector<std::wstring> Recent();
    static void Clear();
};

}  // namespace KvxContab
