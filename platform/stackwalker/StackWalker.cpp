#include "StackWalker.h"

#include <vector>

#include "DbgHelpSession.h"

using KvxStackWalker::DbgHelpError;
using KvxStackWalker::DbgHelpSession;
using KvxStackWalker::ModuleLoad;
using KvxStackWalker::RawFrame;

namespace {

// The calling function's own registers, at the point of the call. Wine's 32-bit
// RtlCaptureContext reads the caller's frame through EBP, which code built without frame
// pointers does not keep: on x86 the registers are taken here instead. Returns whether the
// program counter is a return address.
__attribute__((always_inline)) inline bool CaptureHere(CONTEXT &context)
{
    context = CONTEXT{};
#if defined(__i386__)
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    DWORD eip = 0;
    DWORD esp = 0;
    DWORD ebp = 0;
    asm volatile("call 1f\n"
                 "1: popl %0\n\t"
                 "movl %%esp, %1\n\t"
                 "movl %%ebp, %2"
                 : "=r"(eip), "=r"(esp), "=r"(ebp));
    context.Eip = eip;
    context.Esp = esp;
    context.Ebp = ebp;
    return false;
#else
    RtlCaptureContext(&context);
    return true;
#endif
}

}  // namespace

StackWalker::StackWalker(unsigned retrieve)
    : m_retrieve(retrieve), m_session(std::make_unique<DbgHelpSession>())
{
}

StackWalker::~StackWalker() = default;

bool StackWalker::Prepare()
{
    if (!m_session->IsInitialised()) {
        std::string searchPath;
        DWORD options = 0;
        DbgHelpError error{};
        if (!m_session->Initialise(searchPath, options, error)) {
            OnDbgHelpError(error.function, error.error, error.address);
            return false;
        }
        OnSymbolsInitialised(searchPath.c_str(), options);
    }
    for (const ModuleLoad &load : m_session->LoadNewModules()) {
        OnModuleLoaded(load.imagePath.c_str(), load.moduleName.c_str(), load.base, load.size, load.error);
    }
    return true;
}

bool StackWalker::ShowCallstack(HANDLE thread, const CONTEXT *context, DWORD commentLevel)
{
    if (!Prepare()) {
        return false;
    }
    std::vector<RawFrame> frames;
    if (GetThreadId(thread) == GetCurrentThreadId()) {
        if (context != nullptr) {
            m_session->WalkCurrent(*context, false, frames);
        } else {
            // Captured here, in a frame that stays live for the whole walk.
            CONTEXT here;
            bool returnAddress = CaptureHere(here);
            m_session->WalkCurrent(here, returnAddress, frames);
        }
    } else {
        DbgHelpError error{};
        if (!m_session->WalkOther(thread, context, frames, error)) {
            OnDbgHelpError(error.function, error.error, error.address);
            return false;
        }
    }

    // One entry reused for every frame: it is large.
    auto entry = std::make_unique<CallstackEntry>();
    std::vector<DbgHelpError> errors;
    for (size_t i = 0; i < frames.size(); ++i) {
        *entry = CallstackEntry{};
        errors.clear();
        m_session->Resolve(frames[i], m_retrieve, *entry, errors);
        for (const DbgHelpError &error : errors) {
            OnDbgHelpError(error.function, error.error, error.address);
        }
        OnCallstackEntry(i == 0 ? FirstEntry : NextEntry, *entry, commentLevel);
    }
    *entry = CallstackEntry{};
    OnCallstackEntry(LastEntry, *entry, commentLevel);
    return true;
}

void StackWalker::OnCallstackEntry(CallstackEntryType, CallstackEntry &, DWORD) {}

void StackWalker::OnSymbolsInitialised(const char *, DWORD) {}

void StackWalker::OnModuleLoaded(const char *, const char *, DWORD64, DWORD, DWORD) {}

void StackWalker::OnDbgHelpError(const char *, DWORD, DWORD64) {}
