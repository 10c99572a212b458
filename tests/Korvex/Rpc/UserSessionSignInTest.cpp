// The user session against the test server: the logon sequence on the wire, reuse and replacement
// of sessions, the token wait, re-authentication of a session-bound connection, the account
// information with its capabilities and the account look-ups with their cache.
#include <windows.h>
#include <mapix.h>

#include <gtest/gtest.h>

#include <string>

#include "ExchangeTest.h"
#include "LogCapture.h"
#include "Mapi/Memory.h"
#include "RegistrySandbox.h"
#include "Requests/GetAccountInfoRequest.h"
#include "Requests/GetInfoRequest.h"
#include "Requests/NoOpRequest.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/SoapFaultResponse.h"
#include "Rpc/UserSession.h"
#include "Rpc/WinHttpException.h"

namespace Korvex::Test::UserSessionSignInTest {

using Rpc::UserSession;

const wchar_t kSessionUser[] = L"rpc-session@korvex.test";
const wchar_t kSessionPassword[] = L"rpc-session-secret";
const wchar_t kProfile[] = L"SessionProfile";

void SeedSessionAccounts()
{
    TestServer::Reply reply = TestServer().Control(
        L"POST", L"/seed",
        "{\"accounts\": [{\"name\": \"rpc-session@korvex.test\", \"password\": \"rpc-session-secret\"},"
        " {\"name\": \"ann@x.test\", \"password\": \"ann-secret\"}]}");
    ASSERT_EQ(200u, reply.status) << reply.body;
}

void SetServerVersion(const std::string &version)
{
    TestServer::Reply reply = TestServer().Control(L"POST", L"/config", "{\"version\": \"" + version + "\"}");
    ASSERT_EQ(200u, reply.status) << reply.body;
}

std::vector<std::string> Calls(const Json::Value &records)
{
    std::vector<std::string> calls;
    for (const Json::Value &record : records) {
        calls.push_back(record["call"].asString());
    }
    return calls;
}

class SessionSignIn : public SoapTest {
protected:
    void SetUp() override
    {
        SoapTest::SetUp();
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
        RegistrySandbox::Clean();
        SeedSessionAccounts();
        SetServerVersion("8.0.2_GA_5569");
    }
    void TearDown() override
    {
        UserSession::ReleaseSharedSessions();
        UserSession::SetGlobalProfileName(L"");
        TestServer().Control(L"POST", L"/account",
                             "{\"account\": \"rpc-session@korvex.test\", \"mustChangePassword\": false}");
        SetServerVersion("8.8.15_GA_3869");
        RegistrySandbox::Clean();
        SoapTest::TearDown();
    }

    UserSession *Create(const wchar_t *password = kSessionPassword, unsigned port = 0, int connectionless = FALSE)
    {
        return UserSession::CreateInstance(kProfile, kSessionUser, password, script.Server().Host().c_str(),
                                           port ? port : script.Server().Port(), FALSE, 1, nullptr, false, 0,
                                           connectionless);
    }

