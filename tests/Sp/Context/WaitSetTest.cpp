// The waitset thread: its idle limit, the classification of a request cycle, the reading of an
// answer (with a bounded fuzz), and whole cycles against the test server.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Context/WaitSet.h"
#include "ChildProcess.h"
#include "ClassesValue.h"
#include "Context/OfflineObj.h"
#include "Context/OutlookOfflineState.h"
#include "Context/StartWaitsetsScheduler.h"
#include "Context/WaitSetManager.h"
#include "Environment/ProcessIdentity.h"
#include "LogCapture.h"
#include "RegistrySandbox.h"
#include "Requests/WaitSetRequest.h"
#include "Rpc/Dom.h"
#include "Rpc/MailboxUnreachableException.h"
#include "Rpc/Response.h"
#include "Rpc/UserSession.h"
#include "Rpc/WinHttpException.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "StoreContextFixture.h"
#include "TestServer.h"
#include "TestSeed.h"

namespace Korvex::Test::StoreContexts {
namespace {

using Store::CWaitSet;
using Store::WaitSetOutcome;
using Store::WaitVerdict;
using F = WaitVerdict::Failures;

constexpr wchar_t kProductKey[] = L"Software\\Korvex";

// The document comes back with one reference that the caller must Release. Null means that the DOM
// object could not be created or that the text did not parse, and then nothing is left to free.
IXMLDOMDocument2 *Load(const std::wstring &text)
{
    IXMLDOMDocument2 *document = nullptr;
    if (FAILED(Rpc::Dom::CreateDocument(&document)) || !document) {
        return nullptr;
    }
    document->put_async(VARIANT_FALSE);
    BSTR xml = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = document->loadXML(xml, &loaded);
    SysFreeString(xml);
    // loadXML answers malformed text with S_FALSE, which SUCCEEDED would accept, so the result is
    // compared with S_OK and the loaded flag is checked as well.
    if (hr != S_OK || loaded != VARIANT_TRUE) {
        document->Release();
        return nullptr;
    }
    return document;
}

// The body is pasted in as it stands, so it has to be well-formed by itself. An empty body gives
// an envelope that parses but holds no answer, which is one of the classified cases.
std::wstring Envelope(const std::wstring &body)
{
    return L"<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>" + body +
           L"</soap:Body></soap:Envelope>";
}

// The attributes go unescaped into the start tag: Answer(L"seq=\"12\"") yields a WaitSetResponse
// with waitSet="ws-1" seq="12". The children inherit the default namespace urn:korvexMail, which
// decides whether a reader for the user or the admin edition finds them.
std::wstring Answer(const std::wstring &attributes, const std::wstring &children = L"")
{
    return Envelope(L"<WaitSetResponse xmlns=\"urn:korvexMail\" waitSet=\"ws-1\" " + attributes + L">" + children +
                    L"</WaitSetResponse>");
}

// The code sits in the fault's Detail element. An empty code leaves out the whole Detail, not just
// its text, which is how the "Soap Fault: Unknown" case is made.
std::wstring Fault(const std::wstring &code)
{
    std::wstring detail = code.empty() ? L"" : L"<soap:Detail><Error xmlns=\"urn:korvex\"><Code>" + code +
                                                   L"</Code></Error></soap:Detail>";
    return Envelope(L"<soap:Fault><soap:Code><soap:Value>soap:Sender</soap:Value></soap:Code><soap:Reason><soap:Text>"
                    L"failed</soap:Text></soap:Reason>" +
                    detail + L"</soap:Fault>");
}

// These cases need no server: answers are built as text and the waitset object is called directly.
// COM is initialised because Load creates its documents through it, and it is closed again before
// the base class tears down the logging.
class WaitSetTest : public LoggingTest {
protected:
    void SetUp() override
    {
        Start({{L"AreaGen", 1}, {L"DetailCmntGen", 1}});
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override
    {
        CoUninitialize();
        LoggingTest::TearDown();
    }
    // A line matches when the fragment occurs anywhere in it, with case respected, so a test can
    // leave out the parts of a message that vary.
    bool LogHas(const std::wstring &fragment) const
    {
        for (const std::wstring &line : MainTexts()) {
            if (line.find(fragment) != std::wstring::npos) {
                return true;
            }
        }
        return false;
    }
};

// The registry value is in seconds and the limit in milliseconds. 600 becomes 600000, and 299 is
// first raised to 300 and then becomes 300000. Zero is exempt from that minimum and stays 0.
// 0xFFFFFFFF seconds does not fit a DWORD of milliseconds, so the result stops one below INFINITE,
// the value that Win32 waits take as no limit at all.
TEST_F(WaitSetTest, TheIdleLimitComesFromTheRegistryWithItsDefaultAndMinimum)
{
    struct Case {
        const char *name;
        int kind;  // 0 absent, 1 DWORD, 2 string
        DWORD value;
        DWORD expectedMs;
        const wchar_t *logged;
    };
    const Case cases[] = {
        {"absent", 0, 0, 1800000, L"absent from registry. Setting MaxWaitsetIdleTime to default: 1800 secs"},
        {"another type", 2, 0, 1800000, L"absent from registry"},
        {"zero disables", 1, 0, 0, L"read from registry: MaxWaitsetIdleTime 0 secs"},
        {"299 is raised", 1, 299, 300000, L"Clamping MaxWaitsetIdleTime to minimum: 300 secs"},
        {"600", 1, 600, 600000, L"m_dwMaxWaitsetIdleTimeMillisecs: 600000ms"},
        {"huge stays finite", 1, 0xFFFFFFFF, INFINITE - 1, L"read from registry"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RegistrySandbox::Clean();
        // An unrelated value makes sure that the key itself exists, so the "absent" case is about
        // a missing value and not about a missing key.
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"Other", 1);
        if (c.kind == 1) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"KorvexWaitsetUserTimeout", c.value);
        } else if (c.kind == 2) {
            // The text would be a valid 600 if it were converted. Expecting the default of 1800000
            // ms shows that a value of another type counts as absent.
            RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"KorvexWaitsetUserTimeout", L"600");
        }
        // The limit is checked straight after construction, with no thread started, so each
        // registry setting needs an object of its own. A waitset made without a manager carries
        // the bare server name as its id text, and its sequence begins as the text "0".
        CWaitSet waitSet(L"Work", L"mail.example.test", FALSE);
        EXPECT_EQ(c.expectedMs, waitSet.MaxIdleMs());
        EXPECT_TRUE(LogHas(c.logged));
        EXPECT_EQ(std::wstring(L"mail.example.test"), waitSet.GetIdText());
        EXPECT_EQ(L"0", waitSet.Sequence());
    }
}

