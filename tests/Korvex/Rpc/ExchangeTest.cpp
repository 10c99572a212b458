// The synchronous exchange with the test server: what goes on the wire for sign-ins and for
// requests with a token, where the token comes from (and where it never goes), the admin path,
// the offline rule, time-outs, refused connections and uploads in pieces.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ExchangeTest.h"
#include "LogCapture.h"
#include "RegistrySandbox.h"
#include "Requests/AdminAuthRequest.h"
#include "Requests/GetAccountInfoRequest.h"
#include "Requests/GetInfoRequest.h"
#include "Requests/NoOpRequest.h"
#include "Rpc/AdminConnection.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/WinHttpException.h"

namespace Korvex::Test {
namespace {

using namespace Korvex::Rpc;
namespace LogBits = Util::LogBits;

using Exchange = ExchangeTest;

DWORD ErrorOf(Connection &connection, Request &request)
{
    try {
        ExchangeTest::Send(connection, request);
    } catch (const WinHttpException &e) {
        return e.ExcepNum();
    }
    return 0;
}

TEST_F(Exchange, AnAuthRequestIsOnePostWithoutCookieOrToken)
{
    auto connection = Connect();
    AuthRequest auth(kUser, kUserPassword, L"127.0.0.1", nullptr, 0, nullptr);
    AnswerDoc answer = Send(*connection, auth);
    MadeResponse response(Response::Manager::NewResponse(answer.get()));
    auto *signedIn = dynamic_cast<AuthResponse *>(response.get());
    ASSERT_NE(nullptr, signedIn);
    EXPECT_NE(nullptr, signedIn->AuthToken());

    Json::Value sent = script.Requests();
    ASSERT_EQ(1u, sent.size());
    const Json::Value &post = sent[0];
    EXPECT_EQ("POST", post["method"].asString());
    EXPECT_EQ("/service/soap/AuthRequest", post["path"].asString());
    EXPECT_EQ("application/soap+xml; charset=utf-8", ServerScript::Header(post, "Content-Type"));
    EXPECT_FALSE(ServerScript::HasHeader(post, "Cookie"));
    EXPECT_EQ(std::string::npos, post["body"].asString().find("authToken"));
    char tail[64];
    snprintf(tail, sizeof(tail), " T%X R", static_cast<unsigned>(GetCurrentThreadId()));
    const std::string agent = ServerScript::Header(post, "User-Agent");
    EXPECT_TRUE(std::regex_match(agent, std::regex("Korvex-KVX/" KVX_VERSION_TEXT " \\(\\d+\\.\\d+\\.\\d+ .* \\w+-\\w+\\) "
                                                   "P[0-9A-F]+ T[0-9A-F]+ R[0-9]+")))
        << agent;
    EXPECT_NE(std::string::npos, agent.find(tail)) << agent;
    // The header context carries the same text without the prefix.
    EXPECT_NE(std::string::npos, post["body"].asString().find("version=\"" KVX_VERSION_TEXT " (")) << post["body"];
    EXPECT_EQ(200, post["status"].asInt());
}

TEST_F(Exchange, ARequestThatNeedsATokenIsNotSentWithoutASession)
{
    auto connection = Connect();
    NoOpRequest noOp;
    EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT), ErrorOf(*connection, noOp));
    EXPECT_EQ(0u, script.Requests().size());
}

TEST_F(Exchange, TheSessionsTokenGoesInTheCookieAndTheHeaderContext)
{
    auto session = SignedIn(TRUE);
    auto connection = Connect();
    connection->SetSession(session.get());
    NoOpRequest noOp;
    AnswerDoc answer = Send(*connection, noOp);
    EXPECT_EQ(L"NoOpResponse", BodyName(answer.get()));
    GetInfoRequest info(L"mbox");
    Send(*connection, info);
    GetAccountInfoRequest account(kUser, 1);
    Send(*connection, account);

    Json::Value sent = RequestsAfterSignIn();
    ASSERT_EQ(3u, sent.size());
    for (const Json::Value &post : sent) {
        SCOPED_TRACE(post["path"].asString());
        EXPECT_EQ("KX_AUTH_TOKEN=*****", ServerScript::Header(post, "Cookie"));
        EXPECT_NE(std::string::npos, post["body"].asString().find("*****</authToken>"));
        EXPECT_EQ(200, post["status"].asInt()) << post["body"];
    }
    // No-op and info requests never ask for no session; the others do when the session says so.
    EXPECT_EQ(std::string::npos, sent[0]["body"].asString().find("nosession"));
    EXPECT_EQ(std::string::npos, sent[1]["body"].asString().find("nosession"));
    EXPECT_NE(std::string::npos, sent[2]["body"].asString().find("nosession"));
    EXPECT_EQ(3, session->TokenAsked());
}

TEST_F(Exchange, AGlobalSessionLendsItsTokenOnlyToItsOwnServer)
{
    auto real = SignedIn();
    FakeSession elsewhere(L"mail.example.test", 0, L"0_not-for-this-host");
    {
        GlobalSessionScope scope(&elsewhere);
        auto connection = Connect();
        NoOpRequest noOp;
        EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT), ErrorOf(*connection, noOp));
        EXPECT_EQ(0, elsewhere.TokenAsked());
        EXPECT_EQ(0u, RequestsAfterSignIn().size());
    }
    GlobalSessionScope scope(real.get());
    auto connection = Connect();
    NoOpRequest noOp;
    Send(*connection, noOp);
    EXPECT_EQ(1, real->TokenAsked());
    EXPECT_EQ(1u, RequestsAfterSignIn().size());
}