    ServerScript script;
};

TEST_F(SessionSignIn, CreateInstanceSignsInWaitsForTheTokenAndReadsTheAccount)
{
    UserSession *session = Create();
    ASSERT_NE(nullptr, session);
    EXPECT_NE(nullptr, session->AuthToken());
    EXPECT_EQ(UserSession::kAuthenticated, session->GetAuthState());
    EXPECT_EQ(UserSession::kAuthenticated, UserSession::GetAuthStatus(kProfile));
    EXPECT_EQ((std::vector<int>{8, 0, 2}),
              (std::vector<int>{session->GetMajorVersion(), session->GetMinorVersion(),
                                session->GetMaintenanceVersion()}));
    EXPECT_STREQ(kSessionUser, session->EmailAddress());
    EXPECT_TRUE(!!Util::Guid(session->KorvexId()));

    Json::Value sent = script.Requests();
    ASSERT_EQ((std::vector<std::string>{"AuthRequest", "NoOpRequest", "GetInfoRequest"}), Calls(sent));
    EXPECT_FALSE(ServerScript::HasHeader(sent[0], "Cookie"));
    EXPECT_EQ(std::string::npos, sent[0]["body"].asString().find("authToken"));
    EXPECT_TRUE(ServerScript::HasHeader(sent[1], "Cookie"));
    EXPECT_NE(std::string::npos, sent[1]["body"].asString().find("authToken"));
    EXPECT_NE(std::string::npos, sent[2]["body"].asString().find("sections=\"props,attrs,mbox,prefs\""));

    // A version 8 server lets other calls ask for no session; GetInfo never does.
    Rpc::UserInfo info;
    ASSERT_EQ(S_OK, session->GetUserAccountInfo(kSessionUser, info, TRUE, FALSE));
    sent = script.Requests();
    ASSERT_EQ(4u, sent.size());
    EXPECT_EQ("GetAccountInfoRequest", sent[3]["call"].asString());
    EXPECT_NE(std::string::npos, sent[3]["body"].asString().find("nosession"));
    EXPECT_EQ(std::string::npos, sent[2]["body"].asString().find("nosession"));
}

TEST_F(SessionSignIn, NoLogLineHoldsThePasswordOrTheToken)
{
    LogCapture log;
    UserSession *session = Create();
    const std::wstring token = session->AuthToken();
    ASSERT_FALSE(token.empty());
    for (const Util::LogLine &line : log.Lines()) {
        EXPECT_EQ(std::wstring::npos, line.text.find(kSessionPassword)) << line.text;
        EXPECT_EQ(std::wstring::npos, line.text.find(token)) << line.text;
    }
}

TEST_F(SessionSignIn, EqualParametersReuseTheSessionAndAChangedPortMakesANewOne)
{
    UserSession *first = Create();
    EXPECT_EQ(first, Create());
    EXPECT_EQ(first, UserSession::GetInstance());
    EXPECT_EQ(first, UserSession::GetInstance(kProfile));

    // A profile that keeps no password gives none: the session's own password is taken.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"StorePassword", 0);
    EXPECT_EQ(first, Create(L""));

    UserSession *second = Create(kSessionPassword, 1, TRUE);
    EXPECT_NE(first, second);
    EXPECT_EQ(second, UserSession::GetInstance(kProfile));
    EXPECT_TRUE(second->IsConnectionless());  // the caller's flag is kept
    EXPECT_EQ(nullptr, second->GetCurrentConnect());
    // The replaced session stays usable.
    EXPECT_STREQ(kSessionUser, first->AccountNameForNoPW());
    EXPECT_NE(nullptr, first->AuthToken());
}

TEST_F(SessionSignIn, ASignInWithoutATokenFailsWithoutTheTokenWait)
{
    TestServer().Control(L"POST", L"/account", "{\"account\": \"rpc-session@korvex.test\", \"mustChangePassword\": true}");
    UserSession *session = Create();
    DWORD error = 0;
    try {
        session->AuthToken();
    } catch (const Rpc::WinHttpException &e) {
        error = e.ExcepNum();
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT), error);
    int supported = TRUE;
    EXPECT_EQ(MAPI_E_LOGON_FAILED, UserSession::IsServerVersionSupported(kProfile, supported));
    for (const std::string &call : Calls(script.Requests())) {
        EXPECT_EQ("AuthRequest", call);
    }
}

