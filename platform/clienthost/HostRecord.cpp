#include "HostRecord.h"

#include <map>
#include <mutex>
#include <vector>

namespace KvxClient {

namespace {

struct State {
    std::mutex lock;
    std::vector<std::wstring> lines;
    std::map<std::wstring, HostRecord::Fault> faults;  // "kind.member", folded
};

State &Shared()
{
    static State state;
    return state;
}

std::wstring Key(const std::wstring &kind, const std::wstring &member)
{
    std::wstring key = kind + L"." + member;
    CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
    return key;
}

}  // namespace

void HostRecord::Add(const std::wstring &line)
{
    std::lock_guard guard(Shared().lock);
    Shared().lines.push_back(line);
}

std::wstring HostRecord::Text()
{
    std::lock_guard guard(Shared().lock);
    std::wstring text;
    for (const std::wstring &line : Shared().lines) {
        text += line + L"\n";
    }
    return text;
}

void HostRecord::Clear()
{
    std::lock_guard guard(Shared().lock);
    Shared().lines.clear();
}

void HostRecord::SetFault(const std::wstring &kind, const std::wstring &member, Fault fault)
{
    std::lock_guard guard(Shared().lock);
    Shared().faults[Key(kind, member)] = fault;
}

void HostRecord::ClearFaults()
{
    std::lock_guard guard(Shared().lock);
    Shared().faults.clear();
}

bool HostRecord::AnyFault()
{
    std::lock_guard guard(Shared().lock);
    return !Shared().faults.empty();
}

std::optional<HostRecord::Fault> HostRecord::FaultFor(const wchar_t *kind, const wchar_t *member)
{
    std::lock_guard guard(Shared().lock);
    auto found = Shared().faults.find(Key(kind, member));
    if (found == Shared().faults.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace KvxClient
