// Each way the test server can answer, met by the client through the real path: fault headers and
// fault bodies, error pages and statuses above 500, authentication challenges, DoSFilter retries,
// resets and short bodies, chunked, padded and LF-only answers, answers that spill to a file, and
// redirects with their port and auth cookie.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ExchangeTest.h"
#include "LogCapture.h"
#include "Requests/NoOpRequest.h"
#include "Rpc/MailServiceException.h"
#include "Rpc/NginxException.h"
#include "Rpc/ServiceFaultException.h"
#include "Rpc/WinHttpException.h"
#include "ScopedInterface.h"
#include "ScriptedUi.h"

namespace Korvex::Test {
namespace {

using namespace Korvex::Rpc;
namespace LogBits = Util::LogBits;

class AnswerShapes : public ExchangeTest {
protected:
    // The base fixture's SetUp comes first, because signing in and connecting both use the server
    // script it prepares. Each test then starts with a signed-in session already set on a
    // synchronous connection.
    void SetUp() override
    {
        ExchangeTest::SetUp();
        session = SignedIn();
        connection = Connect();
        connection->SetSession(session.get());
    }

    // The no-op's answer document, after the injection.
    AnswerDoc NoOp(const std::string &injection = std::string())
    {
        // An injection has to be with the server before the request goes out. With an empty string
        // nothing is injected and the server gives its ordinary answer, which the tests use as
        // reference or to show that the connection still works.
        if (!injection.empty()) {
            script.Inject(injection);
        }
        NoOpRequest noOp;
        return Send(*connection, noOp);
    }

