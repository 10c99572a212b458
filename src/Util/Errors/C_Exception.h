// A structured exception (access violation, divide by zero, ...) as a C++ exception object:
// the code and the exception pointers. The pointers are valid until the next structured
// exception on the same thread. Thrown by SETranslatorFn; see SETranslator.h for how the
// exceptions reach it.
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Util {

class KVXTOOLS_API C_Exception {
public:
    C_Exception(unsigned int code, EXCEPTION_POINTERS *pointers) : m_nCode(code), m_pPointers(pointers) {}

    unsigned int GetCode() const { return m_nCode; }
    EXCEPTION_POINTERS *GetPointers() const { return m_pPointers; }

private:
    unsigned int m_nCode;
    EXCEPTION_POINTERS *m_pPointers;
};

// Throws a C_Exception holding both; never returns.
[[noreturn]] KVXTOOLS_API void SETranslatorFn(unsigned int code, EXCEPTION_POINTERS *pointers);

// Logs the exception as an error (main and summary log) and throws it on (a copy of the caught
// value). Call it from the catch block that caught it.
[[noreturn]] KVXTOOLS_API void RethrowOriginalCException(C_Exception &exception);

// Logs the exception as RethrowOriginalCException does and raises the structured exception it
// came from again (code and arguments, not continuable), for the nearest guarded boundary to
// catch. For places that must not throw a C++ exception, such as destructors; call it after the
// catch block has ended.
KVXTOOLS_API void RaiseOriginalException(const C_Exception &exception);

}  // namespace Korvex::Util
