#include "Errors/Win32Error.h"

namespace Korvex::Util {

Win32Error::Win32Error(DWORD code, const std::string &message) : std::runtime_error(message), m_dwCode(code) {}

const char *Win32Error::what() const noexcept
{
    if (!m_what.empty()) {
        return m_what.c_str();
    }
    wchar_t *system = nullptr;
    DWORD chars = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, m_dwCode, LANG_USER_DEFAULT, reinterpret_cast<wchar_t *>(&system), 0,
                                 nullptr);
    if (!chars || !system) {
        return std::runtime_error::what();
    }
    try {
        int bytes = WideCharToMultiByte(CP_ACP, 0, system, static_cast<int>(chars), nullptr, 0, nullptr, nullptr);
        std::string narrow(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
        if (bytes > 0) {
            WideCharToMultiByte(CP_ACP, 0, system, static_cast<int>(chars), narrow.data(), bytes, nullptr, nullptr);
        }
        m_what = std::string(std::runtime_error::what()) + ": " + narrow;
    } catch (...) {
        m_what.clear();
    }
    LocalFree(system);
    return m_what.empty() ? std::runtime_error::what() : m_what.c_str();
}

void ThrowIfWin32Error(DWORD code)
{
    if (code != 0) {
        throw Win32Error(code);
    }
}

}  // namespace Korvex::Util