TEST_F(WaitSetTest, BackoffAndWaitsStayBoundedAndAStopEndsEveryWait)
{
    // Each failure in a row adds 10 seconds up to a ceiling of 120: 11 failures give 110, 12 give
    // 120, and 13 or a million still give 120. No failures means no delay.
    const std::pair<int, int> backoff[] = {{0, 0}, {1, 10}, {2, 20}, {3, 30}, {11, 110}, {12, 120}, {13, 120},
                                           {1000000, 120}};
    for (auto [failures, secs] : backoff) {
        EXPECT_EQ(secs, CWaitSet::BackoffSecs(failures)) << failures;
    }
    EXPECT_EQ(5000u, CWaitSet::SecondsToWaitMs(5));
    EXPECT_EQ(INFINITE - 1, CWaitSet::SecondsToWaitMs(0xFFFFFFFFull));
    // The largest 64-bit count times 1000 does not fit in 64 bits, so this checks that the
    // conversion saturates at INFINITE - 1 and does not wrap round to some other wait.
    EXPECT_EQ(INFINITE - 1, CWaitSet::SecondsToWaitMs(~0ull));

    // The thread is not running: the stop event is set by hand, as StopWaitSetThread does.
    struct Stoppable : CWaitSet {
        Stoppable() : CWaitSet(L"Work", L"s", FALSE) {}
        void Stop() { m_stopEvent.Set(); }
    } waitSet;
    // With the stop event unset, even a wait of zero must return normally: an elapsed time must
    // not be mistaken for a stop.
    EXPECT_NO_THROW(waitSet.WaitOrShutdown(0));
    waitSet.Stop();
    const DWORD start = GetTickCount();
    // This wait is INFINITE - 1 milliseconds, more than 49 days, so nothing but the stop event can
    // end it within the five seconds allowed below.
    EXPECT_THROW(waitSet.WaitOrShutdown(CWaitSet::SecondsToWaitMs(~0ull)), Store::WaitSetThreadShutdownException);
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_TRUE(LogHas(L"Waitsets shutdown signalled"));
    // The result 1 tells that no thread was running. The server tests expect 0 from the same call,
    // where a live thread is stopped.
    EXPECT_EQ(1, waitSet.StopWaitSetThread());
}

