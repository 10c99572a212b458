// kvxclient: a small MAPI client over the MAPI stand-in and the store provider, for looking at a
// synced store and changing it as a user would.
//   kvxclient [--profile NAME] COMMAND [ARGS] [+ COMMAND [ARGS]]...
// Commands of one run share one logon; every run starts offline.
#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ClientError.h"
#include "ClientSession.h"
#include "ItemView.h"
#include "LocalEdits.h"
#include "Output.h"
#include "Profiles.h"
#include "StoreBrowser.h"
#include "SyncWait.h"

namespace KvxClient {

namespace {

constexpr wchar_t kUsage[] =
    L"usage: kvxclient [--profile NAME] COMMAND [ARGS] [+ COMMAND [ARGS]]...\n"
    L"  profile create NAME --server HOST[:PORT] --user U [--password-file F] [--secure]\n"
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

class UsageError {
public:
    explicit UsageError(std::wstring text) : m_text(std::move(text)) {}
    const std::wstring &Text() const { return m_text; }

private:
    std::wstring m_text;
};

// One command's words: its positional arguments and its --options.
class Args {
public:
    Args(std::wstring command, const std::vector<std::wstring> &words, const std::vector<std::wstring> &flags)
        : m_command(std::move(command))
    {
        for (size_t i = 0; i < words.size(); ++i) {
            const std::wstring &word = words[i];
            if (word == L"--password" || word.rfind(L"--password=", 0) == 0) {
                throw UsageError(L"passwords are read from --password-file or the terminal, never from the "
                                 L"command line");
            }
            if (word.rfind(L"--", 0) != 0) {
                m_positional.push_back(word);
                continue;
            }
            const std::wstring name = word.substr(2);
            bool isFlag = false;
            for (const std::wstring &flag : flags) {
                isFlag = isFlag || flag == name;
            }
            if (isFlag) {
                m_options[name] = L"1";
            } else if (i + 1 < words.size()) {
                m_options[name] = words[++i];
            } else {
                throw UsageError(m_command + L": " + word + L" needs a value");
            }
        }
    }
    // The n-th positional argument; UsageError naming it when missing.
    const std::wstring &At(size_t n, const wchar_t *what) const
    {
        if (n >= m_positional.size()) {
            throw UsageError(m_command + L": " + what + L" missing");
        }
        return m_positional[n];
    }
    std::wstring Option(const std::wstring &name) const
    {
        auto found = m_options.find(name);
        return found == m_options.end() ? std::wstring() : found->second;
    }
    bool Has(const std::wstring &name) const { return m_options.count(name) != 0; }
    // Refuses options the command does not take and positional arguments beyond count.
    void Only(size_t count, const std::vector<std::wstring> &names) const
    {
        if (m_positional.size() > count) {
            throw UsageError(m_command + L": unexpected argument " + m_positional[count]);
        }
        for (const auto &option : m_options) {
            bool known = false;
            for (const std::wstring &name : names) {
                known = known || name == option.first;
            }
            if (!known) {
                throw UsageError(m_command + L": unknown option --" + option.first);
            }
        }
    }
    ULONG Number(const std::wstring &name, ULONG fallback) const
    {
        const std::wstring text = Option(name);
        if (text.empty()) {
            return fallback;
        }
        wchar_t *end = nullptr;
        const unsigned long value = wcstoul(text.c_str(), &end, 10);
        if (!end || *end || text[0] == L'-') {
            throw UsageError(m_command + L": --" + name + L" takes a number");
        }
        return static_cast<ULONG>(value);
    }

private:
    std::wstring m_command;
    std::vector<std::wstring> m_positional;
    std::map<std::wstring, std::wstring> m_options;
};

void PrintLogon(ClientSession &client)
{
    LPSPropValue name = nullptr;
    std::wstring shown;
    if (SUCCEEDED(HrGetOneProp(client.Store(), PR_DISPLAY_NAME_W, &name)) && name->Value.lpszW) {
        shown = name->Value.lpszW;
    }
    MAPIFreeBuffer(name);
    Print(L"logged on to " + client.Profile() + L": store \"" + shown + L"\"");
}

void Run(std::unique_ptr<ClientSession> &client, const std::wstring &profile, const std::wstring &command,
         const std::vector<std::wstring> &words)
{
    auto session = [&]() -> ClientSession & {
        if (!client) {
            client = std::make_unique<ClientSession>(profile);
        }
        return *client;
    };
    if (command == L"profile") {
        Args args(command, words, {L"secure"});
        const std::wstring &action = args.At(0, L"create or delete");
        if (action == L"create") {
            args.Only(2, {L"server", L"user", L"password-file", L"secure"});
            AccountArgs account{args.Option(L"server"), args.Option(L"user"), args.Option(L"password-file"),
                                args.Has(L"secure")};
            session();  // MAPI initialised on the client's thread
            CreateProfile(args.At(1, L"NAME"), account);
        } else if (action == L"delete") {
            args.Only(2, {});
            session();
            DeleteProfile(args.At(1, L"NAME"));
        } else {
            throw UsageError(L"profile: create or delete, not " + action);
        }
        return;
    }
    Args args(command, words, {});
    if (command == L"logon") {
        args.Only(0, {});
        PrintLogon(session());
    } else if (command == L"online" || command == L"offline") {
        args.Only(0, {});
        session().SetOnline(command == L"online");
        Print(command == L"online" ? L"online" : L"offline");
    } else if (command == L"folders") {
        args.Only(0, {});
        PrintFolders(session().Store());
    } else if (command == L"items") {
        args.Only(1, {L"limit"});
        PrintItems(session().Store(), args.At(0, L"FOLDER"), args.Number(L"limit", 0));
    } else if (command == L"show") {
        args.Only(1, {});
        PrintItem(session().Store(), args.At(0, L"ID"));
    } else if (command == L"mark-read") {
        args.Only(1, {});
        MarkRead(session().Store(), args.At(0, L"ID"));
    } else if (command == L"move") {
        args.Only(2, {});
        MoveItem(session().Store(), args.At(0, L"ID"), args.At(1, L"FOLDER"));
    } else if (command == L"delete") {
        args.Only(1, {});
        DeleteItem(session().Store(), args.At(0, L"ID"));
    } else if (command == L"new-mail-draft") {
        args.Only(0, {L"subject", L"to", L"body"});
        NewMailDraft(session().Store(), {args.Option(L"to"), args.Option(L"subject"), args.Option(L"body")});
    } else if (command == L"new-contact") {
        args.Only(0, {L"name", L"email", L"company", L"phone"});
        NewContact(session().Store(),
                   {args.Option(L"name"), args.Option(L"email"), args.Option(L"company"), args.Option(L"phone")});
    } else if (command == L"edit-appointment") {
        args.Only(1, {L"subject", L"location"});
        EditAppointment(session().Store(), args.At(0, L"ID"), {args.Option(L"subject"), args.Option(L"location")});
    } else if (command == L"wait-sync") {
        args.Only(0, {L"timeout"});
        WaitSync(session(), args.Number(L"timeout", 300));
    } else {
        throw UsageError(L"unknown command " + command);
    }
}

int Main(int argc, wchar_t **argv)
{
    std::vector<std::wstring> words(argv + 1, argv + argc);
    std::wstring profile;
    size_t at = 0;
    while (at < words.size() && words[at].rfind(L"--", 0) == 0) {
        if (words[at] == L"--profile" && at + 1 < words.size()) {
            profile = words[at + 1];
            at += 2;
        } else if (words[at] == L"--help") {
            Print(kUsage);
            return 0;
        } else {
            PrintError(L"kvxclient: unknown option " + words[at] + L"\n" + kUsage);
            return 2;
        }
    }
    // The commands, split at "+".
    std::vector<std::vector<std::wstring>> commands(1);
    for (; at < words.size(); ++at) {
        if (words[at] == L"+") {
            commands.emplace_back();
        } else {
            commands.back().push_back(words[at]);
        }
    }
    if (commands.front().empty()) {
        PrintError(kUsage);
        return 2;
    }
    std::unique_ptr<ClientSession> client;
    for (const auto &command : commands) {
        if (command.empty()) {
            PrintError(L"kvxclient: an empty command between \"+\"");
            return 2;
        }
        try {
            Run(client, profile, command[0], std::vector<std::wstring>(command.begin() + 1, command.end()));
        } catch (const UsageError &error) {
            PrintError(L"kvxclient: " + error.Text() + L"\n" + kUsage);
            return 2;
        } catch (const ClientError &error) {
            PrintError(L"kvxclient: " + command[0] + L": " + error.Text());
            return 1;
        }
    }
    return 0;
}

}  // namespace

}  // namespace KvxClient

int wmain(int argc, wchar_t **argv)
{
    // Lines end in a bare line feed, as the shells and scripts that read them expect.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return KvxClient::Main(argc, argv);
}