    // Declared before the connection on purpose: members are destroyed in reverse order, so the
    // connection goes first and never outlives the session whose raw pointer it was given.
    std::unique_ptr<FakeSession> session;
    std::unique_ptr<Connection> connection;
};

TEST_F(AnswerShapes, FaultHeadersGiveAServiceFaultException)
{
    try {
        // "headers": true makes the difference here: with the fault in the answer's headers the
        // exchange itself throws, while the same fault in the body alone comes back as a document.
        NoOp(R"({"call": "NoOpRequest", "fault": "mail.MAINTENANCE", "reason": "down for a while", "headers": true})");
        FAIL() << "no exception";
    } catch (const ServiceFaultException &fault) {
        EXPECT_STREQ(L"mail.MAINTENANCE", fault.FaultCode());
        EXPECT_STREQ(L"down for a while", fault.ExcepText());
        ASSERT_NE(nullptr, fault.Response());
        // The exception carries the answer's body as well, so a caller can still read the fault
        // document after the throw.
        EXPECT_NE(nullptr, strstr(fault.Response(), "<Code>mail.MAINTENANCE</Code>"));
    }
    // The status is recorded before the exception leaves the exchange and can be asked for
    // afterwards.
    EXPECT_EQ(500u, connection->GetLastHttpStatusCode());
}

TEST_F(AnswerShapes, AFaultBodyIsLeftToTheFactory)
{
    AnswerDoc answer = NoOp(R"({"call": "NoOpRequest", "fault": "mail.MAINTENANCE", "reason": "down"})");
    // The factory returns the exception object as a response instead of throwing it, picking the
    // class by the fault code; hence the cast on the pointer and no catch.
    MadeResponse response(Response::Manager::NewResponse(answer.get()));
    EXPECT_NE(nullptr, dynamic_cast<MailServiceException_MAINTENANCE *>(response.get()));
}

TEST_F(AnswerShapes, StatusesAbove500AreNginxExceptionsAndOtherPagesNoSoapAnswer)
{
    struct Case {
        int status;
        const wchar_t *nginx;  // null: a page that is no SOAP answer
    };
    // The limit lies between 500 and 501. A status of 501 or more throws in the exchange, with 599
    // standing for codes that have no text of their own; 500 and below, even 200, hand the page
    // back and leave the refusal to the response factory.
    const Case cases[] = {
        {501, L"501 Not implemented"}, {502, L"502 Bad gateway"}, {503, L"503 Service unavailable"},
        {504, L"504 Gateway timeout"}, {599, L"599 Unknown Error"}, {500, nullptr},
        {404, nullptr},                {400, nullptr},            {200, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        // A new capture for each case, so that the count of one below covers this status alone.
        LogCapture log;
        const std::string injection =
            "{\"call\": \"NoOpRequest\", \"status\": " + std::to_string(c.status) + ", \"body\": \"<html>page</html>\"}";
        try {
            AnswerDoc answer = NoOp(injection);
            // Getting here means that the exchange did not throw, which is right only for rows
            // without an nginx text. The outer catch makes the opposite check, so a row that takes
            // the wrong branch fails either way.
            EXPECT_EQ(nullptr, c.nginx);
            EXPECT_EQ(static_cast<DWORD>(c.status), connection->GetLastHttpStatusCode());
            try {
                MadeResponse response(Response::Manager::NewResponse(answer.get()));
                ADD_FAILURE() << "a response from a page";
            } catch (const WinHttpException &e) {
                // An HTML page parsed as an answer has no SOAP envelope, and the factory reports
                // that with this WinHTTP code although no URL is involved.
                EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_UNRECOGNIZED_SCHEME), e.ExcepNum());
            }
        } catch (const NginxException &e) {
            ASSERT_NE(nullptr, c.nginx);
            EXPECT_STREQ(c.nginx, e.ExcepText());
            EXPECT_EQ(static_cast<DWORD>(c.status), e.ExcepNum());
            // What the connection was sending goes with the page into the log.
            EXPECT_EQ(1u, log.Count(LogBits::Error, std::wstring(L"'NoOpRequest' at 'Korvex::Test::ExchangeTest::Send#42' "
                                                                 L"returned '") + c.nginx + L"' -> throw NginxException"));
        }
    }
}

TEST_F(AnswerShapes, AuthenticationChallengesComeBackAsPages)
{
    // The server's challenge asks for its credentials, which are refused; no proxy is in use, so
    // the proxy's challenge asks for nothing.
    ScriptedUi ui;
    // One scripted answer is enough, since only the 401 opens a dialog. A second dialog would show
    // up in the request count at the end.
    ui.AnswerDialog(IDCANCEL);
    for (int status : {401, 407}) {
        SCOPED_TRACE(status);
        AnswerDoc answer = NoOp("{\"call\": \"NoOpRequest\", \"auth\": " + std::to_string(status) + "}");
        EXPECT_EQ(static_cast<DWORD>(status), connection->GetLastHttpStatusCode());
        // The challenge page is returned by the exchange without an exception; it is the factory
        // that throws, as for any page that is no SOAP answer.
        EXPECT_THROW(MadeResponse(Response::Manager::NewResponse(answer.get())), WinHttpException);
    }
    EXPECT_EQ(1u, ui.Requests().size());
    // One request for each of the two statuses: after the cancelled dialog, and after the proxy
    // challenge, nothing is sent a second time.
    EXPECT_EQ(2u, RequestsAfterSignIn().size());
}

TEST_F(AnswerShapes, DoSFilterIsSentAgainASecondApart)
{
    LogCapture log;
    // The filter answers twice and then lets the request through, so the server sees 429, 429, 200
    // and the caller gets an ordinary response without noticing the retries.
    AnswerDoc answer = NoOp(R"({"call": "NoOpRequest", "dos": true, "times": 2})");
    EXPECT_EQ(L"NoOpResponse", BodyName(answer.get()));
    Json::Value sent = RequestsAfterSignIn();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(429, sent[0]["status"].asInt());
    EXPECT_EQ(200, sent[2]["status"].asInt());
    for (Json::ArrayIndex i = 1; i < sent.size(); ++i) {
        // Compares the server's own time stamps of neighbouring requests. 0.99 instead of 1 leaves
        // a little room for timer and clock rounding.
        EXPECT_GE(sent[i]["time"].asDouble() - sent[i - 1]["time"].asDouble(), 0.99);
    }
    // One warning for each retry, thus two for three requests.
    EXPECT_EQ(2u, log.Count(LogBits::Warning,
                            L"ServiceFaultException: 'DoSFilter': 'unavailable', retrying the request ..."));
}

TEST_F(AnswerShapes, SixteenDoSFiltersInARowGiveUp)
{
    LogCapture log;
    try {
        // Sixteen is the limit for requests, not for retries: the first plus fifteen repeats. The
        // sixteenth refusal is thrown to the caller and no seventeenth request follows. With a
        // second between requests this test runs for about fifteen seconds.
        NoOp(R"({"call": "NoOpRequest", "dos": true, "times": 16})");
        FAIL() << "no exception";
    } catch (const ServiceFaultException &fault) {
        EXPECT_STREQ(L"DoSFilter", fault.FaultCode());
        EXPECT_STREQ(L"unavailable", fault.ExcepText());
    }
    EXPECT_EQ(16u, RequestsAfterSignIn().size());
    EXPECT_EQ(1u, log.Count(LogBits::Error, L"'DoSFilter': 'unavailable', Max request retries reached."));
}

TEST_F(AnswerShapes, HalfAFaultOrAnotherDoSFilterValueIsNoFault)
{
    // A fault needs both its code and its message, and the filter header counts only with the
    // right value. The last entry is again a code without a message, but 20000 characters long, so
    // a header far beyond usual sizes must not upset the lookup either.
    const std::string injections[] = {
        R"({"call": "NoOpRequest", "add_headers": {"DoSFilter": "blocked"}})",
        R"({"call": "NoOpRequest", "add_headers": {"X-Korvex-Fault-Code": "mail.MAINTENANCE"}})",
        R"({"call": "NoOpRequest", "add_headers": {"X-Korvex-Fault-Message": "down"}})",
        R"({"call": "NoOpRequest", "add_headers": {"X-Korvex-Fault-Code": ")" + std::string(20000, 'c') +
            R"("}})",
    };
    for (const std::string &injection : injections) {
        // Cut to 80 characters so that the long header does not flood a failure message.
        SCOPED_TRACE(injection.substr(0, 80));
        AnswerDoc answer = NoOp(injection);
        EXPECT_EQ(L"NoOpResponse", BodyName(answer.get()));
        wchar_t *code = nullptr;
        wchar_t *message = nullptr;
        // A false result has to leave both pointers null, so the caller has nothing to free or
        // read.
        EXPECT_FALSE(connection->GetServiceFaultInfo(&code, &message));
        EXPECT_EQ(nullptr, code);
        EXPECT_EQ(nullptr, message);
    }
}