// The send time is passed in, so the limits are tested without waiting for them. A time-out after
// 45000 ms is the normal end of a long poll and resets the failure count, while one at 44999 ms
// counts as a connection failure. A failed connect is explained by its duration: below 1000 ms as
// a client problem, from 1000 to 4999 ms as a reachable host with the server down, and from 5000
// ms by a third text.
TEST_F(WaitSetTest, TransportErrorsAreClassifiedByNumberAndSendTime)
{
    struct Case {
        DWORD number;
        DWORD sendMs;
        WaitSetOutcome outcome;
        // In this table received is true exactly where the failures are reset, that is for local
        // cancels and for the long time-out. The answers in the next test break that pairing, so
        // the two fields are stated separately.
        F failures;
        bool received;
        const wchar_t *logged;
    };
    const Case cases[] = {
        {6, 0, WaitSetOutcome::CancelledLocally, F::Reset, true, L"WINHTTP CANCELLED. Another thread closed"},
        {12017, 10, WaitSetOutcome::CancelledLocally, F::Reset, true, L"-> Terminate WaitSetThread"},
        {12002, 45000, WaitSetOutcome::TimedOut, F::Reset, true, L"TIMEOUT after 45000ms due to lesser of"},
        {12002, 44999, WaitSetOutcome::Failed, F::Add, false, L"TIMEOUT after 44999ms due to connection failure"},
        {12029, 999, WaitSetOutcome::Failed, F::Add, false, L"CAN'T CONNECT after 999ms (Client network adaptor"},
        {12030, 1000, WaitSetOutcome::Failed, F::Add, false, L"CAN'T CONNECT after 1000ms (Server host reachable"},
        {12029, 4999, WaitSetOutcome::Failed, F::Add, false, L"(Server host reachable but server likely down)"},
        {12030, 5000, WaitSetOutcome::Failed, F::Add, false, L"CAN'T CONNECT after 5000ms (Server likely not"},
        {12152, 0, WaitSetOutcome::Failed, F::Add, false, L"INVALID SERVER RESPONSE Server may have"},
        {12175, 0, WaitSetOutcome::None, F::Add, false, L"Unexpected RPC Exception:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        WaitVerdict verdict = CWaitSet::ClassifyException(Rpc::WinHttpException(c.number, FALSE), c.sendMs);
        EXPECT_EQ(c.outcome, verdict.outcome);
        EXPECT_EQ(c.failures, verdict.failures);
        EXPECT_EQ(c.received, verdict.received);
        EXPECT_TRUE(LogHas(c.logged));
    }
    // The counter goes from 4 to 5 with Add, stays at 5 with Unchanged and drops to 0 with Reset.
    // It is the caller's variable and is changed in place. The outcome beside each kind is just a
    // plausible companion.
    int failures = 4;
    CWaitSet::ApplyFailures({WaitSetOutcome::Failed, F::Add, false}, failures);
    EXPECT_EQ(5, failures);
    CWaitSet::ApplyFailures({WaitSetOutcome::None, F::Unchanged, true}, failures);
    EXPECT_EQ(5, failures);
    CWaitSet::ApplyFailures({WaitSetOutcome::TimedOut, F::Reset, true}, failures);
    EXPECT_EQ(0, failures);
}

// Each case gets a new waitset whose sequence is "0", so an expected "0" means that the answer
// left it alone. A fault counts as not received, whereas an answer without a usable seq is a
// failure that was received.
TEST_F(WaitSetTest, AnswersAreClassifiedAndOnlyAGoodSeqIsKept)
{
    // Ten thousand digits exceed every integer type, so keeping them unchanged shows that the
    // sequence is handled as text of any length and never turned into a number.
    const std::wstring longSeq(10000, L'7');
    struct Case {
        const char *name;
        std::wstring text;  // empty: no document
        WaitSetOutcome outcome;
        F failures;
        bool received;
        std::wstring sequence;  // after the answer
        const wchar_t *logged;
    };
    // A canceled attribute keeps the seq from being read, whatever its value: canceled="0" seq="3"
    // leaves the sequence at "0", and canceled="yes" without a seq is no failure. The value "1" is
    // the one here that yields CancelledByServer. The NO_SUCH_WAITSET text shows an empty id
    // because these objects never created a set on a server. The admin namespace case fails
    // because the waitset is built for the user edition.
    const std::vector<Case> cases = {
        {"no document", L"", WaitSetOutcome::None, F::Add, false, L"0", L"NULL WaitSetResponse"},
        {"seq", Answer(L"seq=\"12\""), WaitSetOutcome::None, F::Unchanged, true, L"12", L"Got WaitSetResponse"},
        {"long seq", Answer(L"seq=\"" + longSeq + L"\""), WaitSetOutcome::None, F::Unchanged, true, longSeq,
         L"Got WaitSetResponse"},
        {"no seq", Answer(L""), WaitSetOutcome::Failed, F::Add, true, L"0", L"failed to retrieve seq attribute"},
        {"cancelled", Answer(L"canceled=\"1\" seq=\"3\""), WaitSetOutcome::CancelledByServer, F::Unchanged, true, L"0",
         L"Please increase kxlocalconfig value 'korvex_waitset_max_per_account'"},
        {"canceled 0", Answer(L"canceled=\"0\" seq=\"3\""), WaitSetOutcome::None, F::Unchanged, true, L"0",
         L"Got WaitSetResponse"},
        {"canceled other", Answer(L"canceled=\"yes\""), WaitSetOutcome::None, F::Unchanged, true, L"0",
         L"Got WaitSetResponse"},
        {"auth expired", Fault(L"service.AUTH_EXPIRED"), WaitSetOutcome::AuthFailure, F::Add, false, L"0",
         L"Auth Failure: service.AUTH_EXPIRED"},
        {"auth required", Fault(L"service.AUTH_REQUIRED"), WaitSetOutcome::AuthFailure, F::Add, false, L"0",
         L"Auth Failure: service.AUTH_REQUIRED"},
        {"no such waitset", Fault(L"admin.NO_SUCH_WAITSET"), WaitSetOutcome::NoSuchWaitset, F::Add, false, L"0",
         L"NO_SUCH_WAITSET: '' doesn't exist on the server"},
        {"other fault", Fault(L"mail.NO_SUCH_MBOX"), WaitSetOutcome::Failed, F::Add, false, L"0",
         L"Soap Fault: mail.NO_SUCH_MBOX"},
        {"fault without code", Fault(L""), WaitSetOutcome::Failed, F::Add, false, L"0", L"Soap Fault: Unknown"},
        {"empty body", Envelope(L""), WaitSetOutcome::Failed, F::Add, true, L"0",
         L"ERROR_WINHTTP_UNRECOGNIZED_SCHEME or unknown exception"},
        {"other namespace", Envelope(L"<WaitSetResponse xmlns=\"urn:korvexAdmin\" seq=\"5\"/>"), WaitSetOutcome::Failed,
         F::Add, true, L"0", L"failed to retrieve seq attribute"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CWaitSet waitSet(L"Work", L"s", FALSE);
        IXMLDOMDocument2 *document = nullptr;
        if (!c.text.empty()) {
            document = Load(c.text);
            ASSERT_NE(nullptr, document);
        }
        // ClassifyAnswer hands the response out through this reference, and the caller has to
        // delete it whatever the verdict was. The pointer starts as null so that the deletion
        // below never sees an indeterminate value.
        Rpc::Response *response = nullptr;
        WaitVerdict verdict = waitSet.ClassifyAnswer(document, response);
        EXPECT_EQ(c.outcome, verdict.outcome);
        EXPECT_EQ(c.failures, verdict.failures);
        EXPECT_EQ(c.received, verdict.received);
        EXPECT_EQ(c.sequence, waitSet.Sequence());
        EXPECT_TRUE(LogHas(c.logged));
        Rpc::Response::Manager::DeleteResponse(response);
        if (document) {
            document->Release();
        }
    }
    // This checks the helper itself: the mutation test below relies on null for text that does not
    // parse.
    EXPECT_EQ(nullptr, Load(L"this is not XML <"));
}

TEST_F(WaitSetTest, AnAnswerIsReadOnceByAccountIdWhateverItsCase)
{
    // Eight elements boil down to four accounts. The two <a> elements with a missing or empty id
    // are dropped, and the three elements for {dddd-4} merge into one entry.
    IXMLDOMDocument2 *document = Load(Answer(
        L"seq=\"1\"", L"<a id=\"{AAAA-1}\"/><a/><a id=\"\"/><error id=\"{bbbb-2}\" t=\"MAILBOX_DELETED\"/>"
                      L"<error id=\"{CCCC-3}\"/><error id=\"{dddd-4}\" t=\"SOMETHING_NEW\"/><a id=\"{dddd-4}\"/>"
                      L"<error id=\"{dddd-4}\" t=\"WRONG_HOST_FOR_ACCOUNT\"/>"));
    ASSERT_NE(nullptr, document);
    Store::WaitSetAnswer answer = CWaitSet::ReadAnswer(document, FALSE);
    // The size is asserted before the lookups because indexing a map with a missing key would add
    // an empty entry and change the count.
    ASSERT_EQ(4u, answer.accounts.size());
    // The id was sent as {AAAA-1} and is found in lower case, so lower case is the form of the
    // keys. Code that looks up an account by id has to fold it in the same way.
    EXPECT_TRUE(answer.accounts[L"{aaaa-1}"].changed);
    EXPECT_FALSE(answer.accounts[L"{aaaa-1}"].error);
    EXPECT_EQ(L"MAILBOX_DELETED", answer.accounts[L"{bbbb-2}"].type);
    // An error element without a t attribute still marks the account as failed, with an empty
    // type. The flag and not the type therefore tells whether there was an error.
    EXPECT_TRUE(answer.accounts[L"{cccc-3}"].error);
    EXPECT_EQ(L"", answer.accounts[L"{cccc-3}"].type);
    // The first error of an account counts, and an error wins over a change.
    EXPECT_EQ(L"SOMETHING_NEW", answer.accounts[L"{dddd-4}"].type);
    EXPECT_TRUE(answer.accounts[L"{dddd-4}"].error);
    // The admin namespace reads none of the mail namespace's elements.
    EXPECT_TRUE(CWaitSet::ReadAnswer(document, TRUE).accounts.empty());
    document->Release();
}

// Each of the 400 rounds applies one to four small edits to a valid answer and sends the result
// through parsing, classification and account reading. The exact verdict is left open. What must
// hold is that nothing throws and that a text without a document leaves the sequence untouched.
TEST_F(WaitSetTest, MutatedAnswersAreClassifiedAndReadWithoutHarm)
{
    const std::wstring seed = Answer(L"seq=\"41\" canceled=\"0\"",
                                     L"<a id=\"{AAAA-1}\" token=\"9\"/><error id=\"{BBBB-2}\" t=\"MAILBOX_DELETED\"/>");
    // The generator is the one source of chance here, so the same seed produces the same edits
    // again and a failing round can be repeated.
    std::mt19937 random(TestSeed(60));
    // Most of these characters matter to XML, which makes the edits hit tags, quotes, entities and
    // ids. The non-ASCII character stands last because a hex escape in a literal takes in every
    // hex digit that follows it.
    const wchar_t alphabet[] = L"<>/=\"' a1{}-&;\x00e9";
    int parsed = 0;
    for (int round = 0; round < 400; ++round) {
        std::wstring text = seed;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The position is always inside the text, which requires a text that is not empty. The
            // check at the end of the loop body keeps it so for the next edit, since a remainder
            // by zero is undefined.
            const size_t at = random() % text.size();
            switch (random() % 3) {
            case 0:
                // One to eight characters are removed. Near the end erase takes just what is left,
                // so the count may reach past the text.
                text.erase(at, 1 + random() % 8);
                break;
            case 1:
                // The array has 16 elements with its terminating null. Subtracting 1 gives a
                // remainder by 15, so the index runs from 0 to 14 and a null is never inserted.
                text.insert(at, 1, alphabet[random() % (sizeof alphabet / sizeof alphabet[0] - 1)]);
                break;
            default:
                text[at] = alphabet[random() % (sizeof alphabet / sizeof alphabet[0] - 1)];
                break;
            }
            if (text.empty()) {
                text = L"<";
            }
        }
        IXMLDOMDocument2 *document = Load(text);
        CWaitSet waitSet(L"Work", L"s", FALSE);
        Rpc::Response *response = nullptr;
        // The verdict is value-initialised so that the checks below read defined fields even if
        // the call throws and the assignment never happens.
        WaitVerdict verdict{};
        // When the text did not parse, a null document is passed on purpose. It takes the same
        // path as the "no document" case of the table above.
        EXPECT_NO_THROW(verdict = waitSet.ClassifyAnswer(document, response));
        // Without an answer nothing was received and the sequence stays.
        if (!document) {
            EXPECT_FALSE(verdict.received);
            EXPECT_EQ(L"0", waitSet.Sequence());
        }
        if (document) {
            ++parsed;
            // Account reading is tried just for texts that parsed. It runs for refused answers
            // too, because it must not depend on the verdict.
            EXPECT_NO_THROW(CWaitSet::ReadAnswer(document, FALSE));
            document->Release();
        }
        Rpc::Response::Manager::DeleteResponse(response);
    }
    // If nearly every mutated text were malformed, the test would exercise the null path and
    // little else. This bound proves that a fair number of documents reached the readers.
    EXPECT_GT(parsed, 10);
}

// Whole cycles of a waitset thread against the test server, for the primary store of a profile
// whose session signs in as an account of the server's own (its id is the store owner's GUID).
class WaitSetServerTest : public StoreContextTest {
protected:
    // The steps depend on each other. The account gets a name and an id, the server learns both,
    // the session signs in with them, and then the store context is set up with the same
    // parameters. The request number is taken at the very end, so that nothing sent during set-up
    // appears among the calls a test counts.
    void SetUp() override
    {
        StoreContextTest::SetUp();
        // An ASSERT in the base class leaves just that function, so its failure has to be asked
        // for here before going on with a half-built fixture.
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        wchar_t name[64];
        swprintf(name, 64, L"ws-%lx-%u@korvex.test", GetCurrentProcessId(), ++m_round);
        m_account = name;
        Mapi::ProfileParams params = Params(TRUE, L"Waitset User", m_account.c_str(), 7);
        params.nSyncMsgTypes = 5;
        // Runs against one server share it: each account has an id of its own.
        ASSERT_EQ(S_OK, CoCreateGuid(&params.guidUserId));
        // StringFromGUID2 writes 38 characters with the braces plus a terminating null, so 64 is
        // ample. The braced form is what the server stores as the account's id.
        wchar_t guid[64] = {};
        StringFromGUID2(params.guidUserId, guid, 64);
        m_guid = guid;
        TestServer::Reply reply = m_server.Control(
            L"POST", L"/seed",
            "{\"accounts\": [{\"name\": \"" + Narrow(m_account) + "\", \"password\": \"ws-secret\", \"id\": \"" +
                Narrow(m_guid) + "\"}]}");
        ASSERT_EQ(200u, reply.status) << reply.body;
        // Under Wine a synchronous WinHTTP call that another thread closes ends only with the
        // server's answer: a short long poll bounds every cancel.
        reply = m_server.Control(L"POST", L"/config", "{\"waitset_timeout_ms\": 3000}");
        ASSERT_EQ(200u, reply.status) << reply.body;
        // The pointer is checked for null and not released on its own: TearDown gives it back
        // together with the other shared sessions.
        m_session = Rpc::UserSession::CreateInstance(L"Work", m_account.c_str(), L"ws-secret", m_server.Host().c_str(),
                                                     m_server.Port(), FALSE, 1, nullptr, false, 0, FALSE);
        ASSERT_NE(nullptr, m_session);
        m_context = Setup(m_first, params, L"Work");
        ASSERT_NE(nullptr, m_context);
        // The store holds the mailbox's current token: only later changes are reported.
        Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_first.store.Get());
        ASSERT_NE(nullptr, names);
        SPropValue token{};
        token.ulPropTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
        // SPropValue has a non-const string pointer although HrSetOneProp just reads it, hence the
        // cast. The first request of a test is expected to carry this "1" as its token.
        token.Value.lpszW = const_cast<wchar_t *>(L"1");
        ASSERT_EQ(S_OK, HrSetOneProp(m_first.store.Get(), &token));
        m_since = LastRequest();
    }
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so the context may still be
    // null. It is released before the sessions, and both go before COM is closed and the base
    // class takes down the stores.
    void TearDown() override
    {
        if (m_context) {
            m_context->Release();
        }
        Rpc::UserSession::ReleaseSharedSessions();
        CoUninitialize();
        StoreContextTest::TearDown();
    }
    // Each wide character is cut to one byte, which is right for ASCII alone. It serves here for
    // generated account names and GUID texts, and those are ASCII.
    static std::string Narrow(const std::wstring &text) { return std::string(text.begin(), text.end()); }

    // The agent filter limits the records to this process, since several test processes may share
    // the server. For process 0x1A4 the text is P1A4%20T: the doubled percent sign survives
    // snprintf as one and forms a URL-encoded space.
    std::wstring RequestsSince(long long since)
    {
        char agent[40];
        snprintf(agent, sizeof agent, "P%X%%20T", static_cast<unsigned>(GetCurrentProcessId()));
        return L"/requests?since=" + std::to_wstring(since) + L"&agent=" + std::wstring(agent, agent + strlen(agent));
    }
    // The number of the last request this process made so far.
    long long LastRequest()
    {
        const std::string body = m_server.Control(L"GET", RequestsSince(0)).body;
        // Searching from the end finds the newest record. The marker is 7 characters long, so the
        // number starts at offset 7. No match means that this process has made no request yet, and
        // 0 then selects everything.
        const size_t at = body.rfind("\"seq\": ");
        return at == std::string::npos ? 0 : std::atoll(body.c_str() + at + 7);
    }
    // This process's recorded calls of the name since the case began, oldest first.
    std::vector<std::string> Calls(const std::string &call)
    {
        // The records are fetched anew on every call and cut out by plain text search, without a
        // JSON parser. The bodies stay JSON-escaped, which is why the tests look for quotes with a
        // backslash in front of them.
        TestServer::Reply reply = m_server.Control(L"GET", RequestsSince(m_since));
        std::vector<std::string> bodies;
        const std::string marker = "\"call\": \"" + call + "\"";
        for (size_t at = reply.body.find(marker); at != std::string::npos; at = reply.body.find(marker, at + 1)) {
            // A record's body comes before its call.
            const size_t body = reply.body.rfind("\"body\": ", at);
            bodies.push_back(body == std::string::npos ? std::string() : reply.body.substr(body, at - body));
        }
        return bodies;
    }
    // Waits up to the time for the count of the account's recorded calls to reach count, then a
    // moment for the last one to be held.
    std::vector<std::string> WaitForCalls(const std::string &call, size_t count, DWORD ms = 20000)
    {
        // The default of 20000 ms means at most 400 polls with 50 ms between them, plus the time
        // of the polls themselves. On a time-out the calls found so far are returned, so the
        // caller must check the size. The list is not fetched again after the final sleep.
        std::vector<std::string> calls;
        for (DWORD i = 0; i < ms / 50 && (calls = Calls(call)).size() < count; ++i) {
            Sleep(50);
        }
        Sleep(300);
        return calls;
    }

    // GoogleTest builds a new fixture object for every test, so the counter has to be static to
    // give each test another account name.
    static inline unsigned m_round = 0;
    TestServer m_server;
    std::wstring m_account;
    std::wstring m_guid;
    Rpc::UserSession *m_session = nullptr;
    IStoreContext *m_context = nullptr;
    long long m_since = 0;
};

