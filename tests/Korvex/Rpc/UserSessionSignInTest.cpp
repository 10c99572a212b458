// The user session against the test server: the logon sequence on the wire, reuse and replacement
// of sessions, the token wait, re-authentication of a session-bound connection, the account
// information with its capabilities and the account look-ups with their cache.
#include <windows.h>
#include <mapix.h>

#include <gtest/gtest.h>

#include <string>

#include "ChildProcess.h"
#include "ExchangeTest.h"
#include "HostProcess.h"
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
#include "TempDir.h"
#include "TestSeed.h"

namespace Korvex::Test::UserSessionSignInTest {

using Rpc::UserSession;

// Signs UserSession objects in against a scripted test server and judges them by the requests the
// server recorded, in order. The SessionSignIn fixture seeds the accounts, fixes the server
// version and owns the script that records calls and injects faults; its Create() passes the
// parameters that CreateInstance compares when it looks for a session to reuse. Sessions, the
// global profile name, registry values and server settings outlive a single test, so TearDown puts
// them back. The version parser is tested without a server, and the shared password is tested by
// starting this program again as a child process.
const wchar_t kSessionUser[] = L"rpc-session@korvex.test";
const wchar_t kSessionPassword[] = L"rpc-session-secret";
const wchar_t kProfile[] = L"SessionProfile";

// ASSERT_EQ needs a function that returns void, and on failure it leaves only this helper; SetUp
// still runs its next line.
void SeedSessionAccounts()
{
    TestServer::Reply reply = TestServer().Control(
        L"POST", L"/seed",
        "{\"accounts\": [{\"name\": \"rpc-session@korvex.test\", \"password\": \"rpc-session-secret\"},"
        " {\"name\": \"ann@x.test\", \"password\": \"ann-secret\"}]}");
    ASSERT_EQ(200u, reply.status) << reply.body;
}

// The version goes into the JSON text unescaped, so it must hold no quote or backslash. The server
// keeps the setting, so it has to be in place before Create() and is set again in TearDown.
void SetServerVersion(const std::string &version)
{
    TestServer::Reply reply = TestServer().Control(L"POST", L"/config", "{\"version\": \"" + version + "\"}");
    ASSERT_EQ(200u, reply.status) << reply.body;
}

// Reduces the recorded requests to their call names in the order they arrived, so that a test can
// compare a whole exchange with one list.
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
        // Gives Mapi::Memory the MAPI allocator functions before any session exists. The child
        // role repeats this call because it runs in a process of its own.
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
        RegistrySandbox::Clean();
        SeedSessionAccounts();
        // The first test expects the numbers 8, 0 and 2 from this text, and its check for
        // "nosession" relies on a version 8 server.
        SetServerVersion("8.0.2_GA_5569");
    }
    void TearDown() override
    {
        // CreateInstance returns an existing session for equal parameters. One left over from this
        // test could be handed to the next, which would then see no sign-in on the wire.
        UserSession::ReleaseSharedSessions();
        UserSession::SetGlobalProfileName(L"");
        // Undoes the flag set by the test of a sign-in without a token; otherwise later sign-ins
        // of this account would get no token either.
        TestServer().Control(L"POST", L"/account",
                             "{\"account\": \"rpc-session@korvex.test\", \"mustChangePassword\": false}");
        SetServerVersion("8.8.15_GA_3869");
        RegistrySandbox::Clean();
        SoapTest::TearDown();
    }

    // Port 0 stands for the port of the script's server. Tests vary only the password, the port
    // and the connectionless flag; everything else stays equal so that a second call can find the
    // first session. Callers do not release the pointer: the sessions go with
    // ReleaseSharedSessions.
    UserSession *Create(const wchar_t *password = kSessionPassword, unsigned port = 0, int connectionless = FALSE)
    {
        return UserSession::CreateInstance(kProfile, kSessionUser, password, script.Server().Host().c_str(),
                                           port ? port : script.Server().Port(), FALSE, 1, nullptr, false, 0,
                                           connectionless);
    }

    // As a member it is built before SetUp and destroyed after TearDown, so it is still there when
    // the sessions are released.
    ServerScript script;
};

