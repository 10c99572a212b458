// Asynchronous transfers against the test server: the SOAP answer through the LF filter, a GET's
// progress calls, answers that stall, end early or come as 404, the stop event, notifications for
// unknown contexts, and connections that go (or readers that leave) while a transfer runs.
#include <windows.h>
#include <mapicode.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ExchangeTest.h"
#include "LogCapture.h"
#include "Requests/NoOpRequest.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/WinHttpException.h"

namespace Korvex::Test {
namespace async_transfer_test {

using namespace Korvex::Rpc;

// Guards the record below: WinHTTP reports progress on its own threads while the test reads on
// another.
std::mutex g_progressLock;
std::vector<std::pair<DWORD, DWORD>> g_progress;

void RecordProgress(DWORD done, DWORD total)
{
    std::lock_guard<std::mutex> guard(g_progressLock);
    g_progress.emplace_back(done, total);
}

// Returns a copy, so the tests can examine the calls without holding the lock.
std::vector<std::pair<DWORD, DWORD>> Progress()
{
    std::lock_guard<std::mutex> guard(g_progressLock);
    return g_progress;
}

// Everything the stream gives until it ends; the last result.
std::string ReadAll(ISequentialStream *stream, HRESULT *last, ULONG count = 4096)
{
    std::string out;
    std::vector<char> buffer(count);
    for (;;) {
        ULONG read = 0;
        *last = stream->Read(buffer.data(), count, &read);
        // Appended before the result is looked at, so bytes that arrive together with the final
        // result are kept. Any result but S_OK ends the loop: S_FALSE for a complete answer, an
        // error for a broken one.
        out.append(buffer.data(), read);
        if (*last != S_OK) {
            return out;
        }
    }
}

// Contexts of the process go away once their transfers are over; waits a bounded time.
bool ContextsGone(size_t before)
{
    // 200 rounds of 50 ms, about ten seconds at most.
    for (int i = 0; i < 200; ++i) {
        // Not an exact comparison, because contexts left from earlier transfers may also go while
        // this one is waited for.
        if (Connection::CallbackContextCount() <= before) {
            return true;
        }
        Sleep(50);
    }
    return false;
}

class AsyncTransfer : public ExchangeTest {
protected:
    void SetUp() override
    {
        ExchangeTest::SetUp();
        std::lock_guard<std::mutex> guard(g_progressLock);
        g_progress.clear();
        // The contexts are counted for the whole process, so each test measures against the number
        // it started with.
        m_contextsBefore = Connection::CallbackContextCount();
    }

    // The final TRUE makes the connection asynchronous, which the asynchronous calls require.
    // Without a session none is set, which is enough for the plain GETs.
    std::unique_ptr<Connection> ConnectAsync(FakeSession *session = nullptr)
    {
        auto connection = std::make_unique<Connection>(L"async", script.Server().Host().c_str(), script.Server().Port(),
                                                       FALSE, 1, nullptr, TRUE);
        if (session) {
            connection->SetSession(session);
        }
        return connection;
    }

    // The caller owns the returned stream and has to release it. Progress always goes to the
    // shared record; the stop event is optional.
    ISequentialStream *Get(Connection &connection, const wchar_t *path, HANDLE stop = nullptr)
    {
        ISequentialStream *stream = nullptr;
        connection.DoGetAsynchronous(nullptr, path, stop, &stream, RecordProgress, L"AsyncTransfer::Get", __LINE__);
        return stream;
    }