TEST_F(AnswerShapes, ResetsAndShortBodiesAreWinHttpExceptionsWithTheirDiagnosis)
{
    const std::wstring port = std::to_wstring(script.Server().Port());
    {
        // Each block has its own capture, so the errors of the reset are not counted with those of
        // the short body.
        LogCapture log;
        EXPECT_THROW(NoOp(R"({"call": "NoOpRequest", "reset": true})"), WinHttpException);
        EXPECT_EQ(1u, log.Count(LogBits::Error, L"******** NO RESPONSE ********"));
        // The log names the WinHTTP call that failed. A reset comes before any answer and shows in
        // WinHttpReceiveResponse; a short body has good headers and fails only while data is being
        // fetched, in WinHttpQueryDataAvailable.
        EXPECT_EQ(1u, log.Count(LogBits::Error, L"WinHttpReceiveResponse(127.0.0.1:" + port + L") for 'NoOpRequest'"));
    }
    {
        LogCapture log;
        try {
            // The announced length is 50 bytes more than the body that follows, so the client
            // waits for data that never comes and must not pass the truncated answer on as
            // complete.
            NoOp(R"({"call": "NoOpRequest", "length_delta": 50})");
            FAIL() << "no exception";
        } catch (const WinHttpException &e) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_CONNECTION_ERROR), e.ExcepNum());
        }
        EXPECT_EQ(1u, log.Count(LogBits::Warning, L"does not match bytes read from wire"));
        EXPECT_EQ(1u, log.Count(LogBits::Error, L"WinHttpQueryDataAvailable(127.0.0.1:" + port + L") for 'NoOpRequest'"));
    }
    // The connection is still good for the next exchange.
    EXPECT_TRUE(NoOp());
}

TEST_F(AnswerShapes, ChunkedPaddedAndLineFeedOnlyAnswersGiveThePlainDocument)
{
    // The plain answer is the reference. The check that it names NoOpResponse keeps the
    // comparisons below from succeeding on two equally useless documents.
    AnswerDoc plain = NoOp();
    const std::wstring expected = Canonical(plain.get());
    ASSERT_NE(std::wstring::npos, expected.find(L"NoOpResponse"));
    // The sizes choose the path: 2000 stays in memory, while 1048577 is one byte past 1 MB
    // (1048576) and goes through the temporary file. Chunked answers carry no Content-Length, so
    // the client cannot know the size in advance there.
    const char *const injections[] = {
        R"({"call": "NoOpRequest", "chunked": true, "chunk_size": 64})",
        R"({"call": "NoOpRequest", "pad_to": 2000})",
        R"({"call": "NoOpRequest", "pad_to": 1048577})",
        R"({"call": "NoOpRequest", "pad_to": 1048577, "chunked": true})",
        R"({"call": "NoOpRequest", "lf_only": true})",
        R"({"call": "NoOpRequest", "lf_only": true, "pad_to": 1100000})",
    };
    for (const char *injection : injections) {
        SCOPED_TRACE(injection);
        // The temporary document lives until the end of the full expression, long enough for
        // Canonical to read it.
        EXPECT_EQ(expected, Canonical(NoOp(injection).get()));
    }
}