TEST_F(SessionSignIn, CreateInstanceSignsInWaitsForTheTokenAndReadsTheAccount)
{
    UserSession *session = Create();
    ASSERT_NE(nullptr, session);
    EXPECT_NE(nullptr, session->AuthToken());
    EXPECT_EQ(UserSession::kAuthenticated, session->GetAuthState());
    // The static query finds the session by its profile name and must agree with the session's own
    // state.
    EXPECT_EQ(UserSession::kAuthenticated, UserSession::GetAuthStatus(kProfile));
    EXPECT_EQ((std::vector<int>{8, 0, 2}),
              (std::vector<int>{session->GetMajorVersion(), session->GetMinorVersion(),
                                session->GetMaintenanceVersion()}));
    EXPECT_STREQ(kSessionUser, session->EmailAddress());
    EXPECT_TRUE(!!Util::Guid(session->KorvexId()));

    Json::Value sent = script.Requests();
    // The whole sequence is compared: the logon, the token wait's NoOp, then the account read. The
    // indexes 0 to 2 used below rest on this assertion.
    ASSERT_EQ((std::vector<std::string>{"AuthRequest", "NoOpRequest", "GetInfoRequest"}), Calls(sent));
    // The logon cannot carry a token because it is the call that fetches one. From the NoOp on,
    // the token travels both in the Cookie header and in the body.
    EXPECT_FALSE(ServerScript::HasHeader(sent[0], "Cookie"));
    EXPECT_EQ(std::string::npos, sent[0]["body"].asString().find("authToken"));
    EXPECT_TRUE(ServerScript::HasHeader(sent[1], "Cookie"));
    EXPECT_NE(std::string::npos, sent[1]["body"].asString().find("authToken"));
    EXPECT_NE(std::string::npos, sent[2]["body"].asString().find("sections=\"props,attrs,mbox,prefs\""));

    // A version 8 server lets other calls ask for no session; GetInfo never does.
    Rpc::UserInfo info;
    ASSERT_EQ(S_OK, session->GetUserAccountInfo(kSessionUser, info, TRUE, FALSE));
    sent = script.Requests();
    // Three requests come from the sign-in and one from the look-up, so the look-up is record 3.
    ASSERT_EQ(4u, sent.size());
    EXPECT_EQ("GetAccountInfoRequest", sent[3]["call"].asString());
    EXPECT_NE(std::string::npos, sent[3]["body"].asString().find("nosession"));
    EXPECT_EQ(std::string::npos, sent[2]["body"].asString().find("nosession"));
}

// A call over the session's own connection that makes the session fetch its account first: that
// exchange runs before the call's request opens, so both answers stay whole.
TEST_F(SessionSignIn, AnExchangeTheSessionStartsForACallRunsBeforeTheCallsOwnRequest)
{
    // The fault hits the GetInfo of the sign-in. The session then holds a token but no account
    // data, which is the state this test needs.
    script.Inject(R"({"call": "GetInfoRequest", "fault": "service.FAILURE", "reason": "down"})");
    UserSession *session = Create();
    ASSERT_TRUE(session->GotAuthToken());
    // Counted after the sign-in, so that erasing this many calls further down leaves just those
    // the look-up caused.
    const size_t before = script.Requests().size();
    Rpc::UserInfo info;
    ASSERT_EQ(S_OK, session->GetUserAccountInfo(kSessionUser, info, TRUE, FALSE));
    EXPECT_TRUE(!!Util::Guid(info.accountId));
    std::vector<std::string> calls = Calls(script.Requests());
    calls.erase(calls.begin(), calls.begin() + static_cast<long>(before));
    EXPECT_EQ((std::vector<std::string>{"GetInfoRequest", "GetAccountInfoRequest"}), calls);
    // The address comes from the late GetInfo, since the one during the sign-in failed.
    EXPECT_STREQ(kSessionUser, session->EmailAddress());
}

TEST_F(SessionSignIn, NoLogLineHoldsThePasswordOrTheToken)
{
    // The capture starts before Create() so that it covers the lines written during the sign-in.
    LogCapture log;
    UserSession *session = Create();
    const std::wstring token = session->AuthToken();
    // An empty token would be found at position 0 of every line, so the loop below would report
    // leaks that are none.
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

    // Port 1 differs from the port of the first session, so a new session is made and takes over
    // the profile name. It is connectionless and therefore has no current connection.
    UserSession *second = Create(kSessionPassword, 1, TRUE);
    EXPECT_NE(first, second);
    EXPECT_EQ(second, UserSession::GetInstance(kProfile));
    EXPECT_TRUE(second->IsConnectionless());  // the caller's flag is kept
    EXPECT_EQ(nullptr, second->GetCurrentConnect());
    // The replaced session stays usable.
    EXPECT_STREQ(kSessionUser, first->AccountNameForNoPW());
    // The first pointer may still be used here: being replaced under its profile name does not
    // destroy a session.
    EXPECT_NE(nullptr, first->AuthToken());
}

