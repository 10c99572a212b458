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
#include <memory>
#include <string>
#include <vector>

#include "ClientError.h"
#include "ClientSession.h"
#include "CommandLine.h"
#include "ItemView.h"
#include "LocalEdits.h"
#include "Logging/KVXLogging.h"
#include "Output.h"
#include "Profiles.h"
#include "StoreBrowser.h"
#include "SyncWait.h"

namespace KvxClient {

namespace {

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

void Run(std::unique_ptr<ClientSession> &client, const std::wstring &profile, const Command &command)
{
    auto session = [&]() -> ClientSession & {
        if (!client) {
            client = std::make_unique<ClientSession>(profile);
        }
        return *client;
    };
    const std::wstring &name = command.name;
    if (name == L"profile create") {
        AccountArgs account{command.Option(L"server"), command.Option(L"user"), command.Option(L"password-file"),
                            command.Has(L"secure"), command.Has(L"default")};
        session();  // MAPI initialised on the client's thread
        CreateProfile(command.At(0), account);
    } else if (name == L"profile delete") {
        session();
        DeleteProfile(command.At(0));
    } else if (name == L"logon") {
        PrintLogon(session());
    } else if (name == L"online" || name == L"offline") {
        session().SetOnline(name == L"online");
        Print(name);
    } else if (name == L"folders") {
        PrintFolders(session().Store());
    } else if (name == L"items") {
        PrintItems(session().Store(), command.At(0), command.Number(L"limit", 0));
    } else if (name == L"show") {
        PrintItem(session().Store(), command.At(0));
    } else if (name == L"mark-read") {
        MarkRead(session().Store(), command.At(0));
    } else if (name == L"move") {
        MoveItem(session().Store(), command.At(0), command.At(1));
    } else if (name == L"delete") {
        DeleteItem(session().Store(), command.At(0));
    } else if (name == L"new-mail-draft") {
        NewMailDraft(session().Store(),
                     {command.Option(L"to"), command.Option(L"subject"), command.Option(L"body")});
    } else if (name == L"new-contact") {
        NewContact(session().Store(), {command.Option(L"name"), command.Option(L"email"), command.Option(L"company"),
                                       command.Option(L"phone")});
    } else if (name == L"edit-appointment") {
        EditAppointment(session().Store(), command.At(0), {command.Option(L"subject"), command.Option(L"location")});
    } else if (name == L"wait-sync") {
        WaitSync(session(), command.Number(L"timeout", 300));
    }
}

int Main(int argc, wchar_t **argv)
{
    Invocation run;
    try {
        run = ParseCommandLine(std::vector<std::wstring>(argv + 1, argv + argc));
    } catch (const UsageError &error) {
        PrintError(L"kvxclient: " + error.Text() + L"\n" + kUsage);
        return 2;
    }
    if (run.help) {
        Print(kUsage);
        return 0;
    }
    std::unique_ptr<ClientSession> client;
    for (const Command &command : run.commands) {
        try {
            Run(client, run.profile, command);
        } catch (const ClientError &error) {
            PrintError(L"kvxclient: " + command.name + L": " + error.Text());
            // The store provider and the service configuration log to the logger's folder.
            const std::wstring logs = g_logger.GetLogsDir();
            if (!logs.empty()) {
                PrintError(L"kvxclient: the logs are in " + logs);
            }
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