// The answer of a posted no-op as ReadResponseSynchronous gives it.
struct ReadAnswer {
    bool ok = false;
    bool spilled = false;
    // The length as reported by the read; the tests compare it with the bytes really obtained.
    DWORD length = 0;
    std::string bytes;
    size_t filesWhileHeld = 0;  // temporary "kvx" files while the stream was held
};

// Declared ahead because ReadNoOp counts the files while it still holds the stream.
size_t TempFiles();

// Posts a no-op and reads its answer below the document level, where it is still visible whether
// it came as a buffer or as a stream. Both results belong to this function and are released on
// return, so a spilled answer's file is gone once the caller has the ReadAnswer.
ReadAnswer ReadNoOp(ConnectionProbe &probe, bool lfToCrLf)
{
    NoOpRequest noOp;
    probe.Post(noOp);
    ReadAnswer read;
    char *answer = nullptr;
    IStream *spill = nullptr;
    read.ok = probe.ReadResponseSynchronous(&answer, &read.length, &spill, &read.spilled, lfToCrLf, false);
    // The buffer comes from new[] and the stream with a reference; both get their owner before
    // anything is checked.
    std::unique_ptr<char[]> held(answer);
    Util::ScopedInterface<IStream> stream(spill);
    if (answer) {
        read.bytes.assign(answer, read.length);
        // Two zero bytes follow the answer and are not part of its length, so the buffer must be
        // at least length + 2 bytes.
        EXPECT_EQ('\0', answer[read.length]);
        EXPECT_EQ('\0', answer[read.length + 1]);
    }
    // Must be counted before the stream is released, since the release deletes the file.
    read.filesWhileHeld = TempFiles();
    if (spill) {
        LARGE_INTEGER start{};
        spill->Seek(start, STREAM_SEEK_SET, nullptr);
        // The 16 extra bytes reveal a stream that holds more than was reported: for a length of
        // 1048577 up to 1048593 bytes are asked for, and any surplus makes bytes longer than
        // length.
        read.bytes.resize(read.length + 16);
        ULONG got = 0;
        spill->Read(read.bytes.data(), static_cast<ULONG>(read.bytes.size()), &got);
        read.bytes.resize(got);
    }
    return read;
}

// Counts by name in the user's temporary folder, where files of other runs may lie too. Callers
// therefore compare with a count taken beforehand and never with zero.
size_t TempFiles()
{
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    WIN32_FIND_DATAW found{};
    // GetTempPathW ends the folder with a backslash, so the pattern can be appended directly. If
    // nothing matches, the search handle is invalid, the count stays 0 and there is nothing to
    // close.
    HANDLE search = FindFirstFileW((std::wstring(folder) + L"kvx*").c_str(), &found);
    size_t count = 0;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            ++count;
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return count;
}

TEST_F(AnswerShapes, AnAnswerPastOneMegabyteSpillsToAStreamThatDeletesItself)
{
    ConnectionProbe probe(L"probe", script.Server().Host().c_str(), script.Server().Port(), FALSE, 1, nullptr, FALSE);
    probe.SetSession(session.get());
    const size_t filesBefore = TempFiles();
    // Exactly 1 MB still fits in memory; one byte more, in the second exchange, has to spill.
    script.Inject(R"({"call": "NoOpRequest", "pad_to": 1048576})");
    ReadAnswer inMemory = ReadNoOp(probe, false);
    ASSERT_TRUE(inMemory.ok);
    EXPECT_FALSE(inMemory.spilled);
    EXPECT_EQ(1048576u, inMemory.length);

    script.Inject(R"({"call": "NoOpRequest", "pad_to": 1048577})");
    ReadAnswer spilled = ReadNoOp(probe, false);
    ASSERT_TRUE(spilled.ok);
    EXPECT_TRUE(spilled.spilled);
    EXPECT_EQ(1048577u, spilled.length);
    ASSERT_EQ(1048577u, spilled.bytes.size());
    EXPECT_EQ(inMemory.bytes.substr(0, 400), spilled.bytes.substr(0, 400));
    EXPECT_EQ(filesBefore, inMemory.filesWhileHeld);
    // One more file exists while the spilled stream is held. The count after it is taken when
    // ReadNoOp has returned and released the stream, so it must be back at the start value.
    EXPECT_EQ(filesBefore + 1, spilled.filesWhileHeld);
    EXPECT_EQ(filesBefore, TempFiles());
}