TEST_F(SessionSignIn, ASignInWithoutATokenFailsWithoutTheTokenWait)
{
    // The server now answers the logon without a token. CreateInstance still returns a session
    // object; the failure shows only when the token is asked for.
    TestServer().Control(L"POST", L"/account", "{\"account\": \"rpc-session@korvex.test\", \"mustChangePassword\": true}");
    UserSession *session = Create();
    // Stays 0 if AuthToken() does not throw, and then the comparison below fails.
    DWORD error = 0;
    try {
        session->AuthToken();
    } catch (const Rpc::WinHttpException &e) {
        error = e.ExcepNum();
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT), error);
    int supported = TRUE;
    EXPECT_EQ(MAPI_E_LOGON_FAILED, UserSession::IsServerVersionSupported(kProfile, supported));
    // The number of logon attempts is left open. What matters is that no NoOpRequest appears,
    // since that is the call the token wait sends.
    for (const std::string &call : Calls(script.Requests())) {
        EXPECT_EQ("AuthRequest", call);
    }
}

TEST_F(SessionSignIn, AnExpiredTokenSignsInOnceAndResendsOnce)
{
    // The connection below is given neither a session nor kProfile. The global profile name is set
    // first, and the assertion on GetSession stops the test if the connection is not bound to a
    // session.
    UserSession::SetGlobalProfileName(kProfile);
    Create();
    Rpc::KorvexConnection connection(L"test", script.Server().Host().c_str(), script.Server().Port(), FALSE, 1,
                                     nullptr, FALSE);
    ASSERT_NE(nullptr, connection.GetSession());
    const size_t before = script.Requests().size();
    // One injected fault is used up by the first attempt, so the resent request gets a real
    // answer.
    script.Inject(R"({"call": "GetAccountInfoRequest", "fault": "service.AUTH_EXPIRED", "reason": "expired"})");
    Rpc::GetAccountInfoRequest request(kSessionUser, TRUE);
    Rpc::Response *answer = nullptr;
    connection.SendRequestSynchronousKC(request, &answer, L"test", __LINE__);
    MadeResponse held(answer);
    // SoapFaultResponse serves both as a response and as an exception. Here the caller must get
    // the account answer and not the fault of the first attempt.
    EXPECT_EQ(nullptr, dynamic_cast<Rpc::SoapFaultResponse *>(answer));
    Json::Value sent = script.Requests();
    std::vector<std::string> calls = Calls(sent);
    calls.erase(calls.begin(), calls.begin() + static_cast<long>(before));
    // The refused call comes first, then a full sign-in of three calls, then the same call again.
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
    // The first four NoOps are refused and the fifth succeeds, which is the last try the wait
    // allows.
    script.Inject(R"({"call": "NoOpRequest", "fault": "service.AUTH_EXPIRED", "reason": "expired", "times": 4})");
    const ULONGLONG start = GetTickCount64();
    UserSession *session = Create();
    // The pauses between the tries add up to at least 15 seconds, so this test is slow by design.
    EXPECT_GE(GetTickCount64() - start, 15000u);
    EXPECT_EQ(UserSession::kAuthenticated, session->GetAuthState());
    EXPECT_TRUE(session->GotAuthToken());
    // Without this the next Create() would return the authenticated session and send no NoOp at
    // all.
    UserSession::ReleaseSharedSessions();

    LogCapture log;
    // One fault more than before uses up all tries: the error is logged once and the sign-in ends
    // without a server version, which reads as -1.
    script.Inject(R"({"call": "NoOpRequest", "fault": "service.AUTH_EXPIRED", "reason": "expired", "times": 5})");
    session = Create();
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"New token is invalid."));
    EXPECT_EQ(-1, session->GetMajorVersion());
}

