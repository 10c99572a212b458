#include "Errors/SETranslator.h"

#include <algorithm>
#include <iterator>

namespace Korvex::Util {

namespace {

// The codes of hardware and system faults. Everything else (C++ throws of any compiler,
// breakpoints, guard pages, debugger notifications, RaiseException of applications) takes its
// ordinary course. A stack overflow is left alone: the handler would run on the little stack
// that is left.
const DWORD kTranslatedCodes[] = {
    EXCEPTION_ACCESS_VIOLATION,       EXCEPTION_ARRAY_BOUNDS_EXCEEDED, EXCEPTION_DATATYPE_MISALIGNMENT,
    EXCEPTION_FLT_DENORMAL_OPERAND,   EXCEPTION_FLT_DIVIDE_BY_ZERO,    EXCEPTION_FLT_INEXACT_RESULT,
    EXCEPTION_FLT_INVALID_OPERATION,  EXCEPTION_FLT_OVERFLOW,          EXCEPTION_FLT_STACK_CHECK,
    EXCEPTION_FLT_UNDERFLOW,          EXCEPTION_ILLEGAL_INSTRUCTION,   EXCEPTION_IN_PAGE_ERROR,
    EXCEPTION_INT_DIVIDE_BY_ZERO,     EXCEPTION_INT_OVERFLOW,          EXCEPTION_PRIV_INSTRUCTION,
    EXCEPTION_INVALID_DISPOSITION,    EXCEPTION_NONCONTINUABLE_EXCEPTION,
};

DWORD g_dwPointSlot = TLS_OUT_OF_INDEXES;
PVOID g_pHandler = nullptr;
INIT_ONCE g_installed = INIT_ONCE_STATIC_INIT;

// What the catch sites see through C_Exception's pointers: the thread's last translated fault.
struct LastFault {
    EXCEPTION_RECORD record;
    CONTEXT context;
    EXCEPTION_POINTERS pointers;
};
thread_local LastFault t_lastFault;

// Installs the handler when the library loads and removes it when it unloads, so that no
// handler is left pointing into an unloaded module.
struct HandlerInstallation {
    HandlerInstallation() { SERecoveryPoint::Install(); }
    ~HandlerInstallation()
    {
        if (g_pHandler) {
            RemoveVectoredExceptionHandler(g_pHandler);
            g_pHandler = nullptr;
        }
    }
} g_handlerInstallation;

BOOL CALLBACK InstallOnce(PINIT_ONCE, PVOID handler, PVOID *)
{
    g_dwPointSlot = TlsAlloc();
    if (g_dwPointSlot != TLS_OUT_OF_INDEXES) {
        g_pHandler = AddVectoredExceptionHandler(1, reinterpret_cast<PVECTORED_EXCEPTION_HANDLER>(handler));
    }
    return TRUE;
}

SERecoveryPoint *CurrentPoint()
{
    if (g_dwPointSlot == TLS_OUT_OF_INDEXES) {
        return nullptr;
    }
    DWORD lastError = GetLastError();
    auto *point = static_cast<SERecoveryPoint *>(TlsGetValue(g_dwPointSlot));
    SetLastError(lastError);
    return point;
}

}  // namespace

void SERecoveryPoint::Install()
{
    InitOnceExecuteOnce(&g_installed, InstallOnce, reinterpret_cast<PVOID>(&SERecoveryPoint::OnVectoredException),
                        nullptr);
}

bool SERecoveryPoint::IsTranslatedCode(DWORD code)
{
    return std::find(std::begin(kTranslatedCodes), std::end(kTranslatedCodes), code) != std::end(kTranslatedCodes);
}

SERecoveryPoint::SERecoveryPoint()
{
    Install();
    if (g_dwPointSlot != TLS_OUT_OF_INDEXES) {
        m_pOuter = CurrentPoint();
        TlsSetValue(g_dwPointSlot, this);
        m_bArmed = true;
    }
}

SERecoveryPoint::~SERecoveryPoint()
{
    if (m_bArmed) {
        TlsSetValue(g_dwPointSlot, m_pOuter);
        m_bArmed = false;
    }
}

void SERecoveryPoint::ThrowTranslated()
{
    if (m_bArmed) {
        TlsSetValue(g_dwPointSlot, m_pOuter);
        m_bArmed = false;
    }
    LastFault &fault = t_lastFault;
    fault.record = m_record;
    fault.record.ExceptionRecord = nullptr;
    fault.context = m_context;
    fault.pointers.ExceptionRecord = &fault.record;
    fault.pointers.ContextRecord = &fault.context;
    SETranslatorFn(fault.record.ExceptionCode, &fault.pointers);
}

LONG CALLBACK SERecoveryPoint::OnVectoredException(EXCEPTION_POINTERS *info)
{
    if (!info || !info->ExceptionRecord || !IsTranslatedCode(info->ExceptionRecord->ExceptionCode)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    SERecoveryPoint *point = CurrentPoint();
    if (!point || !point->m_bArmed) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    point->m_record = *info->ExceptionRecord;
    if (info->ContextRecord) {
        point->m_context = *info->ContextRecord;
    }
    longjmp(point->m_buffer, 1);
}

}  // namespace Korvex::Util