TEST_F(WaitSetServerTest, TheFirstCycleAddsThePrimaryAccountAndAStopDestroysTheWaitset)
{
    GUID owner{};
    ASSERT_TRUE(m_context->GetStoreOwnerGuid(owner));
    auto *waitSet = new CWaitSet(L"Work", m_server.Host().c_str(), FALSE);
    ASSERT_EQ(S_OK, waitSet->AddAccountToWaitset(m_account.c_str(), owner, m_first.store.Get(), TRUE));
    std::vector<std::string> waits = WaitForCalls("WaitSetRequest", 1);
    // The set must exist on the server before anything can wait on it, so a recorded wait implies
    // at least one create request.
    EXPECT_GE(Calls("CreateWaitSetRequest").size(), 1u);
    ASSERT_EQ(1u, waits.size());
    // The first wait adds the account along with the token that SetUp wrote into the store, and it
    // starts from sequence 0.
    EXPECT_NE(std::string::npos, waits[0].find("<add>")) << waits[0];
    EXPECT_NE(std::string::npos, waits[0].find("token=\\\"1\\\"")) << waits[0];
    EXPECT_NE(std::string::npos, waits[0].find("seq=\\\"0\\\"")) << waits[0];

    // Adding the account again cancels the held request locally: the next one adds it again at once.
    const DWORD start = GetTickCount();
    ASSERT_EQ(S_OK, waitSet->AddAccountToWaitset(m_account.c_str(), owner, m_first.store.Get(), TRUE));
    waits = WaitForCalls("WaitSetRequest", 2);
    ASSERT_EQ(2u, waits.size());
    // A cancel by the client resets the failure count, so BackoffSecs gives 0. Had it counted as a
    // failure, the next request would come 10 seconds later. The limit of 8 seconds still leaves
    // room for the 3000 ms poll that can delay the cancel.
    EXPECT_LT(GetTickCount() - start, 8000u);  // no back-off of 10 s
    EXPECT_NE(std::string::npos, waits[1].find("<add>")) << waits[1];

    // A stop during the held request returns, destroys the waitset on the server and drops the connection.
    const size_t destroys = Calls("DestroyWaitSetRequest").size();
    EXPECT_EQ(0, waitSet->StopWaitSetThread());
    // The count is compared with the one taken just before the stop. Since it is read right after
    // StopWaitSetThread returned, it also shows that the destroy request was sent before the
    // return and not left to the background.
    EXPECT_EQ(destroys + 1, Calls("DestroyWaitSetRequest").size());
    EXPECT_FALSE(waitSet->HasConnection());
    EXPECT_TRUE(waitSet->WaitSetId().empty());
    delete waitSet;
}

