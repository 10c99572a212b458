#include "C_Exception.h"

#include "LogBits.h"
#include "TraceVarArgs.h"

namespace Korvex::Util {

namespace {
const wchar_t kSource[] = L"src\\Util\\C_Exception.cpp";
}

void SETranslatorFn(unsigned int code, EXCEPTION_POINTERS *pointers) { throw C_Exception(code, pointers); }

void RethrowOriginalCException(C_Exception &exception)
{
    TraceVarArgs(true, true, 0, LogBits::Error, kSource, L"Korvex::Util::RethrowOriginalCException", __LINE__, false)(
        L"Caught C exception %08X using C++ handler. Exception pointers:%p", exception.GetCode(),
        static_cast<void *>(exception.GetPointers()));
    // A copy, not "throw;": the exception being handled lives in the catching module's runtime,
    // which this module cannot see on every arch. C_Exception is a plain value, so nothing is lost.
    throw exception;
}

}  // namespace Korvex::Util