    size_t m_contextsBefore = 0;
};

TEST_F(AsyncTransfer, ASoapAnswerArrivesWithItsLineFeedsAsCrLf)
{
    auto session = SignedIn();
    auto connection = ConnectAsync(session.get());
    // In the raw string \n is a JSON escape, so the server sends one bare LF: three bytes leave it
    // and four reach the reader.
    script.Inject(R"({"call": "NoOpRequest", "status": 200, "body": "a\nb"})");
    NoOpRequest noOp;
    ISequentialStream *stream = nullptr;
    connection->SendRequestAsynchronous(noOp, nullptr, &stream, L"AsyncTransfer", __LINE__);
    ASSERT_NE(nullptr, stream);
    HRESULT last = S_OK;
    EXPECT_EQ("a\r\nb", ReadAll(stream, &last));
    EXPECT_EQ(S_FALSE, last);
    ULONG read = 0;
    char more[8];
    // A finished stream stays finished: reading again gives S_FALSE once more and does not wait.
    EXPECT_EQ(S_FALSE, stream->Read(more, sizeof more, &read));
    stream->Release();
    EXPECT_EQ(0u, connection->GetLastWinHttpErrAsync());
    EXPECT_EQ(200u, connection->GetLastHttpStatusCode());
    Json::Value sent = RequestsAfterSignIn();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("KX_AUTH_TOKEN=*****", ServerScript::Header(sent[0], "Cookie"));
    EXPECT_TRUE(ContextsGone(m_contextsBefore));
}

TEST_F(AsyncTransfer, AGetInThreePiecesReportsItsProgress)
{
    auto connection = ConnectAsync();
    const std::string body(3000, 'g');
    // The pause of 300 ms keeps the pieces apart on the wire; without it they could arrive
    // together and give fewer progress calls.
    script.Inject(R"({"path": "/kvx-async/three", "status": 200, "body": ")" + body +
                  R"(", "pieces": 3, "piece_delay_ms": 300})");
    ISequentialStream *stream = Get(*connection, L"/kvx-async/three");
    HRESULT last = S_OK;
    EXPECT_EQ(body, ReadAll(stream, &last));
    EXPECT_EQ(S_FALSE, last);
    stream->Release();
    // Wait for the end of the transfer before reading the record, as the closing call may come
    // after the reader has seen the last byte.
    ASSERT_TRUE(ContextsGone(m_contextsBefore));
    const std::vector<std::pair<DWORD, DWORD>> calls = Progress();
    ASSERT_GE(calls.size(), 5u);
    // 0xFFFFFFFF marks a value that does not apply. The first call carries only the expected size,
    // those in between only the running total, and the last has the mark twice to signal the end.
    // With three pieces that makes 1 + 3 + 1 = 5 calls.
    EXPECT_EQ(std::make_pair(DWORD{0xFFFFFFFF}, DWORD{3000}), calls.front());
    EXPECT_EQ(std::make_pair(DWORD{0xFFFFFFFF}, DWORD{0xFFFFFFFF}), calls.back());
    // Running totals in between, growing up to the whole body.
    DWORD previous = 0;
    for (size_t i = 1; i + 1 < calls.size(); ++i) {
        EXPECT_EQ(0xFFFFFFFFu, calls[i].second);
        EXPECT_GT(calls[i].first, previous);
        previous = calls[i].first;
    }
    EXPECT_EQ(3000u, previous);
    EXPECT_EQ(5u, calls.size()) << "one call per piece of the three";
}

TEST_F(AsyncTransfer, AStallGivesTheBytesThenANetworkErrorWithTheTimeout)
{
    LogCapture log;
    auto connection = ConnectAsync();
    // The timeout of 2 seconds runs out long before the server's stall of 8000 ms ends.
    connection->SetConnTimeouts(-1, -1, 2);
    script.Inject(R"({"path": "/kvx-async/stall", "status": 200, "body": "0123456789abcdef", "stall_after": 5,
                      "stall_ms": 8000})");
    ISequentialStream *stream = Get(*connection, L"/kvx-async/stall");
    HRESULT last = S_OK;
    // Reads of 5 bytes match the 5 sent before the stall, so the first read can be filled and
    // returned before the timeout; bytes still waiting when the error arrives would be lost.
    const std::string got = ReadAll(stream, &last, 5);
    EXPECT_EQ("01234", got);
    EXPECT_EQ(MAPI_E_NETWORK_ERROR, last);
    stream->Release();
    ASSERT_TRUE(ContextsGone(m_contextsBefore));
    const DWORD error = connection->GetLastWinHttpErrAsync();
    EXPECT_TRUE(error == ERROR_WINHTTP_TIMEOUT) << error;
    EXPECT_GE(log.Count(Util::LogBits::General, L"Since WinHttpSendRequestStart:"), 1u);
    // Only steps that took place are listed, and a GET has no body to write.
    EXPECT_EQ(0u, log.Count(Util::LogBits::General, L"Since WinHttpWriteDataStart:"));
}

TEST_F(AsyncTransfer, AnAnswerThatEndsEarlyOrComesAs404)
{
    auto connection = ConnectAsync();
    script.Inject(R"({"path": "/kvx-async/closed", "status": 200, "body": "0123456789abcdef", "close_after": 6})");
    ISequentialStream *stream = Get(*connection, L"/kvx-async/closed");
    HRESULT last = S_OK;
    // Bytes not yet read when the error arrives are not handed out: the answer is no good.
    const std::string got = ReadAll(stream, &last);
    // Accepts any beginning of the six bytes sent, the empty string included: find gives 0 for "",
    // "0123" and "012345", but not for "123".
    EXPECT_EQ(0u, std::string("012345").find(got)) << got;
    EXPECT_EQ(MAPI_E_NETWORK_ERROR, last);
    stream->Release();
    ASSERT_TRUE(ContextsGone(m_contextsBefore));
    EXPECT_NE(0u, connection->GetLastWinHttpErrAsync());

    {
        std::lock_guard<std::mutex> guard(g_progressLock);
        // The first transfer's contexts are gone by now, so no late call of its own can get into
        // the fresh record.
        g_progress.clear();
    }
    stream = Get(*connection, L"/kvx-async/nowhere");
    const std::string page = ReadAll(stream, &last);
    EXPECT_EQ(S_FALSE, last);
    EXPECT_NE(std::string::npos, page.find("404")) << page;
    stream->Release();
    ASSERT_TRUE(ContextsGone(m_contextsBefore));
    EXPECT_EQ(404u, connection->GetLastHttpStatusCode());
    const std::vector<std::pair<DWORD, DWORD>> calls = Progress();
    ASSERT_FALSE(calls.empty());
    // A 404 page can be read like any answer but reports no size or totals; the first call is
    // already the closing one.
    EXPECT_EQ(std::make_pair(DWORD{0xFFFFFFFF}, DWORD{0xFFFFFFFF}), calls.front());
}