TEST_F(WaitSetServerTest, ADroppedSetIsMadeAgainWithTheAccountAddedInTheSameCycle)
{
    GUID owner{};
    ASSERT_TRUE(m_context->GetStoreOwnerGuid(owner));
    CWaitSet waitSet(L"Work", m_server.Host().c_str(), FALSE);
    ASSERT_EQ(S_OK, waitSet.AddAccountToWaitset(m_account.c_str(), owner, m_first.store.Get(), TRUE));
    ASSERT_EQ(1u, WaitForCalls("WaitSetRequest", 1).size());
    // The server drops the set: the thread creates it again and adds the account in the same cycle.
    TestServer::Reply reply = m_server.Control(L"POST", L"/waitsets",
                                               "{\"account\": \"" + Narrow(m_account) + "\", \"drop\": true}");
    ASSERT_EQ(200u, reply.status) << reply.body;
    // A set missing on the server counts as one failure, so the thread waits 10 seconds before it
    // creates the set again. That is why this wait gets 30 seconds.
    ASSERT_EQ(2u, WaitForCalls("CreateWaitSetRequest", 2, 30000).size());
    std::vector<std::string> waits = WaitForCalls("WaitSetRequest", 2);
    ASSERT_EQ(2u, waits.size());
    EXPECT_NE(std::string::npos, waits[1].find("<add>")) << waits[1];
    // The new set knows nothing of the old one's sequence, so the request has to start from 0
    // again.
    EXPECT_NE(std::string::npos, waits[1].find("seq=\\\"0\\\"")) << waits[1];
    EXPECT_TRUE(LogHas(L"NO_SUCH_WAITSET -> Reissue CreateWaitSetRequest+WaitSetRequest in 10s"));

    EXPECT_EQ(0, waitSet.StopWaitSetThread());
}

TEST_F(WaitSetServerTest, AServerChangeSyncsTheStoreAfterTheDelayAndTheNextRequestCarriesTheSeq)
{
    // The delay is shortened to one second before the waitset exists, so it is in place whenever
    // the thread reads it. The logged "will sync in 1s" proves that it was used.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"PreSyncDelaySecsAfterRemoteChange", 1);
    GUID owner{};
    ASSERT_TRUE(m_context->GetStoreOwnerGuid(owner));
    CWaitSet waitSet(L"Work", m_server.Host().c_str(), FALSE);
    ASSERT_EQ(S_OK, waitSet.AddAccountToWaitset(m_account.c_str(), owner, m_first.store.Get(), TRUE));
    std::vector<std::string> waits = WaitForCalls("WaitSetRequest", 1);
    ASSERT_EQ(1u, waits.size());
    TestServer::Reply reply = m_server.Control(
        L"POST", L"/change", "{\"account\": \"" + Narrow(m_account) + "\", \"ops\": [{\"op\": \"add_tag\", \"name\": \"ws\"}]}");
    ASSERT_EQ(200u, reply.status) << reply.body;
    // The second wait goes out after the delay and the sync of the store, hence the longer limit
    // of 60 seconds.
    waits = WaitForCalls("WaitSetRequest", 2, 60000);
    ASSERT_EQ(2u, waits.size());
    // The request repeats the seq from the answer that reported the change: the first wait carried
    // 0 and this one carries 1.
    EXPECT_NE(std::string::npos, waits[1].find("seq=\\\"1\\\"")) << waits[1];
    EXPECT_TRUE(LogHas(L"changed - will sync in 1s."));
    EXPECT_TRUE(LogHas(L"Finished syncing '" + m_account + L"'"));
    EXPECT_EQ(0, waitSet.StopWaitSetThread());
}

TEST_F(WaitSetServerTest, AnAccountErrorRemovesTheAccountAndAWrongHostFindsNoManagerToReallocateIt)
{
    struct Case {
        const char *type;
        const wchar_t *logged;
    };
    const Case cases[] = {
        {"MAILBOX_DELETED", L"MAILBOX_DELETED for '"},
        {"WRONG_HOST_FOR_ACCOUNT", L"is not reallocated"},
    };
    GUID owner{};
    ASSERT_TRUE(m_context->GetStoreOwnerGuid(owner));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // Both passes use the same account and process, so the starting point is moved forward.
        // Without that, the calls of the first pass would be counted in the second and the exact
        // counts of 1 would fail.
        m_since = LastRequest();
        CWaitSet waitSet(L"Work", m_server.Host().c_str(), FALSE);
        ASSERT_EQ(S_OK, waitSet.AddAccountToWaitset(m_account.c_str(), owner, m_first.store.Get(), TRUE));
        ASSERT_EQ(1u, WaitForCalls("WaitSetRequest", 1).size());
        TestServer::Reply reply = m_server.Control(
            L"POST", L"/waitsets", "{\"account\": \"" + Narrow(m_account) + "\", \"error\": \"" + c.type + "\"}");
        ASSERT_EQ(200u, reply.status) << reply.body;
        // The account leaves the list; with none left the thread ends and destroys its waitset.
        for (int i = 0; i < 200 && waitSet.IsRunning(); ++i) {
            Sleep(50);
        }
        EXPECT_FALSE(waitSet.IsRunning());
        // An error on the single account empties the list and so ends the thread without any call
        // to StopWaitSetThread. The single destroy request below therefore comes from the thread's
        // own exit.
        EXPECT_EQ(0u, waitSet.Accounts().Count());
        EXPECT_TRUE(LogHas(c.logged));
        EXPECT_TRUE(LogHas(L"1 WaitSetResponse errors"));
        EXPECT_TRUE(LogHas(L"No accounts in account list -> exiting WaitSetThread"));
        EXPECT_EQ(1u, Calls("DestroyWaitSetRequest").size());
        EXPECT_FALSE(waitSet.HasConnection());
    }
}

