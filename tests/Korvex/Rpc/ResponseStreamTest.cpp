// The streams of asynchronous answers: the pipe stream's waits and results, the LF to CR LF
// filter over it, the rewinding buffer with its IStream, and a writer let go by a reader that
// left.
#include <windows.h>
#include <mapicode.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "Rpc/BufferedStream.h"
#include "Rpc/FilteredStream.h"
#include "Rpc/ISequentialStreamImpl.h"

namespace Korvex::Test {
namespace response_stream_test {

using Rpc::BufferedStream;
using Rpc::FilteredStream;
using Rpc::ISequentialStreamImpl;
using Rpc::LF2CRLFOnRead;

using SoapStream = FilteredStream<ISequentialStreamImpl, LF2CRLFOnRead<ISequentialStreamImpl, 1024>>;
using GetStream = BufferedStream<ISequentialStreamImpl, 1048576>;

// A stream with the caller's reference and the transfer's.
template <class S>
S *Make(HANDLE stop, DWORD timeoutMs)
{
    // The new object gets its caller's reference from QueryInterface, and AcquireWriter adds the
    // transfer's. The caller pointer is then dropped, so each test balances the two through stream
    // with one Release and one ReleaseWriter.
    S *stream = new S(stop, timeoutMs);
    ISequentialStream *caller = nullptr;
    EXPECT_EQ(S_OK, stream->QueryInterface(IID_ISequentialStream, reinterpret_cast<void **>(&caller)));
    stream->AcquireWriter();
    return stream;
}

// Write blocks once the pipe is full, so a test that puts and reads on one thread must stay below
// the pipe's capacity. An ASSERT that fails here leaves only this helper, not the test.
void Put(ISequentialStreamImpl *stream, const std::string &bytes)
{
    ULONG written = 0;
    ASSERT_EQ(S_OK, stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written));
    ASSERT_EQ(bytes.size(), written);
}

void End(ISequentialStreamImpl *stream, DWORD error = 0)
{
    // A Write without data marks the end of the answer, and its count argument then carries the
    // error code; 0 is a normal end.
    ASSERT_EQ(S_OK, stream->Write(nullptr, error, nullptr));
}

// Everything up to the end, read count bytes at a time; the last result.
std::string Drain(ISequentialStream *stream, ULONG count, HRESULT *last)
{
    std::string out;
    std::vector<char> buffer(count);
    for (;;) {
        ULONG read = 0;
        *last = stream->Read(buffer.data(), count, &read);
        // The bytes are kept before the result is looked at, so none that arrive with the last
        // call are lost.
        out.append(buffer.data(), read);
        if (*last != S_OK) {
            return out;
        }
    }
}

std::string Pattern(size_t n)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // The i / 251 term shifts the sequence, so that it does not simply repeat every 26 bytes:
        // byte 225 is 'p', while byte 251, 26 further on, is 'q'. A piece that was moved or
        // dropped therefore shows up in a comparison. Only letters occur, so the line breaks in
        // the filter test are just those it appends.
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return bytes;
}

TEST(ResponseStream, AReadWaitsForItsCountOrTheEndThenGivesSFalse)
{
    ISequentialStreamImpl *stream = Make<ISequentialStreamImpl>(nullptr, 10000);
    Put(stream, std::string(100, 'x'));
    std::thread ender([stream] {
        Sleep(200);
        End(stream);
    });
    const DWORD start = GetTickCount();
    char buffer[4096];
    ULONG read = 0;
    EXPECT_EQ(S_OK, stream->Read(buffer, sizeof buffer, &read));
    // The read asks for 4096 bytes and has 100, so it has to wait for the end that comes after 200
    // ms. The limit is 150 because GetTickCount advances in coarse steps.
    EXPECT_GE(GetTickCount() - start, 150u);
    EXPECT_EQ(100u, read);
    ender.join();
    // Once the bytes are used up, the end is lasting: each further read gives S_FALSE and 0 bytes.
    EXPECT_EQ(S_FALSE, stream->Read(buffer, sizeof buffer, &read));
    EXPECT_EQ(0u, read);
    EXPECT_EQ(S_FALSE, stream->Read(buffer, sizeof buffer, &read));
    stream->ReleaseWriter();
    stream->Release();
}

