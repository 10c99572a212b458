// The walker that writes call-stack frames into the log: one line per frame, with module,
// address, function and source file; frames of modules outside the known list are warned about.
#pragma once

#include <windows.h>

#include <StackWalker.h>

namespace Korvex::Util {

class StackWalker : public ::StackWalker {
public:
    using ::StackWalker::StackWalker;

    // True when the module is one whose frames are expected on the system's stacks.
    static bool IsKnownModule(const char *moduleName);

protected:
    void OnCallstackEntry(CallstackEntryType type, CallstackEntry &entry, DWORD commentLevel) override;
};

}  // namespace Korvex::Util
