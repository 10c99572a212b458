#include "CommandLine.h"

#include <cwchar>
#include <cwctype>

namespace KvxClient {

const wchar_t kUsage[] =
    L"usage: kvxclient [--profile NAME] COMMAND [ARGS] [+ COMMAND [ARGS]]...\n"
    L"  profile create NAME --server HOST[:PORT] --user U [--password-file F] [--secure] [--default]\n"
    L"                                    --default: NAME becomes the default profile\n"
    L"  profile delete NAME\n"
    L"  logon | online | offline\n"
    L"  folders\n"
    L"  items FOLDER [--limit N]          FOLDER: a path below the top of the store, e.g. Inbox/Projects\n"
    L"  show ID                           ID: the hex id that items prints\n"
    L"  mark-read ID | move ID FOLDER | delete ID\n"
    L"  new-mail-draft --subject S [--to ADDRESS] [--body TEXT]\n"
    L"  new-contact --name NAME [--email E] [--company C] [--phone P]\n"
    L"  edit-appointment ID [--subject S] [--location L]\n"
    L"  wait-sync [--timeout SECONDS]     (default 300)\n"
    L"The password is read from --password-file or from the terminal, never from the command line.";

namespace {

using Names = std::vector<const wchar_t *>;

// What one command takes.
struct Rule {
    const wchar_t *name;
    Names positional;  // exactly these, in this order
    Names options;     // each takes a value
    Names flags;
    Names required;    // options that must be given
    Names oneOf;       // at least one of these must be given
    Names numbers;     // options whose value is a number
};

const Rule kRules[] = {
    {L"profile create", {L"NAME"}, {L"server", L"user", L"password-file"}, {L"secure", L"default"},
     {L"server", L"user"}, {}, {}},
    {L"profile delete", {L"NAME"}, {}, {}, {}, {}, {}},
    {L"logon", {}, {}, {}, {}, {}, {}},
    {L"online", {}, {}, {}, {}, {}, {}},
    {L"offline", {}, {}, {}, {}, {}, {}},
    {L"folders", {}, {}, {}, {}, {}, {}},
    {L"items", {L"FOLDER"}, {L"limit"}, {}, {}, {}, {L"limit"}},
    {L"show", {L"ID"}, {}, {}, {}, {}, {}},
    {L"mark-read", {L"ID"}, {}, {}, {}, {}, {}},
    {L"move", {L"ID", L"FOLDER"}, {}, {}, {}, {}, {}},
    {L"delete", {L"ID"}, {}, {}, {}, {}, {}},
    {L"new-mail-draft", {}, {L"subject", L"to", L"body"}, {}, {L"subject"}, {}, {}},
    {L"new-contact", {}, {L"name", L"email", L"company", L"phone"}, {}, {L"name"}, {}, {}},
    {L"edit-appointment", {L"ID"}, {L"subject", L"location"}, {}, {}, {L"subject", L"location"}, {}},
    {L"wait-sync", {}, {L"timeout"}, {}, {}, {}, {L"timeout"}},
};

bool Contains(const Names &names, const std::wstring &name)
{
    for (const wchar_t *entry : names) {
        if (name == entry) {
            return true;
        }
    }
    return false;
}

bool IsNumber(const std::wstring &text)
{
    if (text.empty() || text.size() > 9) {
        return false;
    }
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return false;
        }
    }
    return true;
}

const Rule *FindRule(const std::wstring &name)
{
    for (const Rule &rule : kRules) {
        if (name == rule.name) {
            return &rule;
        }
    }
    return nullptr;
}