TEST_F(Exchange, AnAdminConnectionPostsToTheAdminPath)
{
    AdminConnection admin(script.Server().Host().c_str(), script.Server().Port(), FALSE, 1, nullptr);
    AdminAuthRequest auth(kAdmin, kAdminPassword, L"127.0.0.1");
    AnswerDoc answer = Send(admin, auth);
    EXPECT_EQ(1u, SelectTexts(answer.get(), L"//*[local-name()='authToken']").size());
    Json::Value sent = script.Requests();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("/service/admin/soap//AuthRequest", sent[0]["path"].asString());
    EXPECT_FALSE(ServerScript::HasHeader(sent[0], "Cookie"));
}

TEST_F(Exchange, ARequestWithoutACallNamePostsToTheBareSoapPath)
{
    auto session = SignedIn();
    auto connection = Connect();
    connection->SetSession(session.get());
    Request bare;
    LogCapture log;
    AnswerDoc answer = Send(*connection, bare);
    EXPECT_EQ(1u, log.Count(LogBits::General, L"POST to /service/soap --NO CALL NAME URI--"));
    EXPECT_STREQ(L"unknown", connection->GetRequestDetails());
    Json::Value sent = RequestsAfterSignIn();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("/service/soap", sent[0]["path"].asString());
    EXPECT_TRUE(answer);
}

TEST_F(Exchange, OfflineSendsNothingUnlessTheConnectionMayReachTheServer)
{
    struct BackOnline {
        ~BackOnline() { gConnMgr.NotifyOnlineOfflineTransition(TRUE); }
    } backOnline;
    gConnMgr.NotifyOnlineOfflineTransition(FALSE);
    auto connection = Connect();
    LogCapture log;
    AuthRequest auth(kUser, kUserPassword, L"127.0.0.1", nullptr, 0, nullptr);
    EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT), ErrorOf(*connection, auth));
    EXPECT_EQ(1u, log.Count(LogBits::Warning, L"Denying connect because working offline"));
    EXPECT_EQ(0u, script.Requests().size());

    connection->SetAllowConnectEvenWhenOLOffline(true);
    EXPECT_TRUE(connection->GetAllowConnectEvenWhenOLOffline());
    Send(*connection, auth);
    EXPECT_EQ(1u, script.Requests().size());
}

TEST_F(Exchange, AnAnswerSlowerThanTheReceiveTimeoutIs12002)
{
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex\\Connection", L"ReceiveTimeout", 3000);
    auto connection = Connect();
    ASSERT_EQ(3000u, connection->GetReceiveTimeout());
    script.Inject(R"({"call": "AuthRequest", "delay_ms": 5000})");
    LogCapture log;
    AuthRequest auth(kUser, kUserPassword, L"127.0.0.1", nullptr, 0, nullptr);
    const DWORD start = GetTickCount();
    EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT), ErrorOf(*connection, auth));
    EXPECT_GE(GetTickCount() - start, 2900u);
    EXPECT_EQ(1u, log.Count(LogBits::Error, L"******** NO RESPONSE ********"));
    EXPECT_EQ(1u, log.Count(LogBits::Error, L"WinHttpReceiveResponse(127.0.0.1:" +
                                                std::to_wstring(script.Server().Port()) +
                                                L") for 'AuthRequest' at 'Korvex::Test::ExchangeTest::Send#42' returned "
                                                L"ERROR_WINHTTP_TIMEOUT after"));
}

TEST_F(Exchange, ARefusedConnectionIs12029WithTheSendDiagnosis)
{
    Connection connection(L"test", L"127.0.0.1", 1, FALSE, 1, nullptr, FALSE);
    LogCapture log;
    AuthRequest auth(kUser, kUserPassword, L"127.0.0.1", nullptr, 0, nullptr);
    EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT), ErrorOf(connection, auth));
    EXPECT_EQ(1u, log.Count(LogBits::Error, L"WinHttpSendRequest(127.0.0.1:1) for 'AuthRequest' at "
                                            L"'Korvex::Test::ExchangeTest::Send#42' returned ERROR_WINHTTP_CANNOT_CONNECT after"));
    EXPECT_EQ(1u, log.Count(LogBits::Error, L"KXS not running?") + log.Count(LogBits::Error, L"not reachable on network."));
}

TEST_F(Exchange, UploadsAreWrittenInPiecesOfTheMaxWriteSize)
{
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex\\Connection", L"MaxWriteSize", 1000);
    ConnectionProbe connection(L"test", script.Server().Host().c_str(), script.Server().Port(), FALSE, 1, nullptr,
                               FALSE);
    connection.ConfigureConnection(nullptr, L"/service/upload?fmt=raw", FALSE);
    const std::string data(2500, 'u');
    connection.WrapWinHttpSendRequest(L"Content-Type: application/octet-stream", static_cast<DWORD>(-1), nullptr, 0,
                                      static_cast<DWORD>(data.size()), L"test", __LINE__);
    LogCapture log;
    DWORD written = 0;
    EXPECT_TRUE(connection.WriteToServer(0, data.data(), static_cast<DWORD>(data.size()), &written));
    EXPECT_EQ(2500u, written);
    EXPECT_EQ(2u, log.Count(LogBits::Detailed, L"Byte written so far in current segment: 1000"));
    EXPECT_EQ(1u, log.Count(LogBits::Detailed, L"Byte written so far in current segment: 500"));
    connection.WrapWinHttpReceiveResponse(nullptr, L"test", __LINE__);
    Json::Value sent = script.Requests();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(2500, sent[0]["body_size"].asInt());
    EXPECT_EQ("/service/upload?fmt=raw", sent[0]["path"].asString());
}

}  // namespace
}  // namespace Korvex::Test