TEST_F(SessionSignIn, AccountLookupsByNameShareACacheEntryAcrossTheCaseOfAToZ)
{
    UserSession *session = Create();
    // The look-ups are counted from here, so the requests of the sign-in do not matter.
    const size_t before = script.Requests().size();
    Rpc::UserInfo first, second, third;
    ASSERT_EQ(S_OK, session->GetUserAccountInfo(L"Ann@X.test", first, TRUE, TRUE));
    ASSERT_EQ(S_OK, session->GetUserAccountInfo(L"ann@x.test", second, TRUE, TRUE));
    // Two spellings cost one request: the first look-up fills the cache entry and the second is
    // answered from it.
    EXPECT_EQ(before + 1, script.Requests().size());
    EXPECT_TRUE(IsEqualGUID(first.accountId, second.accountId));
    EXPECT_STREQ(L"ann@x.test", second.accountName.c_str());
    // A third spelling removes the same entry, so the next look-up has to ask the server again and
    // the count rises to two.
    session->RemoveUserAccountInfoFromCache(L"ANN@X.TEST");
    ASSERT_EQ(S_OK, session->GetUserAccountInfo(L"ann@x.test", third, TRUE, TRUE));
    EXPECT_EQ(before + 2, script.Requests().size());
    // A null name is refused as a bad argument, while a name the server does not know gives a
    // logon failure.
    EXPECT_EQ(E_INVALIDARG, session->GetUserAccountInfo(nullptr, third, TRUE, TRUE));
    EXPECT_EQ(MAPI_E_LOGON_FAILED, session->GetUserAccountInfo(L"nobody@x.test", third, TRUE, TRUE));
}

}  // namespace Korvex::Test::UserSessionSignInTest

