// A Win32 error code as an exception; what() is the message given (empty from
// ThrowIfWin32Error), ": " and the system's text for the code (with its own line end).
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

#include "KvxExports.h"

namespace Korvex::Util {

class KVXTOOLS_API Win32Error : public std::runtime_error {
public:
    explicit Win32Error(DWORD code, const std::string &message = std::string());
    Win32Error(const Win32Error &other) = default;
    Win32Error &operator=(const Win32Error &other) = default;

    // Built on the first call and kept; never throws (falls back to the message given).
    const char *what() const noexcept override;
    DWORD GetCode() const { return m_dwCode; }

private:
    DWORD m_dwCode;
    mutable std::string m_what;
};

// Does nothing for 0; otherwise throws a Win32Error with the code.
KVXTOOLS_API void ThrowIfWin32Error(DWORD code);

}  // namespace Korvex::Util