TEST_F(AsyncTransfer, TheStopEventEndsAWaitingReadAtOnce)
{
    auto connection = ConnectAsync();
    // Manual reset and not signalled at first, so once set it stays set for whoever waits on it.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    script.Inject(R"({"path": "/kvx-async/slow", "status": 200, "body": "abc", "stall_after": 1, "stall_ms": 5000})");
    ISequentialStream *stream = Get(*connection, L"/kvx-async/slow", stop);
    std::thread stopper([stop] {
        Sleep(300);
        SetEvent(stop);
    });
    // Larger than the single byte sent before the stall, so the read has to wait for more. The
    // event comes after 300 ms and the data only after 5000; the limit of 3000 tells which of them
    // ended the wait.
    char buffer[64];
    ULONG read = 0;
    const DWORD start = GetTickCount();
    EXPECT_EQ(Rpc::E_SYNC_ABORTED, stream->Read(buffer, sizeof buffer, &read));
    EXPECT_LT(GetTickCount() - start, 3000u);
    stopper.join();
    stream->Release();
    connection.reset();  // the transfer is let go with its connection
    EXPECT_TRUE(ContextsGone(m_contextsBefore));
    // Closed last, after the thread that sets it and the connection that was given it are gone.
    CloseHandle(stop);
}

TEST_F(AsyncTransfer, ANotificationForAnUnknownContextDoesNothing)
{
    LogCapture log;
    DWORD available = 5;
    // One context number that was never handed out and one that is 0. Both must be logged and
    // dropped without creating an entry.
    Connection::WinHttpCallback(nullptr, 0x7FFFFFF0, WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE, &available,
                                sizeof available);
    Connection::WinHttpCallback(nullptr, 0, WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE, &available, sizeof available);
    EXPECT_EQ(2u, log.Count(Util::LogBits::Error, L"NULL callback context"));
    EXPECT_EQ(m_contextsBefore, Connection::CallbackContextCount());
}

TEST_F(AsyncTransfer, ConnectionsDeletedWhileTheirTransfersRunLeaveNothingBehind)
{
    LogCapture log;
    const std::string body(4000, 'd');
    script.Inject(R"({"path": "/kvx-async/load", "times": 0, "status": 200, "body": ")" + body +
                  R"(", "pieces": 4, "piece_delay_ms": 60})");
    std::vector<ISequentialStream *> streams;
    for (int round = 0; round < 12; ++round) {
        auto connection = ConnectAsync();
        streams.push_back(Get(*connection, L"/kvx-async/load"));
        // Waits of 0, 17, 34 up to 136 ms, then 3, 20 and 37, so that the connections go at
        // different moments of a transfer whose pieces come 60 ms apart.
        Sleep(static_cast<DWORD>(round * 17 % 150));
        connection.reset();
    }
    // The streams outlive their connections and are read only now; each must still come to an end
    // instead of waiting for data nobody will deliver.
    for (ISequentialStream *stream : streams) {
        HRESULT last = S_OK;
        const std::string got = ReadAll(stream, &last);
        // Either the whole body arrived before the connection went, or the stream says it was cut.
        EXPECT_TRUE((last == S_FALSE && got == body) || last == MAPI_E_NETWORK_ERROR) << last << " " << got.size();
        stream->Release();
    }
    EXPECT_TRUE(ContextsGone(m_contextsBefore));
}

TEST_F(AsyncTransfer, AReaderThatLeavesEndsALargeTransfer)
{
    auto session = SignedIn();
    auto connection = ConnectAsync(session.get());
    // More than the stream's pipe holds, so the callback thread blocks writing it.
    script.Inject(R"({"call": "NoOpRequest", "pad_to": 24000000})");
    NoOpRequest noOp;
    ISequentialStream *stream = nullptr;
    connection->SendRequestAsynchronous(noOp, nullptr, &stream, L"AsyncTransfer", __LINE__);
    char buffer[1000];
    ULONG read = 0;
    ASSERT_EQ(S_OK, stream->Read(buffer, sizeof buffer, &read));
    // Gives the callback thread time to fill the pipe and block there. The release that follows
    // must wake it, or its context would never go away.
    Sleep(500);
    stream->Release();
    EXPECT_TRUE(ContextsGone(m_contextsBefore));
    EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_OPERATION_CANCELLED), connection->GetLastWinHttpErrAsync());
}

TEST_F(AsyncTransfer, AnAsynchronousCallNeedsAnAsynchronousConnection)
{
    auto connection = Connect();
    // Starts as a non-null value to show that the call clears the pointer even when it throws.
    ISequentialStream *stream = reinterpret_cast<ISequentialStream *>(1);
    EXPECT_THROW(connection->DoGetAsynchronous(nullptr, L"/x", nullptr, &stream, nullptr, L"t", 1), WinHttpException);
    EXPECT_EQ(nullptr, stream);
    // The refusal comes before anything is sent.
    EXPECT_EQ(0u, script.Requests().size());
}

}  // namespace async_transfer_test
}  // namespace Korvex::Test
