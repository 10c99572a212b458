// Walks a thread's call stack with DbgHelp and hands each frame, with its symbol, source line
// and module, to an overridable callback. The base class does nothing with the frames; a derived
// class overrides OnCallstackEntry (and, if it cares, the hooks for symbol set-up, module loading
// and DbgHelp errors).
//
//   class Printer : public StackWalker {
//       void OnCallstackEntry(CallstackEntryType type, CallstackEntry &entry, DWORD commentLevel) override;
//   };
//   Printer().ShowCallstack();                      // the calling thread
//   Printer().ShowCallstack(otherThread);           // suspended while its stack is read
//   Printer().ShowCallstack(thread, &context, 2);   // from a context, e.g. an exception's
//
// One walker serves one thread at a time; walkers on different threads may run together (their
// DbgHelp calls are serialised inside).
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>

namespace KvxStackWalker {
class DbgHelpSession;
}

class StackWalker {
public:
    // What a walk looks up for each frame besides its address.
    enum RetrieveOptions : unsigned {
        RetrieveNone = 0,
        RetrieveSymbol = 0x1,      // name, undecorated names, offset from the symbol
        RetrieveLine = 0x2,        // source file and line
        RetrieveModuleInfo = 0x4,  // module name, base of image, loaded image
        RetrieveAll = RetrieveSymbol | RetrieveLine | RetrieveModuleInfo,
    };

    // Each walk makes one FirstEntry call (the innermost frame), one NextEntry call per further
    // frame, and finally one LastEntry call with an empty entry (offset 0).
    enum CallstackEntryType { FirstEntry, NextEntry, LastEntry };

    static constexpr std::size_t kMaxNameLength = 1024;

    // One frame. Texts are narrow (the system code page), always terminated, empty when unknown.
    struct CallstackEntry {
        DWORD64 offset;                       // the frame's program counter
        char name[kMaxNameLength];            // the symbol as DbgHelp names it
        char undName[kMaxNameLength];         // undecorated, name only
        char undFullName[kMaxNameLength];     // undecorated, complete
        DWORD64 offsetFromSymbol;             // from the symbol's start to the address
        DWORD lineNumber;
        char lineFileName[kMaxNameLength];
        char moduleName[kMaxNameLength];
        DWORD64 baseOfImage;
        char loadedImageName[kMaxNameLength];  // the module's file
    };

    explicit StackWalker(unsigned retrieve = RetrieveAll);
    virtual ~StackWalker();
    StackWalker(const StackWalker &) = delete;
    StackWalker &operator=(const StackWalker &) = delete;

    // Walks a thread of this process and reports its frames. Without a context, the calling
    // thread's walk starts here (the first entry is ShowCallstack itself) and another thread's
    // where it stands. Another thread is suspended while its stack is read (it must not hold the
    // process heap's lock meanwhile); the lookups and callbacks run after it has been resumed.
    // The comment level is passed through to OnCallstackEntry. False when the walk could not
    // start (the reason goes to OnDbgHelpError); no entries are reported then.
    bool ShowCallstack(HANDLE thread = GetCurrentThread(), const CONTEXT *context = nullptr,
                       DWORD commentLevel = 0);

protected:
    // One call per frame, in order from the innermost, then the last-entry call.
    virtual void OnCallstackEntry(CallstackEntryType type, CallstackEntry &entry, DWORD commentLevel);
    // Once per walker, when DbgHelp has been set up for it.
    virtual void OnSymbolsInitialised(const char *searchPath, DWORD symbolOptions);
    // Once per module DbgHelp is told of (moduleName is its file name); error is 0 on success.
    virtual void OnModuleLoaded(const char *imagePath, const char *moduleName, DWORD64 base, DWORD size,
                                DWORD error);
    // A DbgHelp (or thread) call that failed, with the address it was about, if any.
    virtual void OnDbgHelpError(const char *function, DWORD error, DWORD64 address);

private:
    // Tells DbgHelp of the process's modules, the first time with its set-up.
    bool Prepare();

    unsigned m_retrieve;
    std::unique_ptr<KvxStackWalker::DbgHelpSession> m_session;
};
