// Sign-in answers: what AuthResponse reads, and the sign-in calls posted as they are to the test
// server, whose answers the response factory turns into responses and fault classes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Requests/AdminAuthRequest.h"
#include "Requests/AuthRequest.h"
#include "Requests/AuthResponse.h"
#include "Requests/GetServerRequest.h"
#include "Requests/NoOpRequest.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/Response.h"
#include "Rpc/ServiceException.h"
#include "SoapTest.h"

namespace Korvex::Test {
namespace {

using namespace Korvex::Rpc;


using AuthAnswer = SoapTest;

TEST_F(AuthAnswer, ReadsTheTokenLifetimeAndSession)
{
    Doc document(LoadXml(AnswerEnvelope(L"<AuthResponse xmlns=\"urn:korvexAccount\"><authToken>0_tok</authToken>"
                                        L"<lifetime>172800000</lifetime><sessionId>77</sessionId></AuthResponse>")));
    ASSERT_TRUE(document);
    AuthResponse response(document.Get());
    EXPECT_STREQ(L"0_tok", response.AuthToken());
    EXPECT_STREQ(L"172800000", response.LifeTime());
    EXPECT_STREQ(L"77", response.SessionId());
    EXPECT_EQ(0, response.TwoFactorAuthRequired());

    AuthResponse copy(response);
    EXPECT_STREQ(L"0_tok", copy.AuthToken());
    EXPECT_NE(response.AuthToken(), copy.AuthToken());
    Doc empty(LoadXml(AnswerEnvelope(L"<AuthResponse xmlns=\"urn:korvexAccount\"/>")));
    AuthResponse assigned(empty.Get());
    EXPECT_EQ(nullptr, assigned.AuthToken());
    EXPECT_EQ(nullptr, assigned.LifeTime());
    EXPECT_EQ(nullptr, assigned.SessionId());
    assigned = copy;
    EXPECT_STREQ(L"77", assigned.SessionId());
    // Only the account namespace is read.
    Doc admin(LoadXml(AnswerEnvelope(L"<AuthResponse xmlns=\"urn:korvexAdmin\"><authToken>a</authToken>"
                                     L"</AuthResponse>")));
    EXPECT_EQ(nullptr, AuthResponse(admin.Get()).AuthToken());
}

TEST_F(AuthAnswer, TheTwoFactorFlagIsTrueInAnyCase)
{
    struct Case {
        const wchar_t *element;
        int required;
    };
    const Case cases[] = {
        {L"<twoFactorAuthRequired>TRUE</twoFactorAuthRequired>", 1},
        {L"<twoFactorAuthRequired>true</twoFactorAuthRequired>", 1},
        {L"<twoFactorAuthRequired>tRuE</twoFactorAuthRequired>", 1},
        {L"<twoFactorAuthRequired>1</twoFactorAuthRequired>", 0},
        {L"<twoFactorAuthRequired>false</twoFactorAuthRequired>", 0},
        {L"<twoFactorAuthRequired> true</twoFactorAuthRequired>", 0},
        {L"<twoFactorAuthRequired/>", 0},
        {L"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.element);
        Doc document(
            LoadXml(AnswerEnvelope(L"<AuthResponse xmlns=\"urn:korvexAccount\">" + std::wstring(c.element) +
                                   L"</AuthResponse>")));
        ASSERT_TRUE(document);
        EXPECT_EQ(c.required, AuthResponse(document.Get()).TwoFactorAuthRequired());
    }
}

class SignIn : public SoapTest {
protected:
    void SetUp() override
    {
        SoapTest::SetUp();
        SeedAccounts();
    }

    // The request posted to the path; the factory's response to the answer.
    MadeResponse Post(const Request &request, const std::wstring &path)
    {
        m_answer.Reset(PostRaw(request, path));
        EXPECT_TRUE(m_answer);
        return MadeResponse(m_answer ? Response::Manager::NewResponse(m_answer.Get()) : nullptr);
    }

    Doc m_answer;
};

TEST_F(SignIn, TheFixtureAccountGetsAToken)
{
    LogCapture log;
    MadeResponse made = Post(AuthRequest(kUser, kUserPassword, L"127.0.0.1", nullptr, 0, nullptr), L"/service/soap/AuthRequest");
    auto *auth = dynamic_cast<AuthResponse *>(made.get());
    ASSERT_NE(nullptr, auth);
    ASSERT_NE(nullptr, auth->AuthToken());
    EXPECT_GT(wcslen(auth->AuthToken()), 16u);
    EXPECT_NE(nullptr, auth->SessionId());
    EXPECT_GT(_wtoi(auth->LifeTime()), 0);

    // The token opens the session's calls.
    NoOpRequest noop;
    noop.SetAuthTokenNode(auth->AuthToken());
    MadeResponse answer = Post(noop, L"/service/soap/NoOpRequest");
    ASSERT_TRUE(answer);
    EXPECT_EQ(typeid(Response), typeid(*answer));
    EXPECT_NE(nullptr, answer->GetChangeToken());
    // Neither the password nor the token reached a log line.
    for (const Util::LogLine &line : log.Lines()) {
        EXPECT_EQ(std::wstring::npos, line.text.find(kUserPassword)) << line.text;
        EXPECT_EQ(std::wstring::npos, line.text.find(auth->AuthToken())) << line.text;
    }
}

TEST_F(SignIn, AWrongPasswordGivesTheAuthFailedClass)
{
    MadeResponse made = Post(AuthRequest(kUser, L"wrong", L"127.0.0.1", nullptr, 0, nullptr), L"/service/soap/AuthRequest");
    auto *fault = dynamic_cast<AccountServiceException_AUTH_FAILED *>(made.get());
    ASSERT_NE(nullptr, fault);
    EXPECT_STREQ(L"account.AUTH_FAILED", fault->ErrorCode());
    EXPECT_STREQ(AccountServiceException::AUTH_FAILED, fault->ErrorCode());
    EXPECT_NE(std::wstring::npos, std::wstring(fault->ExcepText()).find(kUser));
}

TEST_F(SignIn, TheAdministratorSignsInOnTheAdminPath)
{
    MadeResponse made = Post(AdminAuthRequest(kAdmin, kAdminPassword, L"127.0.0.1"), L"/service/admin/soap//AuthRequest");
    auto *auth = dynamic_cast<AuthResponse *>(made.get());
    ASSERT_NE(nullptr, auth);
    std::vector<std::wstring> tokens = SelectTexts(m_answer.Get(), L"//*[local-name()='authToken']");
    ASSERT_EQ(1u, tokens.size());
    EXPECT_FALSE(tokens[0].empty());

    GetServerRequest server(_bstr_t(L"rpc-mail.korvex.test"));
    server.SetAuthTokenNode(tokens[0].c_str());
    MadeResponse answer = Post(server, L"/service/admin/soap//GetServerRequest");
    ASSERT_TRUE(answer);
    EXPECT_EQ(typeid(Response), typeid(*answer));
    EXPECT_EQ(std::vector<std::wstring>{L"8080"},
              SelectTexts(m_answer.Get(), L"//*[local-name()='a'][@n='korvexMailPort']"));
    EXPECT_EQ(std::vector<std::wstring>{L"8443"},
              SelectTexts(m_answer.Get(), L"//*[local-name()='a'][@n='korvexMailSSLPort']"));

    // The user path does not serve administrator calls, nor the admin path users.
    MadeResponse userPath = Post(AdminAuthRequest(kAdmin, kAdminPassword, L"127.0.0.1"), L"/service/soap/AuthRequest");
    EXPECT_NE(nullptr, dynamic_cast<ServiceException_PERM_DENIED *>(userPath.get()));
    MadeResponse notAdmin = Post(AdminAuthRequest(kUser, kUserPassword, L"127.0.0.1"), L"/service/admin/soap//AuthRequest");
    EXPECT_NE(nullptr, dynamic_cast<ServiceException_PERM_DENIED *>(notAdmin.get()));
}

}  // namespace
}  // namespace Korvex::Test