TEST_F(WaitSetServerTest, TheManagerWatchesPrimaryStoresOfOneServerOnly)
{
    using Store::CWaitSetManager;
    IStoreContext *delegate = Setup(m_second, Params(FALSE, L"Bob", L"bob@example.test", 2), L"Work");
    ASSERT_NE(nullptr, delegate);
    {
        CWaitSetManager manager;
        EXPECT_EQ(1, CWaitSetManager::InstanceCount());
        // A delegate store of the user edition is never watched.
        EXPECT_EQ(S_OK, manager.AllocateAccountToWaitSet(L"bob@example.test", m_second.store.Get(), FALSE));
        EXPECT_TRUE(LogHas(L"Suppressing WaitSet registration for delegate account 'bob@example.test'"));
        EXPECT_EQ(0u, manager.WaitSetCount());
        // A missing account name is refused with an error code, unlike the delegate above, which
        // is skipped with S_OK.
        EXPECT_EQ(E_INVALIDARG, manager.AllocateAccountToWaitSetInternal(nullptr, m_first.store.Get()));
        // The primary store's server gets a waitset named after it and its manager.
        EXPECT_EQ(S_OK, manager.AllocateAccountToWaitSet(m_account.c_str(), m_first.store.Get(), TRUE));
        ASSERT_EQ(1u, manager.WaitSetCount());
        Store::CWaitSet *waitSet = manager.FindWaitSet(L"mail.example.test");
        ASSERT_NE(nullptr, waitSet);
        EXPECT_EQ(std::wstring(L"mail.example.test owned by manager ") + manager.GetIdText(), waitSet->GetIdText());
        EXPECT_EQ(1u, waitSet->Accounts().Count());
        // Another server in the same manager is refused and listed.
        Mapi::ProfileParams other = Params(TRUE, L"Cy", L"cy@example.test", 3);
        other.wsServerName = L"other.example.test";
        StoreContextManager::StoreKey key = KeyOf(m_second.store.Get());
        // The manager may hold the context more than once, so it is removed until the call reports
        // nothing left. The second store can then be set up afresh as a primary store of another
        // server.
        while (g_StoreContextManager.RemoveStoreContext(key)) {
        }
        delegate->Release();
        delegate = Setup(m_second, other, L"Work");
        ASSERT_NE(nullptr, delegate);
        // The refusal still returns S_OK. It shows in the unchanged count of waitsets and in the
        // log, so a caller cannot tell from the result that the account is not being watched.
        EXPECT_EQ(S_OK, manager.AllocateAccountToWaitSetInternal(L"cy@example.test", m_second.store.Get()));
        EXPECT_EQ(1u, manager.WaitSetCount());
        EXPECT_TRUE(LogHas(L"Already got WaitSet but for different server"));
        EXPECT_TRUE(LogHas(L"Orphan WaitSets in this manager:"));
        EXPECT_TRUE(LogHas(L"could not find or create wait request object for user: other.example.test"));
    }
    EXPECT_EQ(0, CWaitSetManager::InstanceCount());
    // Without a manager there is nothing to stop; sync is off in this process, so none is made.
    EXPECT_EQ(0, g_StoreContextManager.StopWaitsets());
    g_StoreContextManager.StartWaitsets();
    EXPECT_EQ(nullptr, g_StoreContextManager.GetWaitSetMgr());
    EXPECT_TRUE(LogHas(L"Waitsets disabled because sync not enabled for this process"));
    // S_FALSE tells the caller that no manager exists and that the account was not registered,
    // without making it an error.
    EXPECT_EQ(S_FALSE, g_StoreContextManager.AllocateAccountToCurrentWaitSetMgr(m_account.c_str(), m_first.store.Get(), TRUE));
    delegate->Release();
}

// The delayed start: due once, cancelled before it is due, and unscheduling waits for a running callback.
struct CountingScheduler : Store::StartWaitsetsScheduler {
    explicit CountingScheduler(DWORD dueMs, DWORD workMs = 0) : StartWaitsetsScheduler(dueMs), m_workMs(workMs) {}
    // The derived destructor has to do this. Once it has finished, the part with OnDue and the
    // counters is gone, and a callback still running would reach into a destroyed object.
    ~CountingScheduler() override { UnscheduleStartWaitSets(); }
    void OnDue() override
    {
        // Counting before and after the work lets a test see a callback that has begun but not
        // ended, which is the state in which unscheduling has to wait.
        m_started.fetch_add(1);
        Sleep(m_workMs);
        m_finished.fetch_add(1);
    }
    DWORD m_workMs;
    // The test sleeps without pumping messages while the callback runs, so the callback is on
    // another thread and the counters must be atomic.
    std::atomic<int> m_started{0};
    std::atomic<int> m_finished{0};
};

TEST_F(WaitSetTest, TheDelayedStartRunsOnceUnlessItIsCancelledFirst)
{
    EXPECT_EQ(120000u, Store::StartWaitsetsScheduler::kStartDelayMs);
    {
        CountingScheduler scheduler(100);
        EXPECT_FALSE(scheduler.IsStartWaitsetsScheduled());
        scheduler.ScheduleStartWaitSets();
        // Scheduling a second time while one start is pending must not add a timer. The pause of
        // 200 ms after the first run is twice the delay, so a second timer would have raised the
        // count to 2.
        scheduler.ScheduleStartWaitSets();
        EXPECT_TRUE(scheduler.IsStartWaitsetsScheduled());
        for (int i = 0; i < 100 && scheduler.m_finished.load() == 0; ++i) {
            Sleep(20);
        }
        Sleep(200);
        EXPECT_EQ(1, scheduler.m_finished.load());
        // The handles stay set after the timer fired: scheduling again does nothing.
        EXPECT_TRUE(scheduler.IsStartWaitsetsScheduled());
        scheduler.ScheduleStartWaitSets();
        Sleep(300);
        EXPECT_EQ(1, scheduler.m_started.load());
        scheduler.UnscheduleStartWaitSets();
        EXPECT_FALSE(scheduler.IsStartWaitsetsScheduled());
    }
    {
        CountingScheduler scheduler(400);
        scheduler.ScheduleStartWaitSets();
        scheduler.UnscheduleStartWaitSets();
        // The wait goes well past the 400 ms at which the timer would have fired, so a count of 0
        // means that it was cancelled and not merely late.
        Sleep(700);
        EXPECT_EQ(0, scheduler.m_started.load());
    }
    {
        CountingScheduler scheduler(10, 500);
        scheduler.ScheduleStartWaitSets();
        // Unscheduling must meet a running callback, so the test first waits until OnDue has
        // begun. The callback then sleeps 500 ms; if unscheduling returned without waiting, the
        // finished count would still be 0.
        for (int i = 0; i < 100 && scheduler.m_started.load() == 0; ++i) {
            Sleep(5);
        }
        scheduler.UnscheduleStartWaitSets();
        EXPECT_EQ(1, scheduler.m_finished.load());  // waited for the running callback
    }
    // The client's start-up schedules the manager's own delayed start; the first sync request cancels it.
    Store::StartWaitsetsScheduler &start = g_StoreContextManager.GetStartWaitsetsScheduler();
    g_StoreContextManager.OnOutlookStartupComplete();
    EXPECT_TRUE(start.IsStartWaitsetsScheduled());
    // The manager is global and outlives this test, so its timer is cancelled here and cannot fire
    // into a later case.
    start.UnscheduleStartWaitSets();
    EXPECT_FALSE(start.IsStartWaitsetsScheduled());
}

}  // namespace
}  // namespace Korvex::Test::StoreContexts

