// What goes wrong as a user of the client meets it, against the test server: a profile the server
// refuses, for each cause, in words; a logon whose sign-in fails, said once and ended; a sync that
// fails not taken for a finished one; two clients of one profile at once.
#include <chrono>
#include <thread>

#include "DemoSteps.h"

namespace Korvex::Test::Demo {

namespace {

size_t CountOf(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

std::wstring ServerOf(const TestServer &server) { return server.Host() + L":" + std::to_wstring(server.Port()); }

// Stops injecting into the server's answers when the case ends.
class Injection {
public:
    Injection(const TestServer &server, const std::string &json) : m_server(server)
    {
        EXPECT_EQ(200u, m_server.Control(L"POST", L"/inject", json).status);
    }
    ~Injection() { Clear(); }
    void Clear() { m_server.Control(L"DELETE", L"/inject"); }

private:
    const TestServer &m_server;
};

}  // namespace

struct RefusedProfile {
    const char *name;
    TestServer::Transport transport;
    const wchar_t *server;  // null: the transport's server
    bool secure;
    const char *result;
    const char *says;
};

// Each way a server refuses a new profile has its own words, and the log folder is named.
TEST_F(DemoSteps, ProfileCreationSaysWhyTheServerRefused)
{
    ASSERT_NO_FATAL_FAILURE(SeedSample());
    std::ofstream(m_dir.Path() / L"wrong.txt") << "Wrong-q7" << "\n";
    using T = TestServer::Transport;
    const RefusedProfile cases[] = {
        {"nothing listens", T::Plain, L"127.0.0.1:1", false, "MAPI_E_NETWORK_ERROR",
         "The server refused the connection"},
        {"no such host", T::Plain, L"no-such-host.invalid:80", false, "MAPI_E_NETWORK_ERROR",
         "host name could not be found"},
        {"self-signed certificate", T::SelfSigned, nullptr, true, "MAPI_E_NETWORK_ERROR",
         "certificate is not trusted"},
        {"expired certificate", T::Expired, nullptr, true, "MAPI_E_NETWORK_ERROR", "certificate has expired"},
        {"certificate of another host", T::WrongHost, nullptr, true, "MAPI_E_NETWORK_ERROR",
         "certificate is made out to another host"},
        {"secure to a plain server", T::Plain, nullptr, true, "MAPI_E_NETWORK_ERROR",
         "did not set up a secure connection"},
        {"plain to a secure server", T::Tls, nullptr, false, "MAPI_E_NETWORK_ERROR",
         "does not answer plain HTTP"},
    };
    for (const RefusedProfile &c : cases) {
        const std::wstring server = c.server ? c.server : ServerOf(TestServer(c.transport));
        std::vector<std::wstring> secure;
        if (c.secure) {
            secure.push_back(L"--secure");
        }
        const ProgramOutput run = CreateProfile(server, secure);
        EXPECT_TRUE(run.finished) << c.name;
        EXPECT_EQ(1u, run.exitCode) << c.name << "\n" << run.err;
        EXPECT_TRUE(Holds(run.err, std::string("ConfigureMsgService failed: ") + c.result)) << c.name << "\n" << run.err;
        EXPECT_TRUE(Holds(run.err, c.says)) << c.name << "\n" << run.err;
        EXPECT_TRUE(Holds(run.err, "the logs are in ")) << c.name << "\n" << run.err;
        EXPECT_FALSE(KvxMapi::Profiles::ProfileRegistry::Exists(m_profile)) << c.name;
    }
    // A refused password and an unknown user: the sign-in's own result.
    const std::wstring server = ServerOf(m_server);
    for (const std::wstring &user : {Wide(m_account), std::wstring(L"nobody@korvex.test")}) {
        const ProgramOutput run =
            Client({L"profile", L"create", m_profile, L"--server", server, L"--user", user, L"--password-file",
                    (m_dir.Path() / (user == Wide(m_account) ? L"wrong.txt" : L"password.txt")).wstring()});
        EXPECT_EQ(1u, run.exitCode) << run.err;
        EXPECT_TRUE(Holds(run.err, "ConfigureMsgService failed: MAPI_E_LOGON_FAILED")) << run.err;
        EXPECT_TRUE(Holds(run.err, "refused the account name or the password")) << run.err;
    }
    // A profile of that name is not made over: it is said so.
    ASSERT_EQ(0u, CreateProfile(server).exitCode);
    const ProgramOutput again = CreateProfile(server);
    EXPECT_EQ(1u, again.exitCode);
    EXPECT_TRUE(Holds(again.err, "exists already")) << again.err;
    // The default profile changes only when asked.
    EXPECT_NE(0, _wcsicmp(KvxMapi::Profiles::ProfileRegistry::DefaultProfile().c_str(), m_profile.c_str()));
    ASSERT_EQ(0u, Client({L"profile", L"delete", m_profile}).exitCode);
    ASSERT_EQ(0u, CreateProfile(server, {L"--default"}).exitCode);
    EXPECT_EQ(0, _wcsicmp(KvxMapi::Profiles::ProfileRegistry::DefaultProfile().c_str(), m_profile.c_str()));
    ExpectNoPasswordAnywhere("the refused profiles");
}

// An existing profile whose sign-in the server now refuses: the user is told once, the logon and
// the wait end, and the client says why.
TEST_F(DemoSteps, ALogonWhoseSignInFailsSaysWhyOnceAndEnds)
{
    ASSERT_NO_FATAL_FAILURE(SeedSample());
    ASSERT_EQ(0u, CreateProfile(ServerOf(m_server)).exitCode);
    Json::Value change;
    change["account"] = m_account;
    change["password"] = "changed-" + m_password;
    ASSERT_EQ(200u, m_server.Control(L"POST", L"/account", WriteJson(change)).status);

    const auto begin = std::chrono::steady_clock::now();
    const ProgramOutput run = Client({L"logon", L"+", L"wait-sync", L"--timeout", L"100"}, 150000);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(1u, run.exitCode) << run.out << run.err;
    EXPECT_LT(seconds.count(), 60) << "the logon and the wait end well before the wait's own limit";
    EXPECT_EQ(1u, CountOf(run.err, "kvxclient: message: ")) << run.err;
    EXPECT_EQ(1u, CountOf(run.err, "refused the account name or the password. (MAPI_E_LOGON_FAILED")) << run.err;
    EXPECT_TRUE(Holds(run.err, "kvxclient: wait-sync: the sync failed: signing in to the server failed")) << run.err;
    EXPECT_TRUE(Holds(run.err, "the logs are in ")) << run.err;
    EXPECT_FALSE(Holds(run.out + run.err, "DOM object could not be created")) << run.err;
}

// A sync whose downloads the server refuses is reported as failed, not as done; once the server
// answers again the next wait brings the whole mailbox.
TEST_F(DemoSteps, AFailedSyncIsNotTakenForAFinishedOne)
{
    ASSERT_NO_FATAL_FAILURE(SeedSample());
    ASSERT_EQ(0u, CreateProfile(ServerOf(m_server)).exitCode);
    {
        Injection unavailable(m_server, R"({"path": "/service/user/~/", "status": 503, "times": 0})");
        const ProgramOutput run =
            Client({L"logon", L"+", L"online", L"+", L"wait-sync", L"--timeout", L"120"}, kSyncTimeoutMs);
        EXPECT_EQ(1u, run.exitCode) << run.out << run.err;
        EXPECT_FALSE(Holds(run.out, "sync: done")) << run.out;
        EXPECT_TRUE(Holds(run.err, "kvxclient: wait-sync: the sync failed: ")) << run.err;
        EXPECT_TRUE(Holds(run.err, "the logs are in ")) << run.err;
    }
    const std::string synced = Step("the sync once the server answers", {L"wait-sync", L"--timeout", L"200"},
                                    kSyncTimeoutMs);
    EXPECT_TRUE(Holds(synced, "sync: done")) << synced;
    // The failed run left its notice of the items it could not fetch in the Inbox; without it the
    // store holds what the server holds.
    const std::string notice = IdOfLine(Step("the Inbox", {L"items", L"Inbox"}), "Local Failure Notice");
    EXPECT_FALSE(notice.empty());
    if (!notice.empty()) {
        Step("drop the notice", {L"delete", Wide(notice)});
    }
    ExpectFolderCounts("the sync once the server answers", Step("the folder tree", {L"folders"}));
}

// Two clients of one profile at once: neither switches the other offline, and both syncs finish.
TEST_F(DemoSteps, TwoClientsOfOneProfileBothFinishTheirSync)
{
    ASSERT_NO_FATAL_FAILURE(SeedSample());
    ASSERT_EQ(0u, CreateProfile(ServerOf(m_server)).exitCode);
    ProgramOutput first;
    std::thread other([&] {
        first = Client({L"logon", L"+", L"online", L"+", L"wait-sync", L"--timeout", L"200"}, kSyncTimeoutMs);
    });
    // The second starts while the first syncs.
    Sleep(3000);
    const ProgramOutput second =
        Client({L"logon", L"+", L"online", L"+", L"wait-sync", L"--timeout", L"200"}, kSyncTimeoutMs);
    other.join();
    for (const ProgramOutput *run : std::initializer_list<const ProgramOutput *>{&first, &second}) {
        EXPECT_EQ(0u, run->exitCode) << run->out << run->err;
        EXPECT_TRUE(Holds(run->out, "sync: done")) << run->out << run->err;
    }
    ExpectFolderCounts("two clients at once", Step("the folder tree", {L"folders"}));
}

}  // namespace Korvex::Test::Demo
