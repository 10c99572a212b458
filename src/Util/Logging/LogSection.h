// Scope guard over one of the logger's own critical sections. The logger never logs its own
// locks. While the process ends (other threads already gone, perhaps holding a section) a
// section that cannot be taken at once is passed by: its owner will never release it.
#pragma once

#include <windows.h>

#include <atomic>

namespace Korvex::Util {

class LogSection {
public:
    explicit LogSection(CRITICAL_SECTION &section) : m_section(section)
    {
        if (s_processEnding.load(std::memory_order_relaxed)) {
            m_held = TryEnterCriticalSection(&section) != 0;
            return;
        }
        EnterCriticalSection(&section);
        m_held = true;
    }
    ~LogSection()
    {
        if (m_held) {
            LeaveCriticalSection(&m_section);
        }
    }
    LogSection(const LogSection &) = delete;
    LogSection &operator=(const LogSection &) = delete;

    static void SetProcessEnding() { s_processEnding = true; }
    static bool ProcessEnding() { return s_processEnding.load(std::memory_order_relaxed); }

private:
    CRITICAL_SECTION &m_section;
    bool m_held = false;
    inline static std::atomic<bool> s_processEnding{false};
};

}  // namespace Korvex::Util
