// The client's command line, read and checked whole before any command runs: the commands
// joined by "+", each with its positional arguments and --options, against the table of what
// every command takes.
//   Invocation run = ParseCommandLine({L"--profile", L"P", L"logon", L"+", L"items", L"Inbox"});
//   run.commands[1].name == L"items"; run.commands[1].At(0) == L"Inbox"
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace KvxClient {

extern const wchar_t kUsage[];

class UsageError {
public:
    explicit UsageError(std::wstring text) : m_text(std::move(text)) {}
    const std::wstring &Text() const { return m_text; }

private:
    std::wstring m_text;
};

// One command of the chain, checked: its name ("profile create" for the two-word ones), its
// positional arguments and its options (a flag holds "1").
class Command {
public:
    std::wstring name;
    std::vector<std::wstring> positional;
    std::map<std::wstring, std::wstring> options;

    const std::wstring &At(size_t n) const { return positional.at(n); }
    std::wstring Option(const std::wstring &option) const;
    bool Has(const std::wstring &option) const { return options.count(option) != 0; }
    // A number option already checked to be one; fallback when it is absent.
    ULONG Number(const std::wstring &option, ULONG fallback) const;
};

struct Invocation {
    bool help = false;
    std::wstring profile;  // empty: the default profile
    std::vector<Command> commands;
};

// UsageError naming the command and what is wrong with it, before anything has run.
Invocation ParseCommandLine(const std::vector<std::wstring> &words);

// A --server value: HOST or HOST:PORT, a host name or an IPv4 address and a port from 1 to 65535,
// without a scheme or a path. UsageError in words for anything else.
void CheckServer(const std::wstring &server);

}  // namespace KvxClient
