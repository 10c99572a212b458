/*
 * Claims a folder by creating it under a name built from process id, tick count and counter.
 */
#include "TempDir.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace Korvex::Test {

TempDir::TempDir()
{
    static std::atomic<unsigned> s_counter{0};
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        std::wstring name = L"kvx-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(++s_counter);
        m_path = base / name;
        // False means the name exists, so the next counter value is tried.
        if (std::filesystem::create_directory(m_path)) {
            break;
        }
    }
}

TempDir::~TempDir()
{
    // Keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace Korvex::Test
