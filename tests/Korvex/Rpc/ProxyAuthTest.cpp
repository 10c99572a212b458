// Proxies and HTTP authentication: the selection turned into the session's proxy option, the
// auto-configuration URL from Internet Explorer's settings, the profile's cache or discovery with
// its back-off, the per-URL look-up against the test server's PAC file, the stale-URL reset, the
// test proxy's 407 answered through the real credentials dialog, and credentials kept per target.
#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExchangeTest.h"
#include "LogCapture.h"
#include "Requests/NoOpRequest.h"
#include "Rpc/CHttpAuthDlg.h"
#include "Rpc/Connection.h"
#include "Rpc/RpcException.h"
#include "Rpc/FileDownloadFaultException.h"
#include "Rpc/HttpCredentials.h"
#include "Rpc/WinHttpException.h"
#include "ScriptedUi.h"

namespace Korvex::Test {
namespace proxy_auth_test {

using Rpc::Connection;
using Rpc::HttpCredentials;
using Rpc::NoOpRequest;
using Rpc::ProxyEnvironment;
namespace LogBits = Util::LogBits;

// The proxy steps a test calls directly.
class ProxyProbe : public Connection {
public:
    using Connection::Connection;
    using Connection::FindProxyForUrl;
    using Connection::InitProxySettings;
};

// What the stand-in environment answers and counts.
struct Stand {
    // These defaults describe a machine with automatic detection on, no Internet Explorer proxy or
    // URL, an empty cache and nothing to discover. A test changes just the fields it is about.
    BOOL autoDetect = TRUE;
    std::wstring ieUrl;
    std::wstring ieProxy;
    std::wstring ieBypass;
    std::wstring cached;
    std::wstring detected;  // empty: discovery fails with 12180
    // Not zero, because a failure mark of 0 stands for no failed discovery. A failure at tick 1000
    // can therefore be told from none.
    DWORD ticks = 1000;
    int detectCalls = 0;
    int cacheWrites = 0;
};
Stand g_stand;

wchar_t *GlobalText(const std::wstring &text)
{
    if (text.empty()) {
        return nullptr;
    }
    auto *copy = static_cast<wchar_t *>(GlobalAlloc(GMEM_FIXED, (text.size() + 1) * sizeof(wchar_t)));
    wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

BOOL StandIE(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG *config)
{
    config->fAutoDetect = g_stand.autoDetect;
    config->lpszAutoConfigUrl = GlobalText(g_stand.ieUrl);
    config->lpszProxy = GlobalText(g_stand.ieProxy);
    config->lpszProxyBypass = GlobalText(g_stand.ieBypass);
    return TRUE;
}

BOOL StandDetect(DWORD, LPWSTR *url)
{
    ++g_stand.detectCalls;
    if (g_stand.detected.empty()) {
        // The reason is set before returning FALSE, as the real call does, because a caller learns
        // it through GetLastError.
        SetLastError(ERROR_WINHTTP_AUTODETECTION_FAILED);
        return FALSE;
    }
    *url = GlobalText(g_stand.detected);
    return TRUE;
}

HRESULT StandRead(std::wstring &url)
{
    // An empty cache is also a success, with an empty URL, so a miss does not look like a read
    // error.
    url = g_stand.cached;
    return S_OK;
}

HRESULT StandWrite(const std::wstring &url)
{
    ++g_stand.cacheWrites;
    // The write goes into the same field that StandRead answers from, so a URL cached by one
    // connection is found by the next, and clearing the cache shows as an empty field.
    g_stand.cached = url;
    return S_OK;
}

DWORD StandTicks()
{
    return g_stand.ticks;
}

std::wstring Wide(const std::string &text)
{
    // Each byte is widened by itself, which is right for ASCII text such as the agent tag but does
    // not decode UTF-8.
    return std::wstring(text.begin(), text.end());
}

// The test proxy's records of this process.
Json::Value ProxyRequests()
{
    std::wstring agent = Wide(ServerScript::AgentTag());
    // The tag goes into a query string, so its space has to be escaped. Just the first space is
    // replaced, and std::wstring::replace throws if there is none.
    agent.replace(agent.find(L' '), 1, L"%20");
    TestServer::Reply reply = TestServer().Control(L"GET", L"/proxy?agent=" + agent);
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(reply.body.data(), reply.body.data() + reply.body.size(), &value, &errors);
    // A reply without the member gives a null value whose size is 0, so callers can take the size
    // either way.
    return value["requests"];
}

// Types the user name and password into the real dialog and presses "Log In".
std::function<void(HWND)> TypeCredentials(const wchar_t *user, const wchar_t *password, std::wstring *header,
                                          std::wstring *caption)
{
    // The lambda copies the pointers, not the texts behind them. The strings and the two output
    // variables have to live until the dialog has been run.
    return [=](HWND dialog) {
        wchar_t text[1100] = {};
        GetDlgItemTextW(dialog, IDC_HTTP_AUTH_HEADER, text, 1100);
        if (header) {
            *header = text;
        }
        GetWindowTextW(dialog, text, 1100);
        if (caption) {
            *caption = text;
        }
        SetDlgItemTextW(dialog, IDC_HTTP_AUTH_USER, user);
        SetDlgItemTextW(dialog, IDC_HTTP_AUTH_PASSWORD, password);
        // Posted, so the dialog closes from its own message loop once both fields are filled and
        // this callback has returned.
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    };
}

// Connection keeps the HTTP credentials, the mark of the last failed discovery, the proxy
// environment and the fault hook in static state. The fixture resets or restores them around each
// test, so that no test depends on what an earlier one left.
class ProxyAuth : public ExchangeTest {
protected:
    void SetUp() override
    {
        ExchangeTest::SetUp();
        Connection::ForgetHttpCredentials();
        Connection::SetTicksCURLDiscoveryFailure(0);
        g_stand = Stand();
        m_previous = Connection::SetProxyEnvironment({StandIE, StandDetect, StandRead, StandWrite, StandTicks});
        // By name: Wine's WinHTTP sends a proxy with the server's own address relative paths.
        m_proxy = L"localhost:" + std::to_wstring(script.Server().ProxyPort());
        ASSERT_NE(0, script.Server().ProxyPort());
    }
    void TearDown() override
    {
        Connection::SetProxyEnvironment(m_previous);
        // The hook is static too. A test that stops early would otherwise leave its faults to the
        // sends of the next one.
        Connection::SetSendFaultHook(nullptr);
        Connection::ForgetHttpCredentials();
        Connection::SetTicksCURLDiscoveryFailure(0);
        ExchangeTest::TearDown();
    }

    // The selection is a set of bits. In these tests 1 means no proxy, 2 automatic configuration
    // and 4 a typed proxy, while the connection itself adds 0x08 and 0x10 for a URL it has found.
    std::unique_ptr<Connection> Through(DWORD selection, const std::wstring &proxy)
    {
        return std::make_unique<Connection>(L"proxy", script.Server().Host().c_str(), script.Server().Port(), FALSE,
                                            selection, proxy.c_str(), FALSE);
    }

    // The PAC file is fetched from the proxy's own port, so its URL carries the same host and port
    // as the proxy under test.
    std::wstring PacUrl(const wchar_t *file = L"proxy.pac") const { return L"http://" + m_proxy + L"/" + file; }

    std::wstring m_proxy;
    ProxyEnvironment m_previous{};
};

TEST_F(ProxyAuth, ATypedProxyAsksForItsCredentialsThroughTheDialogOnce)
{
    auto session = SignedIn();
    auto connection = Through(4, m_proxy);
    connection->SetSession(session.get());
    // The records accumulate over the whole process, so the test counts from here. The first
    // request of this connection is then seen[before].
    const size_t before = ProxyRequests().size();
    ScriptedUi ui;
    std::wstring header;
    std::wstring caption;
    ui.RunDialog(TypeCredentials(L"proxy-user", L"proxy-secret", &header, &caption));
    LogCapture log;
    NoOpRequest noOp;
    AnswerDoc answer = Send(*connection, noOp);
    EXPECT_EQ(L"NoOpResponse", BodyName(answer.get()));
    EXPECT_EQ(L"The Server " + m_proxy + L" requires a username and password", header);
    EXPECT_EQ(L"Authentication Required", caption);
    EXPECT_EQ(1u, log.Count(LogBits::General, L"MANUAL Proxy"));
    Json::Value seen = ProxyRequests();
    // Wine's WinHTTP sends the stored Basic credentials only once the proxy asks again, so the
    // request made after the dialog may reach the proxy twice: refused, then authorised.
    ASSERT_LE(before + 2, seen.size());
    // The first request is refused, and the one after the dialog appears once or twice. That makes
    // two or three new records, the first unauthorised and the last authorised.
    ASSERT_GE(before + 3, seen.size());
    EXPECT_FALSE(seen[static_cast<Json::ArrayIndex>(before)]["authorized"].asBool());
    EXPECT_TRUE(seen[seen.size() - 1]["authorized"].asBool());
    // Kept for the proxy: the next request needs no dialog.
    NoOpRequest again;
    EXPECT_EQ(L"NoOpResponse", BodyName(Send(*connection, again).get()));
    // Still the one dialog of the first send, so the second request used the stored credentials.
    EXPECT_EQ(1u, ui.Requests().size());
    for (const Util::LogLine &line : log.Lines()) {
        EXPECT_EQ(std::wstring::npos, line.text.find(L"proxy-secret")) << line.text;
    }
}

TEST_F(ProxyAuth, CancellingLeavesTheCallerWithThe407AndSelectionOneGoesDirect)
{
    auto session = SignedIn();
    auto connection = Through(4, m_proxy);
    connection->SetSession(session.get());
    ScriptedUi ui;
    ui.AnswerDialog(IDCANCEL);
    NoOpRequest noOp;
    // Whether the send throws is left open here. What counts is the status kept on the connection,
    // which is read afterwards.
    try {
        Send(*connection, noOp);
    } catch (const Rpc::RpcException &) {
    }
    EXPECT_EQ(407u, connection->GetLastHttpStatusCode());
    // Proxy credentials are kept under the prefix proxy: followed by host and port. A cancelled
    // dialog must not leave an entry there, or later requests would send an empty login.
    EXPECT_FALSE(HttpCredentials::Has(L"proxy:" + m_proxy));

    const size_t before = ProxyRequests().size();
    // The proxy text is passed along with selection 1 on purpose: the selection decides, and the
    // typed name must be ignored.
    auto direct = Through(1, m_proxy);
    direct->SetSession(session.get());
    LogCapture log;
    EXPECT_EQ(L"NoOpResponse", BodyName(Send(*direct, noOp).get()));
    EXPECT_EQ(before, ProxyRequests().size());
    EXPECT_EQ(static_cast<DWORD>(WINHTTP_ACCESS_TYPE_NO_PROXY), direct->GetProxyAccessType());
    EXPECT_EQ(1u, log.Count(LogBits::General, L"NO Proxy"));
}

TEST_F(ProxyAuth, CredentialsGoOnlyToTheirOwnTarget)
{
    auto session = SignedIn();
    // Server credentials typed for this server.
    auto connection = Connect();
    connection->SetSession(session.get());
    ScriptedUi ui;
    ui.RunDialog(TypeCredentials(L"web-user", L"web-secret", nullptr, nullptr));
    // The server refuses the first NoOpRequest with 401, so the same send reaches it twice: once
    // without the header, and again with the typed credentials.
    script.Inject(R"({"call": "NoOpRequest", "auth": 401})");
    NoOpRequest noOp;
    EXPECT_EQ(L"NoOpResponse", BodyName(Send(*connection, noOp).get()));
    Json::Value sent = RequestsAfterSignIn();
    ASSERT_EQ(2u, sent.size());
    EXPECT_FALSE(ServerScript::HasHeader(sent[0], "Authorization"));
    EXPECT_TRUE(ServerScript::HasHeader(sent[1], "Authorization"));
    // Server credentials are kept under scheme, host and port, so the same host on another port is
    // another key.
    EXPECT_TRUE(HttpCredentials::Has(L"http://" + script.Server().Host() + L":" +
                                     std::to_wstring(script.Server().Port())));

    // The second port is another target: nothing goes with its requests.
    Connection other(L"other", script.Server().Host().c_str(), script.Server().AltPort(), FALSE, 1, nullptr, FALSE);
    // The fake session carries the token of the real one, so the second port can be called without
    // a sign-in of its own that would add requests to the count.
    FakeSession otherSession(script.Server().Host(), script.Server().AltPort(), session->AuthToken());
    other.SetSession(&otherSession);
    EXPECT_EQ(L"NoOpResponse", BodyName(Send(other, noOp).get()));
    sent = RequestsAfterSignIn();
    // The list covers both ports and keeps growing: two entries from the refused and repeated
    // send, and this one as the third.
    ASSERT_EQ(3u, sent.size());
    EXPECT_FALSE(ServerScript::HasHeader(sent[2], "Authorization"));

    // Proxy credentials of the test proxy do not go to another proxy (here the second port).
    HttpCredentials::Set(L"proxy:" + m_proxy, L"proxy-user", L"proxy-secret");
    // The second port belongs to the test server and not to the proxy, so what is sent to this
    // supposed proxy shows up in the server's own records with its headers.
    const std::wstring otherProxy = L"127.0.0.1:" + std::to_wstring(script.Server().AltPort());
    auto elsewhere = Through(4, otherProxy);
    elsewhere->SetSession(session.get());
    // The port does not act as a real proxy, so the send may fail. The headers it carried are all
    // that is examined.
    try {
        Send(*elsewhere, noOp);
    } catch (const Rpc::RpcException &) {
    }
    sent = RequestsAfterSignIn();
    ASSERT_EQ(4u, sent.size());
    EXPECT_FALSE(ServerScript::HasHeader(sent[3], "Proxy-Authorization"));
    // One dialog in total, the one for the server credentials. Neither the second port nor the
    // other proxy made the user type again.
    EXPECT_EQ(1u, ui.Requests().size());
}

TEST_F(ProxyAuth, ACachedAutoConfigUrlIsUsedWithOneLookUpPerSession)
{
    auto session = SignedIn();
    g_stand.cached = PacUrl();
    // The credentials are stored beforehand because this test scripts no dialog that could answer
    // the proxy's 407.
    HttpCredentials::Set(L"proxy:" + m_proxy, L"proxy-user", L"proxy-secret");
    auto connection = Through(2, L"");
    connection->SetSession(session.get());
    LogCapture log;
    const size_t before = ProxyRequests().size();
    NoOpRequest noOp;
    try {
        EXPECT_EQ(L"NoOpResponse", BodyName(Send(*connection, noOp).get()));
        EXPECT_EQ(L"NoOpResponse", BodyName(Send(*connection, noOp).get()));
    } catch (const Rpc::RpcException &e) {
        ADD_FAILURE() << std::string(Narrow(e.ExcepType())) << " " << e.ExcepNum() << " " << Narrow(e.ExcepText());
        return;
    }
    // One line after two sends: the cached URL is taken over once for the connection and not again
    // for each request.
    EXPECT_EQ(1u, log.Count(LogBits::General, L"Using cached WPAD CURL"));
    EXPECT_EQ(0, g_stand.detectCalls);
    const std::wstring full = L"full URL to resolve: http://" + script.Server().Host() + L":" +
                              std::to_wstring(script.Server().Port()) + L"/service/soap/";
    EXPECT_EQ(1u, log.Count(LogBits::General, full));
    // 0x12 is the selection 0x02 with the bit 0x10, which marks a URL that came from discovery or
    // its cache. The mask leaves out other bits that the look-up may have set.
    EXPECT_EQ(0x12u, connection->GetProxyFlags() & 0x12u);
    Json::Value seen = ProxyRequests();
    // Both requests went through the proxy with the stored credentials (Wine's WinHTTP sends
    // them once the proxy has asked, so each may be refused once first).
    ASSERT_LE(before + 2, seen.size());
    // Two sends, each with at most one refusal before it, give two to four records. Exactly two of
    // them must be authorised, whatever the number of refusals.
    ASSERT_GE(before + 4, seen.size());
    int authorised = 0;
    for (Json::ArrayIndex i = static_cast<Json::ArrayIndex>(before); i < seen.size(); ++i) {
        authorised += seen[i]["authorized"].asBool();
    }
    EXPECT_EQ(2, authorised);
    const size_t throughProxy = seen.size();

    // A time-out on that path: the cached URL is cleared and the send made once more, direct now
    // that discovery finds nothing.
    static int s_faults = 0;
    s_faults = 1;
    // With the counter at 1 the first send sees 1 > 0 and times out, and the repeated one sees 0 >
    // 0 and goes through. The counter then drops below zero and causes no more faults until it is
    // set again.
    Connection::SetSendFaultHook([](Connection &) -> DWORD { return s_faults-- > 0 ? ERROR_WINHTTP_TIMEOUT : 0; });
    log.Clear();
    EXPECT_EQ(L"NoOpResponse", BodyName(Send(*connection, noOp).get()));
    EXPECT_EQ(1u, log.Count(LogBits::General, L"Cached CURL might be out of date - resetting"));
    EXPECT_TRUE(g_stand.cached.empty());
    EXPECT_EQ(1, g_stand.detectCalls);
    EXPECT_EQ(throughProxy, ProxyRequests().size());

    // Without the discovered-URL bit a time-out is the caller's.
    s_faults = 1;
    // A typed proxy has nothing cached to reset, so the single fault must reach the caller and
    // must not be hidden by a second attempt.
    auto manual = Through(4, m_proxy);
    manual->SetSession(session.get());
    DWORD error = 0;
    try {
        Send(*manual, noOp);
    } catch (const Rpc::WinHttpException &e) {
        error = e.ExcepNum();
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT), error);
}

TEST_F(ProxyAuth, APacFileThatIsNoneLeavesTheRequestDirect)
{
    auto session = SignedIn();
    // The cache names a URL that can be fetched but holds no usable script, so the failure comes
    // from the per-URL look-up and not from discovery.
    g_stand.cached = PacUrl(L"notpac.pac");
    auto connection = Through(2, L"");
    connection->SetSession(session.get());
    LogCapture log;
    const size_t before = ProxyRequests().size();
    NoOpRequest noOp;
    EXPECT_EQ(L"NoOpResponse", BodyName(Send(*connection, noOp).get()));
    EXPECT_EQ(1u, log.Count(LogBits::Error, L"WinHttpGetProxyForUrl"));
    EXPECT_EQ(before, ProxyRequests().size());
}

TEST_F(ProxyAuth, SelectionsBecomeTheSessionsProxyOption)
{
    struct Case {
        const char *what;
        DWORD selection;
        const wchar_t *typed;
        const wchar_t *ieProxy;
        const wchar_t *ieBypass;
        const wchar_t *ieUrl;
        // The numbers are WinHTTP's access types: 0 is the default proxy, 1 no proxy and 3 a named
        // proxy. The automatic URL leaves 0 here, because its proxy is found later for each URL.
        DWORD access;
        const wchar_t *proxy;
        const wchar_t *bypass;
        const wchar_t *url;
        // The expected bits show the choice made: 0x02 becomes 0x06 when Internet Explorer names a
        // fixed proxy, and 0x0A when it gives just a configuration URL. A typed proxy keeps the
        // 0x06 it started with.
        DWORD flags;
    } cases[] = {
        {"typed wins over IE", 0x06, L"typed:8080", L"ie:3128", L"<local>", nullptr, 3, L"typed:8080", nullptr, L"",
         0x06},
        {"IE fixed proxy with its bypass, its URL ignored", 0x02, L"", L"ie:3128", L"*.local", L"http://x/p.pac", 3,
         L"ie:3128", L"*.local", L"", 0x06},
        {"IE auto-configuration URL", 0x02, L"", nullptr, nullptr, L"http://x/p.pac", 0, nullptr, nullptr,
         L"http://x/p.pac", 0x0A},
        {"no proxy", 0x01, L"", nullptr, nullptr, nullptr, 1, nullptr, nullptr, L"", 0x01},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_stand = Stand();
        g_stand.ieProxy = c.ieProxy ? c.ieProxy : L"";
        g_stand.ieBypass = c.ieBypass ? c.ieBypass : L"";
        g_stand.ieUrl = c.ieUrl ? c.ieUrl : L"";
        ProxyProbe probe(L"probe", L"127.0.0.1", 80, FALSE, c.selection, c.typed, FALSE);
        probe.InitProxySettings();
        EXPECT_EQ(c.access, probe.GetProxyAccessType());
        // Null and empty are treated alike on both sides, as constructing a std::wstring from a
        // null pointer is not allowed.
        EXPECT_EQ(std::wstring(c.proxy ? c.proxy : L""),
                  std::wstring(probe.GetProxyList() ? probe.GetProxyList() : L""));
        EXPECT_EQ(std::wstring(c.bypass ? c.bypass : L""),
                  std::wstring(probe.GetProxyBypass() ? probe.GetProxyBypass() : L""));
        EXPECT_EQ(std::wstring(c.url), probe.GetAutoConfigUrl());
        EXPECT_EQ(c.flags, probe.GetProxyFlags());
        // Bit 0x08 means that a URL still has to be evaluated for each request, so the proxy
        // counts as resolved in the cases without it.
        EXPECT_EQ(c.flags & 0x08 ? FALSE : TRUE, probe.IsProxyResolved());
        // Even with detection switched on, a typed proxy, a setting of Internet Explorer or
        // selection 1 settles the matter before any discovery is tried.
        EXPECT_EQ(0, g_stand.detectCalls);
    }
}

TEST_F(ProxyAuth, FailedDiscoveryBacksOffForTenMinutesByUnsignedTicks)
{
    struct Step {
        DWORD ticks;
        bool tried;
        const wchar_t *line;
    };
    // Makes one discovery fail at firstFailure, then runs each step with a new connection at its
    // own tick. The mark is static, so the back-off has to hold between connections and not just
    // within one.
    auto run = [](std::initializer_list<Step> steps, DWORD firstFailure) {
        Connection::SetTicksCURLDiscoveryFailure(0);
        g_stand = Stand();
        g_stand.ticks = firstFailure;
        ProxyProbe first(L"probe", L"127.0.0.1", 80, FALSE, 2, L"", FALSE);
        first.InitProxySettings();
        EXPECT_EQ(1, g_stand.detectCalls);
        EXPECT_EQ(firstFailure, Connection::GetTicksCURLDiscoveryFailure());
        for (const Step &step : steps) {
            SCOPED_TRACE(step.ticks);
            LogCapture log;
            const int before = g_stand.detectCalls;
            g_stand.ticks = step.ticks;
            ProxyProbe probe(L"probe", L"127.0.0.1", 80, FALSE, 2, L"", FALSE);
            probe.InitProxySettings();
            // Every attempt fails, as no detected URL is set. The count alone tells whether
            // discovery was tried again or held back.
            EXPECT_EQ(step.tried ? before + 1 : before, g_stand.detectCalls);
            EXPECT_EQ(1u, log.Count(LogBits::General, step.line));
            EXPECT_EQ(0u, probe.GetProxyAccessType());
            // A retried discovery fails as well and would move the mark to its own tick. Putting
            // it back lets every step measure from the same first failure.
            Connection::SetTicksCURLDiscoveryFailure(firstFailure);
        }
    };
    // From a failure at 1000, tick 600999 is 599999 ms later, which is 599 whole seconds and too
    // early. Tick 601000 is 600000 ms later, and there the retry begins.
    run({{1000 + 599999, false, L"Only 599s since last failed WPAD CURL discovery attempt"},
         {1000 + 600000, true, L"WPAD: 600s since last failed WPAD CURL discovery attempt...retrying"}},
        1000);
    // Across the wrap of the tick count the elapsed time stays short.
    run({{0x100, false, L"Only 0s since last failed"}}, 0xFFFFFF00u);

    // A discovery that finds a URL caches it, clears the mark and marks the selection.
    g_stand = Stand();
    g_stand.detected = PacUrl();
    Connection::SetTicksCURLDiscoveryFailure(0);
    ProxyProbe found(L"probe", L"127.0.0.1", 80, FALSE, 2, L"", FALSE);
    found.InitProxySettings();
    EXPECT_EQ(PacUrl(), g_stand.cached);
    EXPECT_EQ(0u, Connection::GetTicksCURLDiscoveryFailure());
    EXPECT_EQ(0x12u, found.GetProxyFlags());
    // The configuration URL is known now, but the proxy for a particular request is not, so the
    // look-up is still to come.
    EXPECT_FALSE(found.IsProxyResolved());
}

TEST_F(ProxyAuth, OnlyABareNegotiateChallengeCounts)
{
    struct Case {
        const char *value;
        // The scheme name is matched without regard to case, but must stand alone. With further
        // data behind it, as in "negotiate abc", the header does not count.
        int negotiate;
    } cases[] = {{"negotiate", 1}, {"Negotiate", 1}, {"NEGOTIATE", 1}, {"negotiate abc", 0}, {"Basic realm=\"x\"", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Json::Value spec;
        spec["path"] = "/service/spnego";
        spec["status"] = 401;
        spec["add_headers"]["WWW-Authenticate"] = c.value;
        script.Inject(Json::FastWriter().write(spec));
        auto connection = Connect();
        connection->SetSSO(TRUE);  // downloads of single sign-on ask for nothing
        void *body = nullptr;
        int size = 0;
        IStream *stream = nullptr;
        bool inStream = false;
        // The 401 ends the download with an exception, yet the connection must have noted the
        // challenge by then, since it is asked for it afterwards.
        EXPECT_THROW(connection->DoGetSynchronous(nullptr, L"/service/spnego", &body, &size, &stream, &inStream, false,
                                                  L"test", __LINE__),
                     Rpc::FileDownloadFaultException);
        EXPECT_EQ(c.negotiate, connection->TestForNegotiateChallenge());
    }
}

TEST(HttpAuthDialog, TheHeaderNamesTheTargetAndEntriesAreCut)
{
    EXPECT_EQ(L"The Server mail.example.test:443 requires a username and password",
              Rpc::CHttpAuthDlg::HeaderText(L"mail.example.test:443"));
    // 5000 characters go far beyond the limit, so the result must have exactly kMaxHeader
    // characters: the fixed words count towards the limit as well.
    EXPECT_EQ(size_t{Rpc::CHttpAuthDlg::kMaxHeader}, Rpc::CHttpAuthDlg::HeaderText(std::wstring(5000, L'h')).size());
    ScriptedUi ui;
    const std::wstring longUser(400, L'u');
    ui.RunDialog(TypeCredentials(longUser.c_str(), L"pw", nullptr, nullptr));
    Rpc::CHttpAuthDlg dialog;
    dialog.m_wsTarget = L"t";
    EXPECT_EQ(IDOK, dialog.DoModal(nullptr));
    // Of the 400 characters entered, 255 come back. The user name is cut to that length and the
    // dialog still ends with OK.
    EXPECT_EQ(std::wstring(255, L'u'), dialog.m_wsUser);
    EXPECT_EQ(L"pw", dialog.m_wsPassword);
    ui.RunDialog([](HWND window) { PostMessageW(window, WM_COMMAND, IDCANCEL, 0); });
    Rpc::CHttpAuthDlg cancelled;
    EXPECT_EQ(IDCANCEL, cancelled.DoModal(nullptr));
    // A cancelled dialog leaves its fields as they were, so a caller cannot pick up a half-typed
    // name.
    EXPECT_TRUE(cancelled.m_wsUser.empty());
}

}  // namespace proxy_auth_test
}  // namespace Korvex::Test