TEST_F(AnswerShapes, ASpilledAnswerThatEndsShortLeavesNoFileBehind)
{
    const size_t filesBefore = TempFiles();
    // At 1200000 bytes the answer is already being written to its file when the missing 50 bytes
    // are noticed, so the exception's way out has to release the stream too.
    EXPECT_THROW(NoOp(R"({"call": "NoOpRequest", "pad_to": 1200000, "length_delta": 50})"), WinHttpException);
    EXPECT_EQ(filesBefore, TempFiles());
}

// A spilled answer's stream that fails as asked.
class BrokenStream : public IStream {
public:
    // The place where reading back breaks: the rewind, the read itself, or a stream that reports
    // success but holds too little.
    enum Fault { SeekFails, ReadFails, EndsEarly };
    explicit BrokenStream(Fault fault) : m_fault(fault) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed because the test keeps the object on its stack; a Release must never
    // delete it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Read(void *buffer, ULONG size, ULONG *read) override
    {
        // Only EndsEarly gives bytes, at most 10 and only on the first call. Every later call
        // returns S_OK with 0 bytes, so a reader that looks at the result alone and not at the
        // count would never finish.
        const ULONG n = m_fault == EndsEarly && !m_gave ? (size < 10 ? size : 10) : 0;
        memset(buffer, 'x', n);
        m_gave = true;
        *read = n;
        return m_fault == ReadFails ? STG_E_READFAULT : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void *, ULONG, ULONG *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER *) override
    {
        return m_fault == SeekFails ? STG_E_INVALIDFUNCTION : S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG *, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream **) override { return E_NOTIMPL; }

private:
    Fault m_fault;
    bool m_gave = false;
};

TEST(SpilledAnswer, OneThatCannotBeReadBackFailsTheExchange)
{
    ConnectionProbe probe(L"probe", L"127.0.0.1", 80, FALSE, 1, nullptr, FALSE);
    for (BrokenStream::Fault fault : {BrokenStream::SeekFails, BrokenStream::ReadFails, BrokenStream::EndsEarly}) {
        SCOPED_TRACE(static_cast<int>(fault));
        BrokenStream stream(fault);
        LogCapture log;
        try {
            // 1048600 bytes are expected and none of the three streams can supply them, so
            // ReadBack has to throw. Should it return a buffer after all, delete[] frees it before
            // the failure is recorded.
            delete[] probe.ReadBack(&stream, 1048600);
            ADD_FAILURE() << "read back";
        } catch (const WinHttpException &e) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_INTERNAL_ERROR), e.ExcepNum());
        }
        EXPECT_EQ(1u, log.Count(LogBits::Error, L"failed to readm, error code:"));
    }
}

TEST_F(AnswerShapes, LineFeedOnlyAnswersArriveWithCrLf)
{
    ConnectionProbe probe(L"probe", script.Server().Host().c_str(), script.Server().Port(), FALSE, 1, nullptr, FALSE);
    probe.SetSession(session.get());
    // The same conversion on both paths, once in memory and once through the temporary file.
    for (const char *injection : {R"({"call": "NoOpRequest", "lf_only": true})",
                                  R"({"call": "NoOpRequest", "lf_only": true, "pad_to": 1200000})"}) {
        SCOPED_TRACE(injection);
        script.Inject(injection);
        ReadAnswer read = ReadNoOp(probe, true);
        ASSERT_TRUE(read.ok);
        // The reported length must be that of the converted text, including the added CRs, not the
        // number of bytes received.
        EXPECT_EQ(read.length, read.bytes.size());
        EXPECT_GT(read.bytes.find("\r\n"), 0u);
        // Visits each LF and wants a CR right before it. The assertion ends the test at the first
        // bad position, given in the message, instead of reporting thousands.
        for (size_t at = read.bytes.find('\n'); at != std::string::npos; at = read.bytes.find('\n', at + 1)) {
            ASSERT_TRUE(at > 0 && read.bytes[at - 1] == '\r') << at;
        }
    }
}

// The callback below captures nothing, so its calls are collected in this variable outside the
// test.
std::vector<std::pair<DWORD, DWORD>> g_progress;

