// The client's command line: the whole "+" chain is read and checked before anything runs, and
// what is wrong is said in words that name the command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"

namespace {

using KvxClient::Invocation;
using KvxClient::ParseCommandLine;
using KvxClient::UsageError;

std::wstring Refusal(const std::vector<std::wstring> &words)
{
    try {
        ParseCommandLine(words);
    } catch (const UsageError &error) {
        return error.Text();
    }
    return L"(accepted)";
}

TEST(ClientCommandLine, ReadsTheWholeChain)
{
    const Invocation run = ParseCommandLine({L"--profile", L"P", L"logon", L"+", L"items", L"Inbox/Projects", L"--limit",
                                             L"5", L"+", L"profile", L"create", L"N", L"--server", L"mail.example.com:8443",
                                             L"--user", L"u", L"--secure", L"+", L"wait-sync"});
    EXPECT_EQ(L"P", run.profile);
    ASSERT_EQ(4u, run.commands.size());
    EXPECT_EQ(L"logon", run.commands[0].name);
    EXPECT_EQ(L"items", run.commands[1].name);
    EXPECT_EQ(L"Inbox/Projects", run.commands[1].At(0));
    EXPECT_EQ(5u, run.commands[1].Number(L"limit", 0));
    EXPECT_EQ(L"profile create", run.commands[2].name);
    EXPECT_EQ(L"N", run.commands[2].At(0));
    EXPECT_EQ(L"mail.example.com:8443", run.commands[2].Option(L"server"));
    EXPECT_TRUE(run.commands[2].Has(L"secure"));
    EXPECT_FALSE(run.commands[2].Has(L"default"));
    EXPECT_EQ(300u, run.commands[3].Number(L"timeout", 300));
    EXPECT_TRUE(ParseCommandLine({L"--help"}).help);
}

// A fault anywhere in the chain refuses the whole run, named by its command.
TEST(ClientCommandLine, RefusesAFaultAnywhereInTheChain)
{
    const struct {
        std::vector<std::wstring> words;
        const wchar_t *says;
    } cases[] = {
        {{L"logon", L"+", L"items"}, L"items: FOLDER missing"},
        {{L"logon", L"+", L"show", L"1", L"2"}, L"show: unexpected argument 2"},
        {{L"folders", L"+", L"frobnicate"}, L"unknown command frobnicate"},
        {{L"logon", L"+", L"wait-sync", L"--timeout", L"soon"}, L"wait-sync: --timeout takes a number, not \"soon\""},
        {{L"logon", L"+", L"items", L"Inbox", L"--limit"}, L"items: --limit needs a value"},
        {{L"logon", L"+", L"items", L"Inbox", L"--all"}, L"items: unknown option --all"},
        {{L"logon", L"+", L"new-contact"}, L"new-contact needs --name"},
        {{L"logon", L"+", L"edit-appointment", L"AB"}, L"edit-appointment needs --subject or --location"},
        {{L"logon", L"+", L"+", L"folders"}, L"an empty command between \"+\""},
        {{L"profile"}, L"profile: create or delete missing"},
        {{L"profile", L"rename", L"X"}, L"profile: create or delete, not rename"},
        {{L"profile", L"create", L"X", L"--user", L"u"}, L"profile create needs --server"},
        {{L"logon", L"+", L"profile", L"create", L"X", L"--server", L"h", L"--user", L"u", L"--password", L"p"},
         L"never from the command line"},
        {{L"--verbose", L"logon"}, L"unknown option --verbose"},
        {{}, L"no command given"},
    };
    for (const auto &c : cases) {
        const std::wstring said = Refusal(c.words);
        EXPECT_NE(std::wstring::npos, said.find(c.says)) << said;
    }
}

TEST(ClientCommandLine, ABadServerIsSaidInItsOwnWords)
{
    for (const wchar_t *server : {L"https://mail.example.com", L"mail.example.com:0", L"mail.example.com:70000",
                                  L"mail.example.com:imap", L"mail.example.com/soap", L":8080", L"m\u00e4il.example"}) {
        const std::wstring said = Refusal({L"profile", L"create", L"X", L"--server", server, L"--user", L"u"});
        EXPECT_NE(std::wstring::npos, said.find(L"--server takes HOST or HOST:PORT")) << server << L": " << said;
        EXPECT_NE(std::wstring::npos, said.find(server)) << said;
    }
    EXPECT_NE(std::wstring::npos,
              Refusal({L"profile", L"create", L"X", L"--server", L"http://h:80", L"--user", L"u"}).find(L"the scheme"));
    for (const wchar_t *server : {L"mail.example.com", L"127.0.0.1:8080", L"localhost:65535", L"a-b.c"}) {
        EXPECT_EQ(L"(accepted)", Refusal({L"profile", L"create", L"X", L"--server", server, L"--user", L"u"})) << server;
    }
}

}  // namespace