TEST(ResponseStream, TimeOutStopAndEndErrorsGiveTheirResults)
{
    LogCapture log;
    // A manual-reset event, so the stop stays set once it is signalled.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    char buffer[16];
    // Starts at 7 so that the 0 expected after the time-out must have been written by Read.
    ULONG read = 7;
    {
        ISequentialStreamImpl *stream = Make<ISequentialStreamImpl>(stop, 100);
        EXPECT_EQ(MAPI_E_TIMEOUT, stream->Read(buffer, sizeof buffer, &read));
        EXPECT_EQ(0u, read);
        SetEvent(stop);
        const DWORD start = GetTickCount();
        Put(stream, "ab");  // a stop wins over data that is there
        EXPECT_EQ(Rpc::E_SYNC_ABORTED, stream->Read(buffer, sizeof buffer, &read));
        // Staying below the stream's 100 ms time-out shows that the stop ended the read, not the
        // waiting time.
        EXPECT_LT(GetTickCount() - start, 90u);
        stream->ReleaseWriter();
        stream->Release();
    }
    const struct {
        DWORD error;
        const wchar_t *line;
    } ends[] = {{ERROR_WINHTTP_SECURE_FAILURE, L"Caught cert error"}, {ERROR_WINHTTP_TIMEOUT, L"HTTP error"}};
    for (const auto &end : ends) {
        ISequentialStreamImpl *stream = Make<ISequentialStreamImpl>(nullptr, 1000);
        Put(stream, "bytes still in the pipe");
        End(stream, end.error);
        // An end with an error wins over bytes still in the pipe, and the second read gives the
        // same error again. ERROR_WINHTTP_TIMEOUT also becomes MAPI_E_NETWORK_ERROR;
        // MAPI_E_TIMEOUT is what the stream's own waiting time gives.
        EXPECT_EQ(MAPI_E_NETWORK_ERROR, stream->Read(buffer, sizeof buffer, &read)) << end.error;
        EXPECT_EQ(MAPI_E_NETWORK_ERROR, stream->Read(buffer, sizeof buffer, &read)) << end.error;
        size_t lines = 0;
        for (const Util::LogLine &line : log.Lines()) {
            lines += line.text.find(end.line) != std::wstring::npos ? 1 : 0;
        }
        // One line for each of the two reads. The Clear below keeps them out of the next round's
        // count.
        EXPECT_EQ(2u, lines) << end.error;
        log.Clear();
        stream->ReleaseWriter();
        stream->Release();
    }
    CloseHandle(stop);
}

TEST(ResponseStream, OnlyTheTwoStreamInterfacesAreGiven)
{
    ISequentialStreamImpl *stream = Make<ISequentialStreamImpl>(nullptr, 100);
    void *object = reinterpret_cast<void *>(1);
    // An interface that is not offered gives E_NOTIMPL here, not COM's usual E_NOINTERFACE, so
    // callers must not test for that value alone.
    EXPECT_EQ(E_NOTIMPL, stream->QueryInterface(IID_IStream, &object));
    EXPECT_EQ(E_INVALIDARG, stream->QueryInterface(IID_IUnknown, nullptr));
    stream->ReleaseWriter();
    stream->Release();

    SoapStream *filtered = Make<SoapStream>(nullptr, 100);
    EXPECT_EQ(E_NOTIMPL, filtered->QueryInterface(IID_IStream, &object));
    filtered->ReleaseWriter();
    filtered->Release();

    GetStream *buffered = Make<GetStream>(nullptr, 100);
    IStream *asStream = nullptr;
    ASSERT_EQ(S_OK, buffered->QueryInterface(IID_IStream, reinterpret_cast<void **>(&asStream)));
    EXPECT_EQ(static_cast<IStream *>(buffered), asStream);
    ULARGE_INTEGER none{};
    EXPECT_EQ(E_NOTIMPL, asStream->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, &none));
    STATSTG stat{};
    EXPECT_EQ(E_NOTIMPL, asStream->Stat(&stat, STATFLAG_NONAME));
    IStream *clone = nullptr;
    EXPECT_EQ(E_NOTIMPL, asStream->Clone(&clone));
    EXPECT_EQ(E_NOTIMPL, asStream->Revert());
    EXPECT_EQ(S_OK, asStream->Commit(0));
    // Gives back the reference from the IStream query, which comes on top of the two that Make
    // took.
    asStream->Release();
    buffered->ReleaseWriter();
    buffered->Release();
}

