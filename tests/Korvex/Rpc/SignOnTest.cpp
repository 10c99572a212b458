// Single sign-on and client-certificate sign-in of the user session against the test server: the
// negotiate exchange with an injected domain, user and token, the real SSPI path that fails fast
// outside a domain, and "/certauth" after a 12044 (injected through the send fault hook) with
// the redirect port every connection moves to and leaves at the next re-authentication.
#include <windows.h>
#include <mapix.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>

#include "ExchangeTest.h"
#include "LogCapture.h"
#include "Mapi/Memory.h"
#include "RegistrySandbox.h"
#include "Rpc/Connection.h"
#include "Rpc/UserSession.h"
#include "Base/StringUtil.h"

namespace Korvex::Test {
namespace sign_on_test {

using Rpc::Connection;
using Rpc::UserSession;
namespace LogBits = Util::LogBits;

const wchar_t kProfile[] = L"SignOnProfile";
const char kPassword[] = "rpc-sso-secret";

std::wstring g_account;
std::wstring g_windowsUser;
int g_tokensMade = 0;

bool StandDomain(std::wstring &domain)
{
    domain = L"korvex.test";
    return true;
}

bool StandUser(std::wstring &user)
{
    user = g_windowsUser;
    return true;
}

// What the test server accepts as a Negotiate token: Base64 of "KVXTEST:<account>".
std::wstring NegotiateTokenFor(const std::wstring &account)
{
    const std::string raw = "KVXTEST:" + std::string(account.begin(), account.end());
    DWORD chars = 0;
    CryptBinaryToStringA(reinterpret_cast<const BYTE *>(raw.data()), static_cast<DWORD>(raw.size()),
                         CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &chars);
    std::string text(chars, '\0');
    CryptBinaryToStringA(reinterpret_cast<const BYTE *>(raw.data()), static_cast<DWORD>(raw.size()),
                         CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text.data(), &chars);
    text.resize(chars);
    return std::wstring(text.begin(), text.end());
}

wchar_t *StandToken(const wchar_t *, const wchar_t *)
{
    ++g_tokensMade;
    wchar_t *token = nullptr;
    Util::CopyString(token, NegotiateTokenFor(g_account).c_str());
    return token;
}

// A certificate for the client-certificate sign-in: the test server trusts whoever reaches it.
BOOL WINAPI PickCertificate(Rpc::CertSelectStruct *select)
{
    static PCCERT_CONTEXT made = [] {
        BYTE name[256] = {};
        DWORD size = sizeof(name);
        if (!CertStrToNameW(X509_ASN_ENCODING, L"CN=rpc-sign-on", CERT_X500_NAME_STR, nullptr, name, &size, nullptr)) {
            return static_cast<PCCERT_CONTEXT>(nullptr);
        }
        CERT_NAME_BLOB subject{size, name};
        return CertCreateSelfSignCertificate(0, &subject, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    }();
    if (!made || !select->arrayCertContext) {
        return FALSE;
    }
    select->arrayCertContext[0] = CertDuplicateCertificateContext(made);
    return TRUE;
}

Json::Value ParseJson(const std::string &text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

class SignOn : public SoapTest {
protected:
    void SetUp() override
    {
        SoapTest::SetUp();
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
        RegistrySandbox::Clean();
        const std::string account = "rpc-sso-" + TestServer::UniqueSuffix() + "@korvex.test";
        g_account = std::wstring(account.begin(), account.end());
        g_windowsUser = g_account;
        g_tokensMade = 0;
        TestServer::Reply reply = TestServer().Control(
            L"POST", L"/seed", "{\"accounts\": [{\"name\": \"" + account + "\", \"password\": \"" + kPassword + "\"}]}");
        ASSERT_EQ(200u, reply.status) << reply.body;
        m_previous = UserSession::SetSignOnEnvironment({StandDomain, StandUser, StandToken});
        UserSession::SetGlobalProfileName(kProfile);
    }
    void TearDown() override
    {
        Connection::SetSendFaultHook(nullptr);
        Connection::SetCertSelector(nullptr);
        TestServer().Control(L"POST", L"/certauth", "{}");
        TestServer(TestServer::Transport::Tls).Control(L"POST", L"/certauth", "{}");
        UserSession::SetSignOnEnvironment(m_previous);
        UserSession::ReleaseSharedSessions();
        UserSession::SetGlobalProfileName(L"");
        RegistrySandbox::Clean();
        SoapTest::TearDown();
    }

    UserSession *Create(const wchar_t *password)
    {
        return UserSession::CreateInstance(kProfile, g_account.c_str(), password, script.Server().Host().c_str(),
                                           script.Server().Port(), FALSE, 1, nullptr, false, 0, FALSE);
    }

    std::vector<std::string> Paths() const { return Paths(script); }
    static std::vector<std::string> Paths(const ServerScript &on)
    {
        std::vector<std::string> paths;
        for (const Json::Value &record : on.Requests()) {
            paths.push_back(record["call"].isString() ? record["call"].asString() : record["path"].asString());
        }
        return paths;
    }

    Rpc::SignOnEnvironment m_previous{};
    ServerScript script;
};

TEST_F(SignOn, TheNegotiateTokenBringsTheSessionsTokenAndNoLogShowsEither)
{
    LogCapture log;
    UserSession *session = Create(L"");
    if (getenv("KVX_DEBUG_SSO")) {
        for (const Util::LogLine &line : log.Lines()) {
            printf("LOG %ls\n", line.text.c_str());
        }
    }
    ASSERT_NE(nullptr, session);
    const std::wstring token = session->AuthToken();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(UserSession::kAuthenticated, session->GetAuthState());
    EXPECT_EQ(1, g_tokensMade);
    EXPECT_EQ((std::vector<std::string>{"/service/spnego", "/service/spnego", "AuthRequest", "NoOpRequest",
                                        "GetInfoRequest"}),
              Paths());
    Json::Value sent = script.Requests();
    EXPECT_FALSE(ServerScript::HasHeader(sent[0], "Authorization"));
    EXPECT_TRUE(ServerScript::HasHeader(sent[1], "Authorization"));
    EXPECT_EQ(std::string::npos, sent[2]["body"].asString().find("password")) << "the token signs in, no password";
    EXPECT_EQ(1u, log.Count(LogBits::General, L"SSO authorization succeeded."));
    EXPECT_TRUE(session->GetCurrentConnect()->IsSSO());
    const std::wstring negotiate = NegotiateTokenFor(g_account);
    for (const Util::LogLine &line : log.Lines()) {
        EXPECT_EQ(std::wstring::npos, line.text.find(token)) << line.text;
        EXPECT_EQ(std::wstring::npos, line.text.find(negotiate)) << line.text;
    }
}

TEST_F(SignOn, AnotherWindowsUserOrTheRealMachineFallsBackToThePassword)
{
    g_windowsUser = L"someone.else";
    LogCapture log;
    UserSession *session = Create(Widen(kPassword).c_str());
    ASSERT_TRUE(session->AuthToken());
    EXPECT_EQ(1u, log.Count(LogBits::General, L"doesn't match Windows user (someone.else)."));
    EXPECT_EQ((std::vector<std::string>{"AuthRequest", "NoOpRequest", "GetInfoRequest"}), Paths());
    EXPECT_EQ(0, g_tokensMade);
    UserSession::ReleaseSharedSessions();

    // The machine's own answers: outside a domain single sign-on gives up at once.
    UserSession::SetSignOnEnvironment(UserSession::DefaultSignOnEnvironment());
    log.Clear();
    const ULONGLONG start = GetTickCount64();
    session = Create(Widen(kPassword).c_str());
    ASSERT_TRUE(session->AuthToken());
    EXPECT_EQ(1u, log.Count(LogBits::General, L"Not on a domain."));
    EXPECT_LT(GetTickCount64() - start, 10000u);
}

// A client certificate travels only over TLS: the sign-in runs against the TLS server.
TEST_F(SignOn, AClientCertificateRequestLeadsToCertAuthAndItsRedirectPort)
{
    ServerScript tls(TestServer::Transport::Tls);
    const TestServer &server = tls.Server();
    ASSERT_NE(0, server.AltPort());
    const std::string account(g_account.begin(), g_account.end());
    ASSERT_EQ(200u, server.Control(L"POST", L"/seed", "{\"accounts\": [{\"name\": \"" + account +
                                                         "\", \"password\": \"" + kPassword + "\"}]}")
                        .status);
    ASSERT_EQ(200u, server.Control(L"POST", L"/certauth", "{\"account\": \"" + account + "\"}").status);
    UserSession::SetSignOnEnvironment({[](std::wstring &) { return false; }, StandUser, StandToken});
    Connection::SetCertSelector(PickCertificate);
    // The server asks for a client certificate when the password sign-in is posted.
    static int s_asks = 0;
    s_asks = 1;
    Connection::SetSendFaultHook([](Connection &connection) -> DWORD {
        return wcscmp(connection.GetRequestDetails(), L"AuthRequest") == 0 && s_asks-- > 0
                   ? ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED
                   : 0;
    });
    Connection bystander(L"bystander", server.Host().c_str(), server.Port(), TRUE, 1, nullptr, FALSE);
    LogCapture log;
    UserSession *session = UserSession::CreateInstance(kProfile, g_account.c_str(), Widen(kPassword).c_str(),
                                                       server.Host().c_str(), server.Port(), TRUE, 1, nullptr, false,
                                                       0, FALSE);
    ASSERT_TRUE(session->AuthToken());
    const unsigned alt = server.AltPort();
    EXPECT_EQ(1u, log.Count(LogBits::General, L"Successfully read redirect port (" + std::to_wstring(alt) +
                                                  L") and token."));
    EXPECT_EQ(alt, session->Port());
    EXPECT_EQ(alt, session->GetCurrentConnect()->GetPort());
    EXPECT_EQ(alt, bystander.GetPort()) << "every connection to the server moves";
    std::vector<std::string> paths = Paths(tls);
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ("/certauth", paths[0]);
    EXPECT_EQ("NoOpRequest", paths[1]);

    // The next re-authentication goes back to the profile's port first.
    log.Clear();
    session->InvalidateAuthToken(0);
    EXPECT_EQ(1u, log.Count(LogBits::General, L"Redirect (port " + std::to_wstring(alt) + L") removed prior to reauth."));
    EXPECT_EQ(server.Port(), session->GetCurrentConnect()->GetPort());
    EXPECT_EQ(static_cast<unsigned>(server.Port()), session->Port());
    EXPECT_TRUE(session->GotAuthToken());
}

}  // namespace sign_on_test
}  // namespace Korvex::Test