namespace Korvex::Test::StoreContexts {
namespace {

// A child's primary store "Work" of first.kdb in the folder, its context set up as the logon
// does, with one reference for the caller (null when that failed).
IStoreContext *PrimaryInChild(const std::wstring &folder, KvxPstTest::Logon &first)
{
    // A child process has no fixture, so the allocators and the named properties are set up by
    // hand before the store context is made.
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    // The logon goes into the caller's variable because the store has to outlive the context built
    // on it.
    first = KvxPstTest::Provider::Open(std::filesystem::path(folder) / L"first.kdb");
    IMsgStore *store = first.store.Get();
    Mapi::NamedPropsManager::SetNamedProps(store);
    g_StoreContextManager.SetupContextForStore(store, store, L"Work");
    IStoreContext *context = nullptr;
    g_StoreContextManager.GetContextForStore(store, &context, 0);
    // When initialisation fails, both holds are undone: the manager's entry is removed and the
    // reference obtained here is released. The caller has nothing to clean up after a null.
    if (context && !context->InitStoreContext(first.support, L"Work", Params(TRUE, L"Ann", L"ann@example.test", 1))) {
        g_StoreContextManager.RemoveStoreContext(store);
        context->Release();
        return nullptr;
    }
    return context;
}

// With sync enabled: OnShutdown_ ends the sync loop and signals the shutdown event; a cancelled
// shutdown brings SYNCMAIN back (the flag cleared) and a queued sync runs.
KVX_CHILD_ROLE(shutdown_then_abort)
{
    // The process is put on the list of sync-enabled programs before the first query. Exit code 10
    // means that this or MAPI failed, 11 that there is no store context, and 1 to 4 name the stage
    // that went wrong.
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"SyncEnabledProcesses", L"sp_test.exe");
    if (!Util::IsSyncEnabledForThisProcess() || MAPIInitialize(nullptr) != S_OK) {
        return 10;
    }
    int code = 0;
    {
        // The inner block makes the log and the store logon end before MAPIUninitialize is called.
        // The objects opened through MAPI must not outlive it.
        LogCapture log;
        KvxPstTest::Logon first;
        IStoreContext *context = PrimaryInChild(args.at(0), first);
        if (!context) {
            return 11;
        }
        IMsgStore *store = first.store.Get();
        HANDLE shutdown = CreateEventW(nullptr, TRUE, FALSE, L"Korvex_OutlookShutdownInitiated");
        HANDLE complete = OpenEventW(SYNCHRONIZE, FALSE, L"KorvexHarness_SyncCompleteEvent");
        // From here on the first failing stage keeps its number: later checks are skipped once
        // code is set, but the calls themselves and the clean-up still run.
        if (!g_StoreContextManager.InitializeStartThreads()) {
            code = 1;
        }
        g_StoreContextManager.OnShutdown_();
        const bool signalled = WaitForSingleObject(shutdown, 0) == WAIT_OBJECT_0;
        // After the shutdown four things must hold together: the flag is set, the named event is
        // signalled, the signal was logged exactly once, and the start threads count as not
        // initialised, so that they can be started again.
        if (!code && (!g_StoreContextManager.IsShuttingDown() || !signalled ||
                      log.Count(Util::LogBits::General, L"Signalling Korvex_OutlookShutdownInitiated shutdown event") != 1 ||
                      g_StoreContextManager.GetDoneInitializeStartThreads())) {
            code = 2;
        }
        g_StoreContextManager.OnAbortShutdown_();
        // The abort has to reverse the shutdown completely. With the flag still set, or the
        // threads not marked as started, the sync queued below would not prove that the loop is
        // back.
        if (!code && (g_StoreContextManager.IsShuttingDown() || !g_StoreContextManager.GetDoneInitializeStartThreads() ||
                      log.Count(Util::LogBits::General, L"Successfully reinitialized sync thread") != 1)) {
            code = 3;
        }
        // The restarted loop takes a queued sync.
        g_StoreContextManager.QueueSync(store, 1);
        bool ran = false;
        // The sync runs on another thread, so the log is polled every 10 ms for up to about 10
        // seconds.
        for (int i = 0; i < 1000 && !ran; ++i) {
            Sleep(10);
            ran = log.Count(Util::LogBits::General, L"ProcessSyncRequest returned") >= 1;
        }
        if (!code && !ran) {
            code = 4;
        }
        // The sync thread is stopped before the context and the store go away, because it works on
        // both of them.
        g_StoreContextManager.StopSyncThread();
        g_StoreContextManager.RemoveStoreContext(store);
        context->Release();
        CloseHandle(complete);
        CloseHandle(shutdown);
    }
    MAPIUninitialize();
    RegistrySandbox::Clean();
    return code;
}

TEST_F(StoreContextTest, ACancelledShutdownBringsTheSyncThreadBackAndAQueuedSyncRuns)
{
    EXPECT_EQ(0, RunChild("shutdown_then_abort", {m_dir.Path().wstring()}));
}

}  // namespace
}  // namespace Korvex::Test::StoreContexts

namespace Korvex::Test::StoreContexts {
namespace {

// The count covers the whole capture, in both the general and the warning log. A caller that waits
// for a second occurrence therefore passes 2, not 1. With the default time the loop makes up to
// 2250 rounds of 20 ms.
bool WaitForLog(const LogCapture &log, const std::wstring &fragment, size_t count, DWORD ms = 45000)
{
    for (DWORD waited = 0; waited < ms; waited += 20) {
        if (log.Count(Util::LogBits::General, fragment) + log.Count(Util::LogBits::Warning, fragment) >= count) {
            return true;
        }
        MSG msg;
        // Messages are dispatched between the checks so that work which reaches this thread
        // through its message queue is not held up by the waiting.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
        }
        Sleep(20);
    }
    return false;
}

// In a copy named as the client: the offline object comes from the library of the client's major
// version (args: the store folder, the version); the connection-state thread's sink follows the
// profile's state: offline drops the waitsets and refuses non-forced syncs, online starts SYNCMAIN
// and syncs every store, a second online notification starts no thread and syncs again.
KVX_CHILD_ROLE(offline_state_in_client)
{
    if (Util::GetApplicationType() != Util::AppTypeOutlook) {
        return 20;
    }
    const int major = std::stoi(args.at(1));
    // The client's version is taken from the class registration, so the role sets it to the
    // version under test. The object lives to the end of the role and covers every lookup.
    ClassesValue version(L"Outlook.Application\\CurVer", L"", L"Outlook.Application." + std::to_wstring(major));
    const std::wstring switchKey = L"Software\\KorvexTest\\Offline\\Work";
    // State 2 is online and 1 is offline, as the transitions logged further down show. It is set
    // before the context exists, so the process begins online.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, switchKey, L"State", 2);
    if (!Util::IsSyncEnabledForThisProcess() || MAPIInitialize(nullptr) != S_OK) {
        return 10;
    }
    int code = 0;
    {
        LogCapture log;
        KvxPstTest::Logon first;
        IStoreContext *context = PrimaryInChild(args.at(0), first);
        if (!context) {
            return 11;
        }
        IMsgStore *store = first.store.Get();
        Store::IMAPIOfflineMgr *offline = nullptr;
        const bool opened = SUCCEEDED(Store::GetOfflineMgr(L"Work", &offline)) && offline;
        const wchar_t *expected = major > 14 ? L"OLMAPI32.DLL" : L"MSMAPI32.DLL";
        const wchar_t *other = major > 14 ? L"MSMAPI32.DLL" : L"OLMAPI32.DLL";
        // Version 14 belongs to MSMAPI32.DLL and 16 to OLMAPI32.DLL. Checking that the other
        // library is not loaded shows that the choice was made by version and not by trying both.
        if (!opened || !GetModuleHandleW(expected) || GetModuleHandleW(other)) {
            code = 1;
        }
        if (offline) {
            offline->Release();
        }
        // The context's initialisation started the connection-state thread; a second start is refused.
        if (!code && g_StoreContextManager.InitializeConnStateThread()) {
            code = 2;
        }
        // A switch before the thread's sink is advised would reach no sink.
        if (!code && !WaitForLog(log, L"Offline state sink advised", 1)) {
            code = 7;
        }
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, switchKey, L"State", 1);
        if (!code && !WaitForLog(log, L"Outlook has transitioned from online to  offline", 1)) {
            code = 3;
        }
        // Offline, a sync that is not forced is turned away at the queue, and the waitset manager
        // is gone. Either one remaining gives exit code 4.
        if (!code && (g_StoreContextManager.QueueSync(store, 0) || g_StoreContextManager.GetWaitSetMgr())) {
            code = 4;
        }
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, switchKey, L"State", 2);
        if (!code && (!WaitForLog(log, L"Outlook has transitioned from offline to online", 1) ||
                      !WaitForLog(log, L"Scheduling sync for store: 1 of 1", 1) ||
                      !g_StoreContextManager.GetDoneInitializeStartThreads())) {
            code = 5;
        }
        Sleep(1000);
        KvxAtl::CComObject<Store::COfflineObj> *sink = nullptr;
        KvxAtl::CComObject<Store::COfflineObj>::CreateInstance(&sink);
        if (sink) {
            // CreateInstance returns an ATL object with a reference count of zero. The AddRef
            // gives the test a reference of its own for the length of the call, and the Release
            // below deletes the object.
            sink->AddRef();
            Store::MapiOfflineNotify online{sizeof(Store::MapiOfflineNotify), Store::kNotifyStateChange, 0, {3, 1, 2}};
            sink->Notify(&online);
            sink->Release();
        }
        // Both counts cover the whole run. One start of the sync thread in total means that the
        // repeated notification started none, while the second "1 of 1" line shows that it did
        // sync the stores again.
        if (!code && (log.Count(Util::LogBits::General, L"Initializing Sync thread...") != 1 ||
                      !WaitForLog(log, L"Scheduling sync for store: 1 of 1", 2))) {
            code = 6;
        }
        // The connection-state thread is stopped first because its sink starts the sync thread and
        // queues syncs when the client goes online. Stopped in the other order, it could bring the
        // sync thread back.
        g_StoreContextManager.StopConnectionStateThread();
        g_StoreContextManager.StopSyncThread();
        g_StoreContextManager.RemoveStoreContext(store);
        context->Release();
    }
    MAPIUninitialize();
    RegistrySandbox::Clean();
    return code;
}

