// One walker's DbgHelp session over this process: set-up, the modules DbgHelp knows, the raw
// walk of a thread's frames and the lookups for one frame. DbgHelp is single-threaded, so every
// call into it here holds one process-wide lock; none of them calls back into the walker.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "StackWalker.h"

namespace KvxStackWalker {

struct DbgHelpError {
    const char *function;
    DWORD error;
    DWORD64 address;
};

struct ModuleLoad {
    std::string imagePath;
    std::string moduleName;
    DWORD64 base;
    DWORD size;
    DWORD error;
};

// A frame as the walk found it.
struct RawFrame {
    DWORD64 pc;
    bool returnAddress;  // the pc follows a call: its call site is the byte before
};

class DbgHelpSession {
public:
    DbgHelpSession();
    ~DbgHelpSession();
    DbgHelpSession(const DbgHelpSession &) = delete;
    DbgHelpSession &operator=(const DbgHelpSession &) = delete;

    bool IsInitialised() const { return m_initialised; }
    // Sets DbgHelp up for this process with the modules' folders as search path. Throws nothing;
    // false with the error on failure.
    bool Initialise(std::string &searchPath, DWORD &symbolOptions, DbgHelpError &error);
    // Tells DbgHelp of the modules loaded since the last call.
    std::vector<ModuleLoad> LoadNewModules();

    // Reads the calling thread's frames, innermost first, from a context of a frame that is still
    // live (firstIsReturn: its pc is a return address, as a captured context's is).
    void WalkCurrent(const CONTEXT &start, bool firstIsReturn, std::vector<RawFrame> &frames);
    // Reads another thread's frames while it is suspended, from the given context or from where
    // the thread stands. False with the error when the thread cannot be suspended or read.
    bool WalkOther(HANDLE thread, const CONTEXT *given, std::vector<RawFrame> &frames, DbgHelpError &error);

    // Fills the entry for the frame with what the options ask for.
    void Resolve(const RawFrame &frame, unsigned retrieve, StackWalker::CallstackEntry &entry,
                 std::vector<DbgHelpError> &errors);

    // Walks stop after this many frames.
    static constexpr size_t kMaxFrames = 512;

private:
    // Under the lock.
    void WalkLocked(HANDLE thread, CONTEXT context, bool firstIsReturn, std::vector<RawFrame> &frames);
    void Symbols(DWORD64 address, StackWalker::CallstackEntry &entry, std::vector<DbgHelpError> &errors);
    void Line(DWORD64 address, StackWalker::CallstackEntry &entry, std::vector<DbgHelpError> &errors);
    void Module(DWORD64 address, StackWalker::CallstackEntry &entry, std::vector<DbgHelpError> &errors);

    HANDLE m_process;  // a handle of our own: DbgHelp keeps one session per handle value
    bool m_initialised = false;
    std::set<DWORD64> m_moduleBases;
};

}  // namespace KvxStackWalker