TEST(ResponseStream, TheFilterTurnsBareLineFeedsIntoCrLfAcrossPieces)
{
    struct Case {
        std::string raw;
        std::string read;
        ULONG count;
    };
    // A CR that ends the first piece of 1024 raw bytes, and its LF at the start of the next.
    std::string crAtPieceEnd(1023, 'x');
    // 1023 letters and the CR fill the first 1024 bytes exactly. The filter has to remember that
    // CR across the boundary, or the LF would get a second one in front of it.
    crAtPieceEnd.append("\r\nb");
    std::string pieceThenLf(1024, 'y');
    // The opposite case: the LF also starts the second piece, but a 'y' precedes it, so a CR has
    // to be added.
    pieceThenLf.push_back('\n');
    std::string pieceThenCrLf(1024, 'y');
    pieceThenCrLf.append("\r\n");
    std::string longRaw = Pattern(5000);
    longRaw.push_back('\n');
    std::string longRead = Pattern(5000);
    longRead.append("\r\n");
    const Case cases[] = {
        {"a\nb", "a\r\nb", 4096},
        {"a\r\nb", "a\r\nb", 4096},
        {"\n\n", "\r\n\r\n", 1},  // one byte at a time: the pending CR LF is handed out in parts
        {crAtPieceEnd, crAtPieceEnd, 1024},
        {pieceThenLf, pieceThenCrLf, 4096},
        {longRaw, longRead, 777},
    };
    for (const Case &c : cases) {
        SoapStream *stream = Make<SoapStream>(nullptr, 2000);
        Put(stream, c.raw);
        End(stream);
        HRESULT last = S_OK;
        EXPECT_EQ(c.read, Drain(stream, c.count, &last)) << c.raw.size();
        EXPECT_EQ(S_FALSE, last);
        stream->ReleaseWriter();
        stream->Release();
    }
}

TEST(ResponseStream, TheBufferRewindsWithinItsFirstMegabyteOnly)
{
    // One byte more than the buffer's 1048576 plus 1000, so that there is still data to read after
    // the rewind limit has been passed.
    const std::string bytes = Pattern(1048577 + 1000);
    GetStream *stream = Make<GetStream>(nullptr, 5000);
    Put(stream, bytes);
    End(stream);
    std::vector<char> buffer(600000);
    ULONG read = 0;
    ASSERT_EQ(S_OK, stream->Read(buffer.data(), 600000, &read));
    ASSERT_EQ(600000u, read);
    ULARGE_INTEGER position{};
    ASSERT_EQ(S_OK, stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, &position));
    EXPECT_EQ(0u, position.QuadPart);
    std::vector<char> again(600000);
    ASSERT_EQ(S_OK, stream->Read(again.data(), 600000, &read));
    EXPECT_EQ(buffer, again);
    EXPECT_EQ(bytes.substr(0, 600000), std::string(again.begin(), again.end()));

    // Forward by 100 within what came, back by 50, then on past the end of what came.
    LARGE_INTEGER move{};
    move.QuadPart = 100;
    ASSERT_EQ(S_OK, stream->Seek(move, STREAM_SEEK_SET, &position));
    EXPECT_EQ(100u, position.QuadPart);
    char one = 0;
    ASSERT_EQ(S_OK, stream->Read(&one, 1, &read));
    EXPECT_EQ(bytes[100], one);
    // The read of byte 100 left the position at 101, so this move ends at 101 + 1048476 = 1048577.
    // Most of those bytes have not been read yet, so the seek has to fetch and skip them.
    move.QuadPart = 1048577 - 101;
    ASSERT_EQ(S_OK, stream->Seek(move, STREAM_SEEK_CUR, &position));
    EXPECT_EQ(1048577u, position.QuadPart);
    ASSERT_EQ(S_OK, stream->Read(&one, 1, &read));
    EXPECT_EQ(bytes[1048577], one);
    // The position is now beyond the buffered first megabyte, so going back to the start is
    // refused.
    EXPECT_EQ(E_NOTIMPL, stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, &position));
    stream->ReleaseWriter();
    stream->Release();
}

