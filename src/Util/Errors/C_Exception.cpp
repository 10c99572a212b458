#include "Errors/C_Exception.h"

#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"

namespace Korvex::Util {

namespace {
// The source text of this file's log lines; it stays when the file moves.
const wchar_t kSource[] = L"src\\Util\\C_Exception.cpp";

void LogCaught(const C_Exception &exception, const wchar_t *function, int line)
{
    TraceVarArgs(true, true, 0, LogBits::Error, kSource, function, line, false)(
        L"Caught C exception %08X using C++ handler. Exception pointers:%p", exception.GetCode(),
        static_cast<void *>(exception.GetPointers()));
}

}  // namespace

void SETranslatorFn(unsigned int code, EXCEPTION_POINTERS *pointers) { throw C_Exception(code, pointers); }

void RethrowOriginalCException(C_Exception &exception)
{
    LogCaught(exception, L"Korvex::Util::RethrowOriginalCException", __LINE__);
    // A copy, not "throw;": the exception being handled lives in the catching module's runtime,
    // which this module cannot see on every arch. C_Exception is a plain value, so nothing is lost.
    throw exception;
}

void RaiseOriginalException(const C_Exception &exception)
{
    LogCaught(exception, L"Korvex::Util::RaiseOriginalException", __LINE__);
    // The record is copied first: the pointers belong to the thread's last translated fault,
    // which the raise replaces.
    ULONG_PTR arguments[EXCEPTION_MAXIMUM_PARAMETERS] = {};
    DWORD count = 0;
    const EXCEPTION_POINTERS *pointers = exception.GetPointers();
    if (pointers && pointers->ExceptionRecord) {
        count = pointers->ExceptionRecord->NumberParameters;
        if (count > EXCEPTION_MAXIMUM_PARAMETERS) {
            count = EXCEPTION_MAXIMUM_PARAMETERS;
        }
        for (DWORD i = 0; i < count; ++i) {
            arguments[i] = pointers->ExceptionRecord->ExceptionInformation[i];
        }
    }
    RaiseException(exception.GetCode(), EXCEPTION_NONCONTINUABLE, count, count ? arguments : nullptr);
}

}  // namespace Korvex::Util
