#include "ContabLog.h"

#include <windows.h>

#include <deque>
#include <mutex>

namespace KvxContab {

namespace {

constexpr size_t kKept = 64;

std::mutex &Lock()
{
    static std::mutex lock;
    return lock;
}

std::deque<std::wstring> &Lines()
{
    static std::deque<std::wstring> lines;
    return lines;
}

}  // namespace

void ContabLog::Write(const std::wstring &line)
{
    ::OutputDebugStringW((L"contab32: " + line + L"\n").c_str());
    std::lock_guard guard(Lock());
    Lines().push_back(line);
    if (Lines().size() > kKept) {
        Lines().pop_front();
    }
}

std::vector<std::wstring> ContabLog::Recent()
{
    std::lock_guard guard(Lock());
    return std::vector<std::wstring>(Lines().begin(), Lines().end());
}

void ContabLog::Clear()
{
    std::lock_guard guard(Lock());
    Lines().clear();
}

}  // namespace KvxContab
