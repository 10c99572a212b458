// Makes structured exceptions (access violations, divide by zero, ...) catchable as C_Exception.
//
// g++ has no __try/__except and the runtime's translator hook is never called for its frames, so
// the translation works with recovery points instead: GuardedCall(fn) arms one on the calling
// thread and runs fn; a process-wide vectored handler, seeing a first-chance hardware exception
// of a translated code on a thread with an armed point, copies the exception record and context
// and jumps back to the point; GuardedCall then throws C_Exception(code, pointers) from an
// ordinary C++ frame, where every catch site above it sees it.
//
// The jump skips the frames between the fault and GuardedCall: their destructors do not run and
// their catch blocks do not see the exception. Put GuardedCall at boundaries (entry points,
// thread procedures, calls into code that may fault) whose callee owns nothing that must be
// released on the way out. C++ exceptions are never translated; outside a GuardedCall
// structured exceptions take their ordinary course.
#pragma once

#include <windows.h>

#include <setjmp.h>

#include <utility>

#include "Errors/C_Exception.h"
#include "KvxExports.h"

#if defined(_WIN64)
// No unwind on the way back: the handler's jump only restores the registers saved here.
#define KVX_SE_SETJMP(buffer) _setjmp((buffer), nullptr)
#else
// Saves the SEH registration, so that the jump also unwinds the system's frame handlers.
#define KVX_SE_SETJMP(buffer) _setjmp3((buffer), nullptr)
#endif

namespace Korvex::Util {

// One armed recovery point of a thread; points nest with the calls.
class KVXTOOLS_API SERecoveryPoint {
public:
    SERecoveryPoint();   // arms it on the calling thread
    ~SERecoveryPoint();  // disarms it
    SERecoveryPoint(const SERecoveryPoint &) = delete;
    SERecoveryPoint &operator=(const SERecoveryPoint &) = delete;

    jmp_buf &Buffer() { return m_buffer; }
    // After the jump back: disarms the point and throws the C_Exception.
    [[noreturn]] void ThrowTranslated();

    // Whether the code is one that is translated (hardware and system faults only).
    static bool IsTranslatedCode(DWORD code);
    // Installs the vectored handler (done when the library loads; later calls do nothing).
    static void Install();

private:
    static LONG CALLBACK OnVectoredException(EXCEPTION_POINTERS *info);

    jmp_buf m_buffer;
    SERecoveryPoint *m_pOuter = nullptr;
    bool m_bArmed = false;
    // Filled by the handler, on this frame, before the jump back.
    EXCEPTION_RECORD m_record;
    CONTEXT m_context;
};

// Runs fn with a recovery point armed; a translated structured exception inside fn arrives at
// the caller as C_Exception. Returns what fn returns; C++ exceptions pass through unchanged.
template <class Fn>
decltype(auto) GuardedCall(Fn &&fn)
{
    SERecoveryPoint point;
    if (KVX_SE_SETJMP(point.Buffer()) != 0) {
        point.ThrowTranslated();
    }
    return std::forward<Fn>(fn)();
}

}  // namespace Korvex::Util