namespace Korvex::Test::UserSessionSignInTest {

TEST(SessionServerVersion, VersionTextsGiveTheirNumbers)
{
    struct Case {
        const wchar_t *text;
        int major, minor, maintenance;
    };
    // Numbers are read from the start, and a part that is missing or does not begin with a digit
    // gives 0: "7.1 (build 1)" gives 7, 1, 0 because no second dot follows the 1. A number too
    // large for an int stops at 2147483647 and does not disturb the parts after it.
    for (const Case &c : {Case{L"8.0.2_GA_5569", 8, 0, 2}, Case{L"7.1 (build 1)", 7, 1, 0}, Case{L"6", 6, 0, 0},
                          Case{L"", 0, 0, 0}, Case{L"abc", 0, 0, 0}, Case{L"8", 8, 0, 0}, Case{L"8.", 8, 0, 0},
                          Case{L"10.0.0", 10, 0, 0}, Case{L"8.0 beta", 8, 0, 0}, Case{L"99999999999.1.1", 2147483647, 1, 1}}) {
        // The outputs start at -1 so that a parser which leaves one unset is caught, even where 0
        // is expected.
        int major = -1, minor = -1, maintenance = -1;
        UserSession::GetServerVersion(c.text, major, minor, maintenance);
        EXPECT_EQ((std::vector<int>{c.major, c.minor, c.maintenance}), (std::vector<int>{major, minor, maintenance}))
            << c.text;
    }
    int major = -1, minor = -1, maintenance = -1;
    UserSession::GetServerVersion(nullptr, major, minor, maintenance);
    EXPECT_EQ(0, major + minor + maintenance);
}

TEST(SessionServerVersion, ABoundedFuzzNeverReadsPastTheText)
{
    const wchar_t alphabet[] = L"0123456789._ -ab";
    unsigned seed = TestSeed(12345);
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 11, so the empty text is covered as well.
        const size_t length = (seed >> 8) % 12;
        // The text ends a page so that a read past its terminator would fault.
        BYTE *pages = static_cast<BYTE *>(VirtualAlloc(nullptr, 8192, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        ASSERT_NE(nullptr, pages);
        DWORD old = 0;
        // The second page is made inaccessible; touching it ends the test with an access
        // violation.
        VirtualProtect(pages + 4096, 4096, PAGE_NOACCESS, &old);
        // The terminator takes the last two bytes of the first page. A text of length 3 starts 8
        // bytes before the boundary.
        wchar_t *text = reinterpret_cast<wchar_t *>(pages + 4096) - (length + 1);
        for (size_t i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The array size counts the terminator, so one is taken off to leave the 16 visible
            // characters. The upper bits of the seed are used because the low bits of such a
            // generator repeat quickly.
            text[i] = alphabet[(seed >> 16) % (_countof(alphabet) - 1)];
        }
        text[length] = L'\0';
        int major = 0, minor = 0, maintenance = 0;
        UserSession::GetServerVersion(text, major, minor, maintenance);
        // A loose bound on the result. The real check is that the call returns without a fault.
        EXPECT_GE(major, -2147483647);
        VirtualFree(pages, 0, MEM_RELEASE);
        // Advances the seed once more after the text. With a length of 0 the inner loop does not
        // touch it, and every later round would then repeat the empty text.
        seed = seed * 1103515245u + 12345u;
    }
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class SessionCapabilities : public SessionSignIn {};

TEST_F(SessionCapabilities, TheServerVersionDecidesTheFeatures)
{
    struct Case {
        const char *version;
        BOOL noSession, smime, orphan, waitsetTypes, tagIds, tagNames, kxs8;
    };
    // The rows sit on both sides of a change where they can: 4.5.5 and 4.5.6 for calls without a
    // session, 7.1.1 and 7.1.2 for the orphan flag. Tag ids are the one feature that goes away,
    // between 8.0.0 and 9.1.0.
    for (const Case &c : {Case{"4.5.5", FALSE, FALSE, FALSE, FALSE, TRUE, FALSE, FALSE},
                          Case{"4.5.6", TRUE, FALSE, FALSE, FALSE, TRUE, FALSE, FALSE},
                          Case{"7.1.1", TRUE, TRUE, FALSE, FALSE, TRUE, FALSE, FALSE},
                          Case{"7.1.2", TRUE, TRUE, TRUE, FALSE, TRUE, FALSE, FALSE},
                          Case{"8.0.0", TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE},
                          Case{"9.1.0", TRUE, TRUE, TRUE, TRUE, FALSE, TRUE, TRUE}}) {
        SetServerVersion(c.version);
        UserSession *session = Create();
        EXPECT_EQ((std::vector<BOOL>{c.noSession, c.smime, c.orphan, c.waitsetTypes, c.tagIds, c.tagNames, c.kxs8}),
                  (std::vector<BOOL>{session->SetNoSession(), session->SetSupportSMIME(), session->SetSupportOrphanFlag(),
                                     session->SetSupportWaitsetTypes(), session->SetSupportTagIds(),
                                     session->SetSupportTagNames(), session->SetSupportKXS8()}))
            << c.version;
        // The parameters are equal in every row, so without the release the next row would get
        // this session back with the old version.
        UserSession::ReleaseSharedSessions();
    }
}

TEST_F(SessionCapabilities, TheRegistryOverridesTheZipSettings)
{
    struct Case {
        DWORD level, listSize;
        int zipLevel, zipListSize;
    };
    // A level of 0 or 4 is taken as it is, while 10 gives -1. A list size of 20 or 100 is taken,
    // while 500 gives 100.
    for (const Case &c : {Case{0, 500, 0, 100}, Case{10, 20, -1, 20}, Case{4, 100, 4, 100}}) {
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"ZipLevel", c.level);
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"ZipListSize", c.listSize);
        UserSession *session = Create();
        EXPECT_EQ(c.zipLevel, session->SetZipLevel()) << c.level;
        EXPECT_EQ(c.zipListSize, session->SetZipListSize()) << c.listSize;
        UserSession::ReleaseSharedSessions();
    }
}

TEST_F(SessionCapabilities, AccountValuesThatDoNotParseLeaveTheMembersAsTheyWere)
{
    // Two values are no numbers, "12x" because of its last character. The third is a valid switch
    // in lower case, to show that good values beside bad ones still count.
    TestServer().Control(L"POST", L"/account",
                         "{\"account\": \"rpc-session@korvex.test\", \"attrs\": {\"korvexMailQuota\": \"lots\","
                         " \"korvexMtaMaxMessageSize\": \"12x\", \"korvexFeatureMailForwardingEnabled\": \"false\"}}");
    LogCapture log;
    UserSession *session = Create();
    // Starting at -5 shows that the call writes both outputs: the quota must come back as 0, the
    // value the member had before.
    LONGLONG quota = -5, used = -5;
    ASSERT_TRUE(session->GetCurrentQuotaInfo(quota, used));
    EXPECT_EQ(0, quota);
    EXPECT_GE(used, 0);
    // The size limit keeps its initial value, the largest unsigned number, and does not become 12.
    EXPECT_EQ(static_cast<unsigned>(-1), session->GetMaxMessageSize());
    EXPECT_FALSE(session->IsMailForwardingEnabled());
    EXPECT_TRUE(session->IsOOOFeatureEnabled());
    // Each of the two bad numbers gives a warning. The count is a lower bound, so reading the
    // account more than once does no harm.
    EXPECT_GE(log.Count(Util::LogBits::Warning, L"not a number"), 2u);
    EXPECT_EQ(nullptr, session->GetMailAlias(-1));
    // Valid alias indexes end at the count minus one, so the count itself gives null, as -1 does.
    EXPECT_EQ(nullptr, session->GetMailAlias(session->GetMailAliasCount()));
    TestServer().Control(L"POST", L"/account",
                         "{\"account\": \"rpc-session@korvex.test\", \"attrs\": {\"korvexMailQuota\": \"1000\","
                         " \"korvexMtaMaxMessageSize\": \"2048\", \"korvexFeatureMailForwardingEnabled\": \"TRUE\"}}");
    // The session is not recreated. Asking for the quota reads the account again and also
    // refreshes the other members, as the new size limit shows.
    ASSERT_TRUE(session->GetCurrentQuotaInfo(quota, used));
    EXPECT_EQ(1000, quota);
    EXPECT_EQ(2048u, session->GetMaxMessageSize());
    EXPECT_FALSE(session->IsMailForwardingEnabled());  // no answer turns it back on
}

}  // namespace Korvex::Test::UserSessionSignInTest