TEST_F(AnswerShapes, TheProgressCallbackFollowsTheBytesFromTheWireAndKept)
{
    connection->SetProgressCallback([](DWORD done, DWORD total) { g_progress.emplace_back(done, total); });
    // Clears the record on every way out, including the early return of a failed ASSERT.
    struct Forget {
        ~Forget() { g_progress.clear(); }
    } forget;
    for (const char *injection : {R"({"call": "NoOpRequest", "pad_to": 3000})",
                                  R"({"call": "NoOpRequest", "pad_to": 3000, "lf_only": true})",
                                  R"({"call": "NoOpRequest", "pad_to": 1048600})"}) {
        SCOPED_TRACE(injection);
        g_progress.clear();
        NoOp(injection);
        ASSERT_GE(g_progress.size(), 2u);
        const bool lfOnly = strstr(injection, "lf_only") != nullptr;
        // LF-only answers are shorter than asked by the CRs they lost.
        const DWORD wire = g_progress.back().first;
        const DWORD asked = strstr(injection, "1048600") ? 1048600u : 3000u;
        if (lfOnly) {
            EXPECT_LT(wire, asked);
        } else {
            EXPECT_EQ(asked, wire);
        }
        // The pairs are bytes from the wire and bytes kept, apart from the first, which announces
        // the size. For pad_to 3000 with CR LF the first is (0, 3000) and the last (3000, 3000).
        EXPECT_EQ(std::make_pair(DWORD(0), wire), g_progress.front());  // (0, Content-Length)
        if (lfOnly) {
            EXPECT_GT(g_progress.back().second, wire);  // CR LF kept where LF came
        } else {
            EXPECT_EQ(wire, g_progress.back().second);
        }
    }
}

TEST_F(AnswerShapes, ARedirectReachesTheCallerWithItsPortAndCookie)
{
    LogCapture log;
    // The headers are a list of pairs here, because an object could not hold Set-Cookie twice. The
    // token has to be found behind the unrelated session cookie, and without its attributes.
    AnswerDoc answer = NoOp(R"({"call": "NoOpRequest", "status": 302, "add_headers": [
        ["Location", "http://127.0.0.1:8443/service/soap"],
        ["Set-Cookie", "JSESSIONID=17; Path=/"],
        ["Set-Cookie", "KX_AUTH_TOKEN=0_redirect-token; Path=/; HttpOnly"]]})");
    EXPECT_EQ(302u, connection->GetLastHttpStatusCode());
    wchar_t location[1024] = {};
    EXPECT_TRUE(connection->GetRedirect(location, 1024));
    EXPECT_STREQ(L"http://127.0.0.1:8443/service/soap", location);
    EXPECT_EQ(8443u, connection->GetRedirectPort(location, 1024));
    // The address has 34 characters and the token 16, so a buffer of 8 must be refused in both
    // cases.
    wchar_t tooSmall[8] = {};
    EXPECT_FALSE(connection->GetRedirect(tooSmall, 8));
    wchar_t token[64] = {};
    EXPECT_TRUE(connection->GetAuthToken(token, 64));
    EXPECT_STREQ(L"0_redirect-token", token);
    EXPECT_FALSE(connection->GetAuthToken(token, 8));
    // Not followed: one request, and the cookie's value reached no log line.
    EXPECT_EQ(1u, RequestsAfterSignIn().size());
    for (const Util::LogLine &line : log.Lines()) {
        EXPECT_EQ(std::wstring::npos, line.text.find(L"0_redirect-token")) << line.text;
    }

    // Without a port in the address the result is 0 and not the default port of the scheme; the
    // caller has to handle that.
    NoOp(R"({"call": "NoOpRequest", "status": 302, "add_headers": {"Location": "http://127.0.0.1/service/soap"}})");
    EXPECT_EQ(0u, connection->GetRedirectPort(location, 1024));
    EXPECT_EQ(1u, log.Count(LogBits::Error, L"No port on server name in the redirect string."));
    // An ordinary answer wipes what the earlier redirects left: address, port and token are all
    // gone, so a caller cannot act on an old redirect.
    NoOp();
    EXPECT_FALSE(connection->GetRedirect(location, 1024));
    EXPECT_EQ(0u, connection->GetRedirectPort(location, 1024));
    EXPECT_EQ(1u, log.Count(LogBits::Error, L"No redirect."));
    EXPECT_FALSE(connection->GetAuthToken(token, 64));
}

}  // namespace
}  // namespace Korvex::Test