TEST_F(SessionSignIn, AnExpiredTokenSignsInOnceAndResendsOnce)
{
    UserSession::SetGlobalProfileName(kProfile);
    Create();
    Rpc::KorvexConnection connection(L"test", script.Server().Host().c_str(), script.Server().Port(), FALSE, 1,
                                     nullptr, FALSE);
    ASSERT_NE(nullptr, connection.GetSession());
    const size_t before = script.Requests().size();
    script.Inject(R"({"call": "GetAccountInfoRequest", "fault": "service.AUTH_EXPIRED", "reason": "expired"})");
    Rpc::GetAccountInfoRequest request(kSessionUser, TRUE);
    Rpc::Response *answer = nullptr;
    connection.SendRequestSynchronousKC(request, &answer, L"test", __LINE__);
    MadeResponse held(answer);
    EXPECT_EQ(nullptr, dynamic_cast<Rpc::SoapFaultResponse *>(answer));
    Json::Value sent = script.Requests();
    std::vector<std::string> calls = Calls(sent);
    calls.erase(calls.begin(), calls.begin() + static_cast<long>(before));
    EXPECT_EQ((std::vector<std::string>{"GetAccountInfoRequest", "AuthRequest", "NoOpRequest", "GetInfoRequest",
                                        "GetAccountInfoRequest"}),
              calls);

    // Two faults in a row: the second is thrown; within 30 s no second sign-in is made.
    script.Inject(R"({"call": "GetAccountInfoRequest", "fault": "service.AUTH_EXPIRED", "reason": "expired", "times": 2})");
    const size_t beforeSecond = script.Requests().size();
    EXPECT_THROW(connection.SendRequestSynchronousKC(request, &answer, L"test", __LINE__), Rpc::SoapFaultResponse);
    calls = Calls(script.Requests());
    calls.erase(calls.begin(), calls.begin() + static_cast<long>(beforeSecond));
    EXPECT_EQ((std::vector<std::string>{"GetAccountInfoRequest", "GetAccountInfoRequest"}), calls);
}

TEST_F(SessionSignIn, TheTokenWaitRetriesAnExpiredTokenFourTimes)
{
    script.Inject(R"({"call": "NoOpRequest", "fault": "service.AUTH_EXPIRED", "reason": "expired", "times": 4})");
    const ULONGLONG start = GetTickCount64();
    UserSession *session = Create();
    EXPECT_GE(GetTickCount64() - start, 15000u);
    EXPECT_EQ(UserSession::kAuthenticated, session->GetAuthState());
    EXPECT_TRUE(session->GotAuthToken());
    UserSession::ReleaseSharedSessions();

    LogCapture log;
    script.Inject(R"({"call": "NoOpRequest", "fault": "service.AUTH_EXPIRED", "reason": "expired", "times": 5})");
    session = Create();
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"New token is invalid."));
    EXPECT_EQ(-1, session->GetMajorVersion());
}

TEST_F(SessionSignIn, AccountLookupsByNameShareACacheEntryAcrossTheCaseOfAToZ)
{
    UserSession *session = Create();
    const size_t before = script.Requests().size();
    Rpc::UserInfo first, second, third;
    ASSERT_EQ(S_OK, session->GetUserAccountInfo(L"Ann@X.test", first, TRUE, TRUE));
    ASSERT_EQ(S_OK, session->GetUserAccountInfo(L"ann@x.test", second, TRUE, TRUE));
    EXPECT_EQ(before + 1, script.Requests().size());
    EXPECT_TRUE(IsEqualGUID(first.accountId, second.accountId));
    EXPECT_STREQ(L"ann@x.test", second.accountName.c_str());
    session->RemoveUserAccountInfoFromCache(L"ANN@X.TEST");
    ASSERT_EQ(S_OK, session->GetUserAccountInfo(L"ann@x.test", third, TRUE, TRUE));
    EXPECT_EQ(before + 2, script.Requests().size());
    EXPECT_EQ(E_INVALIDARG, session->GetUserAccountInfo(nullptr, third, TRUE, TRUE));
    EXPECT_EQ(MAPI_E_LOGON_FAILED, session->GetUserAccountInfo(L"nobody@x.test", third, TRUE, TRUE));
}

}  // namespace Korvex::Test::UserSessionSignInTest