namespace Korvex::Test::UserSessionSignInTest {

// Arguments: the result file, the account, the server and its port. Signs in without a password
// and writes the auth state and whether a shared password was used.
KVX_CHILD_ROLE(session_shared_password)
{
    // Any exit code but 0 fails the parent's assertion, so a wrong call of the child is not
    // mistaken for a missing shared password.
    if (args.size() != 4 || FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 2;
    }
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    std::vector<std::wstring> lines;
    {
        // The capture must exist before CreateInstance because the line it looks for is written
        // during the sign-in. The block ends, and the sessions are released, before COM is shut
        // down.
        LogCapture log;
        UserSession *session = UserSession::CreateInstance(kProfile, args[1].c_str(), L"", args[2].c_str(),
                                                           static_cast<unsigned>(_wtoi(args[3].c_str())), FALSE, 1,
                                                           nullptr, false, 0, FALSE);
        lines.push_back(std::to_wstring(session->GetAuthState()));
        // Sharing is recognised by this log text alone, so the two have to change together.
        lines.push_back(log.Count(Util::LogBits::General, L"Credentials retrieved OK") ? L"shared" : L"not shared");
        UserSession::ReleaseSharedSessions();
    }
    WriteLines(args[0], lines);
    CoUninitialize();
    return 0;
}

TEST_F(SessionSignIn, AnotherProcessOfTheSameAccountAndServerSignsInWithTheSharedPassword)
{
    // Password storage is off, so the child, which passes an empty password, can sign in only with
    // what the parent's session shares.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"StorePassword", 0);
    UserSession *session = Create();
    ASSERT_EQ(UserSession::kAuthenticated, session->GetAuthState());
    const std::wstring port = std::to_wstring(script.Server().Port());
    struct Case {
        const wchar_t *account;
        const wchar_t *server;
        std::vector<std::wstring> expected;
    };
    // The second and third rows each change one thing against the first, the account or the server
    // address, and either is enough to lose the shared password.
    for (const Case &c : {Case{kSessionUser, L"127.0.0.1", {L"1", L"shared"}},
                          Case{L"ann@x.test", L"127.0.0.1", {L"0", L"not shared"}},
                          Case{kSessionUser, L"127.0.0.2", {L"0", L"not shared"}}}) {
        // A new folder for each row, so that the results of an earlier child cannot be read by
        // mistake.
        TempDir dir;
        const std::wstring results = (dir / L"shared.txt").wstring();
        const ProcessResult run =
            RunProgram(SelfPath(), {L"--child=session_shared_password", results, c.account, c.server, port});
        ASSERT_TRUE(run.finished && run.exitCode == 0) << c.account;
        EXPECT_EQ(c.expected, ReadLines(results)) << c.account << L" " << c.server;
    }
}

}  // namespace Korvex::Test::UserSessionSignInTest