// Counts what it is given, so that CopyTo's result can be checked.
class SinkStream : public GetStream {
public:
    SinkStream() : GetStream(nullptr, 100) {}
    // Takes the place of the pipe's Write, so the copied bytes are gathered in m_bytes and no
    // reader is needed to drain them.
    HRESULT STDMETHODCALLTYPE Write(const void *data, ULONG count, ULONG *written) override
    {
        m_bytes.append(static_cast<const char *>(data), count);
        *written = count;
        return S_OK;
    }
    std::string m_bytes;
};

TEST(ResponseStream, CopyToMovesTheCountOrWhatTheSourceHad)
{
    const std::string bytes = Pattern(200000);
    // The source holds 200000 bytes. With 150000 the requested count ends the copy, with 300000
    // the end of the source does; the shorter copy still gives S_OK, so only the two counts reveal
    // it.
    for (ULONGLONG count : {150000ull, 300000ull}) {
        GetStream *stream = Make<GetStream>(nullptr, 5000);
        Put(stream, bytes);
        End(stream);
        SinkStream *sink = new SinkStream;
        // The sink is not created through Make, so it needs this reference by hand. The Release
        // below gives it up, which is why m_bytes is compared before that.
        sink->AddRef();
        ULARGE_INTEGER wanted{};
        wanted.QuadPart = count;
        ULARGE_INTEGER read{}, written{};
        EXPECT_EQ(S_OK, stream->CopyTo(sink, wanted, &read, &written));
        const size_t expected = count < bytes.size() ? static_cast<size_t>(count) : bytes.size();
        EXPECT_EQ(expected, read.QuadPart);
        EXPECT_EQ(expected, written.QuadPart);
        EXPECT_EQ(bytes.substr(0, expected), sink->m_bytes);
        sink->Release();
        stream->ReleaseWriter();
        stream->Release();
    }
}

TEST(ResponseStream, AWriterBlockedOnAFullPipeIsLetGoWhenTheReaderLeaves)
{
    ISequentialStreamImpl *stream = Make<ISequentialStreamImpl>(nullptr, 1000);
    // Written by the writer thread and read here only after join, so it needs no lock.
    HRESULT result = S_OK;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread writer([&] {
        const std::string piece(1 << 20, 'z');
        // 64 pieces of 1 MB are far more than the pipe holds, so the loop cannot finish without a
        // reader. It ends at the first Write that fails.
        for (int i = 0; i < 64 && SUCCEEDED(result); ++i) {
            ULONG written = 0;
            result = stream->Write(piece.data(), static_cast<ULONG>(piece.size()), &written);
        }
        SetEvent(done);
    });
    // The pipe holds about 10 MB: the writer is still blocked.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(done, 1500));
    // With the reader's reference gone, the blocked Write has to return with E_STREAM_READER_GONE.
    // The writer's reference keeps the object alive meanwhile, so ReleaseWriter may come only
    // after the thread has been joined.
    stream->Release();  // the caller's reference
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 10000));
    writer.join();
    EXPECT_EQ(Rpc::E_STREAM_READER_GONE, result);
    stream->ReleaseWriter();
    CloseHandle(done);
}

}  // namespace response_stream_test
}  // namespace Korvex::Test