// One command's words, checked against its rule.
Command ParseCommand(const std::vector<std::wstring> &words)
{
    Command command;
    size_t at = 1;
    command.name = words[0];
    if (command.name == L"profile") {
        if (words.size() < 2 || words[1].rfind(L"--", 0) == 0) {
            throw UsageError(L"profile: create or delete missing");
        }
        if (words[1] != L"create" && words[1] != L"delete") {
            throw UsageError(L"profile: create or delete, not " + words[1]);
        }
        command.name += L" " + words[1];
        at = 2;
    }
    const Rule *rule = FindRule(command.name);
    if (!rule) {
        throw UsageError(L"unknown command " + command.name);
    }
    for (; at < words.size(); ++at) {
        const std::wstring &word = words[at];
        if (word.rfind(L"--", 0) != 0) {
            command.positional.push_back(word);
            continue;
        }
        const std::wstring option = word.substr(2);
        if (Contains(rule->flags, option)) {
            command.options[option] = L"1";
        } else if (!Contains(rule->options, option)) {
            throw UsageError(command.name + L": unknown option " + word);
        } else if (at + 1 < words.size()) {
            command.options[option] = words[++at];
        } else {
            throw UsageError(command.name + L": " + word + L" needs a value");
        }
    }
    if (command.positional.size() < rule->positional.size()) {
        throw UsageError(command.name + L": " + rule->positional[command.positional.size()] + L" missing");
    }
    if (command.positional.size() > rule->positional.size()) {
        throw UsageError(command.name + L": unexpected argument " + command.positional[rule->positional.size()]);
    }
    for (const wchar_t *option : rule->required) {
        if (!command.Has(option)) {
            throw UsageError(command.name + L" needs --" + option);
        }
    }
    if (!rule->oneOf.empty()) {
        bool any = false;
        for (const wchar_t *option : rule->oneOf) {
            any = any || command.Has(option);
        }
        if (!any) {
            std::wstring list;
            for (const wchar_t *option : rule->oneOf) {
                list += (list.empty() ? L"--" : L" or --") + std::wstring(option);
            }
            throw UsageError(command.name + L" needs " + list);
        }
    }
    for (const wchar_t *option : rule->numbers) {
        if (command.Has(option) && !IsNumber(command.Option(option))) {
            throw UsageError(command.name + L": --" + option + L" takes a number, not \"" + command.Option(option) +
                             L"\"");
        }
    }
    if (command.name == L"profile create") {
        CheckServer(command.Option(L"server"));
    }
    return command;
}

}  // namespace

std::wstring Command::Option(const std::wstring &option) const
{
    auto found = options.find(option);
    return found == options.end() ? std::wstring() : found->second;
}

ULONG Command::Number(const std::wstring &option, ULONG fallback) const
{
    return Has(option) ? static_cast<ULONG>(wcstoul(Option(option).c_str(), nullptr, 10)) : fallback;
}

void CheckServer(const std::wstring &server)
{
    const std::wstring expected = L"--server takes HOST or HOST:PORT (a host name or address, and a port from 1 to "
                                  L"65535; --secure chooses HTTPS), not \"" +
                                  server + L"\"";
    if (server.find(L"://") != std::wstring::npos) {
        throw UsageError(L"profile create: " + expected + L": leave out the scheme");
    }
    const size_t colon = server.find(L':');
    const std::wstring host = server.substr(0, colon);
    if (host.empty() || host.size() > 253) {
        throw UsageError(L"profile create: " + expected);
    }
    for (wchar_t c : host) {
        if (!(iswalnum(c) && c < 0x80) && c != L'.' && c != L'-') {
            throw UsageError(L"profile create: " + expected);
        }
    }
    if (colon != std::wstring::npos) {
        const std::wstring port = server.substr(colon + 1);
        if (!IsNumber(port) || port.size() > 5 || wcstoul(port.c_str(), nullptr, 10) == 0 ||
            wcstoul(port.c_str(), nullptr, 10) > 65535) {
            throw UsageError(L"profile create: " + expected);
        }
    }
}

Invocation ParseCommandLine(const std::vector<std::wstring> &words)
{
    for (const std::wstring &word : words) {
        if (word == L"--password" || word.rfind(L"--password=", 0) == 0) {
            throw UsageError(L"passwords are read from --password-file or the terminal, never from the command "
                             L"line");
        }
    }
    Invocation run;
    size_t at = 0;
    while (at < words.size() && words[at].rfind(L"--", 0) == 0) {
        if (words[at] == L"--help") {
            run.help = true;
            return run;
        }
        if (words[at] != L"--profile") {
            throw UsageError(L"unknown option " + words[at]);
        }
        if (at + 1 >= words.size()) {
            throw UsageError(L"--profile needs a value");
        }
        run.profile = words[at + 1];
        at += 2;
    }
    std::vector<std::vector<std::wstring>> chain(1);
    for (; at < words.size(); ++at) {
        if (words[at] == L"+") {
            chain.emplace_back();
        } else {
            chain.back().push_back(words[at]);
        }
    }
    if (chain.size() == 1 && chain.front().empty()) {
        throw UsageError(L"no command given");
    }
    for (const auto &command : chain) {
        if (command.empty()) {
            throw UsageError(L"an empty command between \"+\"");
        }
        run.commands.push_back(ParseCommand(command));
    }
    return run;
}

}  // namespace KvxClient