TEST_F(StoreContextTest, TheClientsOfflineStateIsFollowedThroughTheLibraryOfItsVersion)
{
    // The two versions lie on either side of the limit of 14 that decides between the libraries.
    // Each runs in a process of its own, since a library loaded for one version would spoil the
    // check for the other.
    for (const wchar_t *major : {L"14", L"16"}) {
        SCOPED_TRACE(major);
        const ProcessResult result =
            RunProgram(BinDir() + L"\\outlook.exe", {L"--child=offline_state_in_client", m_dir.Path().wstring(), major}, 120000);
        EXPECT_TRUE(result.finished);
        EXPECT_EQ(0u, result.exitCode);
    }
}

}  // namespace
}  // namespace Korvex::Test::StoreContexts

namespace Korvex::Test::StoreContexts {
namespace {

// With sync enabled (args: store folder, account, its id): rounds of starting the waitsets and
// destroying their manager just as the waitset thread reinstates the account after a
// WRONG_HOST_FOR_ACCOUNT answer end without a deadlock. Under Wine a round whose thread has sent
// its next request lasts until the server answers (a closed WinHTTP call does not end at once), so
// the case runs 25 rounds rather than 100.
constexpr int kReinstateRounds = 25;
// Every round steers the server to answer with the host error, starts the waitsets, waits for the
// detection to be logged and stops the manager at once. Exit codes 10 and 11 stand for a failed
// set-up, 1 to 4 for a step within a round, and 5 for a manager left over at the end.
KVX_CHILD_ROLE(destroy_while_reinstating)
{
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"SyncEnabledProcesses", L"sp_test.exe");
    if (!Util::IsSyncEnabledForThisProcess() || MAPIInitialize(nullptr) != S_OK ||
        FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 10;
    }
    const std::wstring account = args.at(1);
    TestServer server;
    int code = 0;
    {
        LogCapture log;
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
        KvxPstTest::Logon first = KvxPstTest::Provider::Open(std::filesystem::path(args.at(0)) / L"first.kdb");
        IMsgStore *store = first.store.Get();
        Mapi::NamedPropsManager::SetNamedProps(store);
        Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
        // Both properties must be in the store before the context is initialised and the waitsets
        // start. PrimaryInChild has no room for that step, so the role opens the store itself.
        SPropValue values[2]{};
        values[0].ulPropTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2);
        values[0].Value.i = 2;  // the initial sync is complete
        values[1].ulPropTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
        values[1].Value.lpszW = const_cast<wchar_t *>(L"1");
        store->SetProps(2, values, nullptr);
        Mapi::ProfileParams params = Params(TRUE, L"Waitset User", account.c_str(), 7);
        params.nSyncMsgTypes = 5;
        params.wsServerName = server.Host().c_str();
        // The id must be the one under which the fixture registered the account on the server. It
        // arrives in braced form, which CLSIDFromString parses directly.
        CLSIDFromString(args.at(2).c_str(), &params.guidUserId);
        // This process needs a session of its own: the one that the fixture created lives in the
        // parent.
        Rpc::UserSession::CreateInstance(L"Work", account.c_str(), L"ws-secret", server.Host().c_str(), server.Port(),
                                         FALSE, 1, nullptr, false, 0, FALSE);
        g_StoreContextManager.SetupContextForStore(store, store, L"Work");
        IStoreContext *context = nullptr;
        g_StoreContextManager.GetContextForStore(store, &context, 0);
        if (!context || !context->InitStoreContext(first.support, L"Work", params)) {
            return 11;
        }
        const std::string steer = "{\"account\": \"" + std::string(account.begin(), account.end()) +
                                  "\", \"error\": \"WRONG_HOST_FOR_ACCOUNT\"}";
        const std::wstring detected = L"WRONG_HOST_FOR_ACCOUNT/ERROR_LOADING_MAILBOX was detected";
        for (int round = 0; round < kReinstateRounds && !code; ++round) {
            if (server.Control(L"POST", L"/waitsets", steer).status != 200) {
                code = 1;
                break;
            }
            g_StoreContextManager.StartWaitsets();
            if (!g_StoreContextManager.GetWaitSetMgr()) {
                code = 2;
                break;
            }
            const size_t before = log.Count(Util::LogBits::Warning, detected);
            // Polling every 2 ms keeps the gap between the detection and the stop short, so that
            // the stop falls into the reinstatement as often as possible. The loop gives up after
            // 1000 polls.
            for (int i = 0; i < 1000 && log.Count(Util::LogBits::Warning, detected) == before; ++i) {
                Sleep(2);
            }
            if (log.Count(Util::LogBits::Warning, detected) == before) {
                code = 3;
            }
            // StopWaitsets returns 1 when it ended a manager and 0 when there was none, so
            // anything but 1 means that the round did not destroy the manager it had started.
            if (g_StoreContextManager.StopWaitsets() != 1 || g_StoreContextManager.GetWaitSetMgr()) {
                code = 4;
            }
        }
        if (!code && Store::CWaitSetManager::InstanceCount() != 0) {
            code = 5;
        }
        g_StoreContextManager.RemoveStoreContext(store);
        context->Release();
        Rpc::UserSession::ReleaseSharedSessions();
    }
    CoUninitialize();
    MAPIUninitialize();
    RegistrySandbox::Clean();
    return code;
}

TEST_F(WaitSetServerTest, DestroyingTheManagerWhileAThreadReinstatesAnAccountNeverDeadlocks)
{
    // A deadlock in the child cannot report itself through an exit code. It shows as a child that
    // has not ended within 240 seconds, a limit that leaves room for 25 rounds which may each wait
    // for a 3000 ms poll.
    EXPECT_EQ(0, RunChild("destroy_while_reinstating", {m_dir.Path().wstring(), m_account, m_guid}, 240000));
}

}  // namespace
}  // namespace Korvex::Test::StoreContexts
