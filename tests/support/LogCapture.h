// Collects the lines the product logs while the object lives.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Logging/TraceVarArgs.h"

namespace Korvex::Test {

class LogCapture {
public:
    LogCapture()
    {
        m_previous = Util::LogSink::Set([this](const Util::LogLine &line) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.push_back(line);
        });
    }
    ~LogCapture() { Util::LogSink::Set(std::move(m_previous)); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<Util::LogLine> Lines() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    // Lines of the level whose text holds the fragment.
    size_t Count(DWORD level, const std::wstring &fragment = L"") const
    {
        std::vector<Util::LogLine> lines = Lines();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const Util::LogLine &line) {
            return line.level == level && line.text.find(fragment) != std::wstring::npos;
        }));
    }
    size_t Warnings() const { return Count(Util::LogBits::Warning); }
    size_t Errors() const { return Count(Util::LogBits::Error); }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<Util::LogLine> m_lines;
    Util::LogSinkFn m_previous;
};

}  // namespace Korvex::Test
