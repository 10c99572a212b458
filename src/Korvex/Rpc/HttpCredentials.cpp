#include "Rpc/HttpCredentials.h"

#include <windows.h>

#include <map>

#include "Threading/AutoCriticalSection.h"

namespace Korvex::Rpc {

namespace {

struct Entry {
    std::wstring user;
    std::wstring password;
};

void Wipe(std::wstring &text)
{
    if (!text.empty()) {
        SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
    }
    text.clear();
}

Util::CriticalSection g_csStore;

std::map<std::wstring, Entry> &Store()
{
    static std::map<std::wstring, Entry> store;
    return store;
}

// Host names are compared without regard to case.
std::wstring Key(const std::wstring &target)
{
    std::wstring key = target;
    for (wchar_t &c : key) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return key;
}

}  // namespace

Util::CriticalSection HttpCredentials::s_csHttpAuth;

void HttpCredentials::Set(const std::wstring &target, const std::wstring &user, const std::wstring &password)
{
    if (target.empty()) {
        return;
    }
    Util::AutoCriticalSection lock(g_csStore);
    Entry &entry = Store()[Key(target)];
    Wipe(entry.user);
    Wipe(entry.password);
    entry.user = user;
    entry.password = password;
}

bool HttpCredentials::Get(const std::wstring &target, std::wstring &user, std::wstring &password)
{
    Wipe(user);
    Wipe(password);
    if (target.empty()) {
        return false;
    }
    Util::AutoCriticalSection lock(g_csStore);
    auto found = Store().find(Key(target));
    if (found == Store().end() || (found->second.user.empty() && found->second.password.empty())) {
        return false;
    }
    user = found->second.user;
    password = found->second.password;
    return true;
}

bool HttpCredentials::Has(const std::wstring &target)
{
    Util::AutoCriticalSection lock(g_csStore);
    auto found = Store().find(Key(target));
    return found != Store().end() && !found->second.user.empty() && !found->second.password.empty();
}

void HttpCredentials::ForgetAll()
{
    Util::AutoCriticalSection lock(g_csStore);
    for (auto &[target, entry] : Store()) {
        Wipe(entry.user);
        Wipe(entry.password);
    }
    Store().clear();
}

}  // namespace Korvex::Rpc
