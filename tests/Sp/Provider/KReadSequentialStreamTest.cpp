// The inflating read stream: sync-flushed deflate text comes back whole, Read goes on where the
// previous one stopped, and bad input gives E_FAIL or bytes, never a write past the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Provider/KReadSequentialStreamT.h"
#include "SyncFlushDeflate.h"

namespace Korvex::Test {
namespace KReadSequentialStreamTestFile {

using Stream = Store::KReadSequentialStreamT<200000>;
constexpr ULONG kMax = 200000;

std::unique_ptr<Stream> Opened(const std::vector<unsigned char> &bytes)
{
    auto stream = std::make_unique<Stream>();
    EXPECT_TRUE(stream->Init(bytes.data(), static_cast<ULONG>(bytes.size())));
    return stream;
}

// Reads pieces of the given size until the stream answers something other than S_OK.
HRESULT ReadAll(Stream &stream, ULONG piece, std::string &out)
{
    std::vector<char> buffer(piece);
    for (int round = 0; round < 1000000; ++round) {
        ULONG read = 0xDEAD;
        HRESULT hr = stream.Read(buffer.data(), piece, &read);
        if (hr != S_OK) {
            if (hr == S_FALSE) {
                EXPECT_EQ(0u, read);
            }
            return hr;
        }
        EXPECT_LE(read, piece);
        out.append(buffer.data(), read);
    }
    return E_UNEXPECTED;
}

TEST(KReadSequentialStream, ReadBeforeInitAnswersSFalseWithNothing)
{
    auto stream = std::make_unique<Stream>();
    char buffer[16];
    ULONG read = 99;
    EXPECT_EQ(S_FALSE, stream->Read(buffer, sizeof buffer, &read));
    EXPECT_EQ(0u, read);
}

TEST(KReadSequentialStream, RequestSizeAboveTheBufferFails)
{
    auto stream = Opened(SyncFlushDeflate("0123456789"));
    std::vector<char> buffer(kMax + 1);
    ULONG read = 99;
    EXPECT_EQ(E_FAIL, stream->Read(buffer.data(), kMax + 1, &read));
    EXPECT_EQ(99u, read);
    // Nothing was taken: the largest request still gets the text.
    EXPECT_EQ(S_OK, stream->Read(buffer.data(), kMax, &read));
    EXPECT_EQ("0123456789", std::string(buffer.data(), read));
}

TEST(KReadSequentialStream, TenBytesThenSFalse)
{
    auto stream = Opened(SyncFlushDeflate("ten bytes!"));
    char buffer[64];
    ULONG read = 0;
    ASSERT_EQ(S_OK, stream->Read(buffer, sizeof buffer, &read));
    EXPECT_EQ("ten bytes!", std::string(buffer, read));
    EXPECT_EQ(S_FALSE, stream->Read(buffer, sizeof buffer, &read));
    EXPECT_EQ(0u, read);
    // The count pointer is optional.
    EXPECT_EQ(S_FALSE, stream->Read(buffer, sizeof buffer, nullptr));
}

TEST(KReadSequentialStream, InitRefusesNullRepeatedAndOversizedInput)
{
    std::vector<unsigned char> bytes = SyncFlushDeflate("text");
    auto stream = std::make_unique<Stream>();
    EXPECT_FALSE(stream->Init(nullptr, 4));
    std::vector<unsigned char> tooLong(kMax + 1, 0);
    EXPECT_FALSE(stream->Init(tooLong.data(), kMax + 1));
    ASSERT_TRUE(stream->Init(bytes.data(), static_cast<ULONG>(bytes.size())));
    EXPECT_FALSE(stream->Init(bytes.data(), static_cast<ULONG>(bytes.size())));
    EXPECT_TRUE(stream->End());
    EXPECT_TRUE(stream->End());
    // After End the stream can be started again.
    std::vector<unsigned char> full(kMax, 0);
    EXPECT_TRUE(stream->Init(full.data(), kMax));
}

TEST(KReadSequentialStream, WriteIsNotImplemented)
{
    Stream *stream = new Stream;
    ULONG written = 0;
    EXPECT_EQ(E_NOTIMPL, stream->Write("x", 1, &written));
    stream->ReleaseInner();
    delete stream;
}

// 150,000 bytes deflated with sync flushes and no end marker come back from the first Read.
TEST(KReadSequentialStream, SyncFlushedTextComesBackFromTheFirstRead)
{
    const std::string text = SampleText(150000);
    const std::vector<unsigned char> bytes = SyncFlushDeflate(text);
    ASSERT_LE(bytes.size(), kMax);
    auto stream = Opened(bytes);
    std::vector<char> buffer(kMax);
    ULONG read = 0;
    ASSERT_EQ(S_OK, stream->Read(buffer.data(), kMax, &read));
    ASSERT_EQ(150000u, read);
    EXPECT_TRUE(std::memcmp(buffer.data(), text.data(), read) == 0);
    EXPECT_EQ(S_FALSE, stream->Read(buffer.data(), kMax, &read));
    EXPECT_EQ(0u, read);
}

// A Read that fills the caller's buffer keeps zlib's position: reading in pieces of any size
// gives the same text as one large read.
TEST(KReadSequentialStream, PiecewiseReadsGoOnWhereTheyStopped)
{
    const std::string text = SampleText(60000);
    for (ULONG piece : {1u, 7u, 4096u, 59999u, 60000u, 60001u}) {
        auto stream = Opened(SyncFlushDeflate(text, 5000));
        std::string out;
        EXPECT_EQ(S_FALSE, ReadAll(*stream, piece, out)) << piece;
        EXPECT_EQ(text, out) << "piece " << piece;
    }
}

TEST(KReadSequentialStream, EndMarkerAndCorruptionFail)
{
    char buffer[256];
    ULONG read = 0;
    auto finished = Opened(SyncFlushDeflate("closed stream", 65536, true));
    EXPECT_EQ(E_FAIL, finished->Read(buffer, sizeof buffer, &read));

    std::vector<unsigned char> garbage = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    auto corrupt = Opened(garbage);
    EXPECT_EQ(E_FAIL, corrupt->Read(buffer, sizeof buffer, &read));

    // A stream cut short gives what it holds, then the end of input.
    const std::string text = SampleText(3000);
    std::vector<unsigned char> whole = SyncFlushDeflate(text);
    std::vector<unsigned char> cut(whole.begin(), whole.begin() + whole.size() / 2);
    auto truncated = Opened(cut);
    std::string out;
    EXPECT_EQ(S_FALSE, ReadAll(*truncated, 512, out));
    EXPECT_EQ(0, text.compare(0, out.size(), out));
    EXPECT_LT(out.size(), text.size());
}

// Mutated deflate streams through Init and Read: only S_OK, S_FALSE or E_FAIL, counts within the
// request, and the bytes after the request untouched.
TEST(KReadSequentialStream, MutatedStreamsFuzz)
{
    const std::vector<unsigned char> seed = SyncFlushDeflate(SampleText(4000), 700);
    unsigned state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    auto stream = std::make_unique<Stream>();
    std::vector<unsigned char> buffer(5000 + 64);
    for (int round = 0; round < 400; ++round) {
        std::vector<unsigned char> input = seed;
        int edits = 1 + static_cast<int>(next() % 6);
        for (int e = 0; e < edits; ++e) {
            switch (next() % 4) {
            case 0:
                input[next() % input.size()] ^= static_cast<unsigned char>(1u << (next() % 8));
                break;
            case 1:
                input[next() % input.size()] = static_cast<unsigned char>(next());
                break;
            case 2:
                input.resize(1 + next() % input.size());
                break;
            default:
                input.insert(input.begin() + static_cast<long>(next() % input.size()), static_cast<unsigned char>(next()));
                break;
            }
        }
        ASSERT_TRUE(stream->Init(input.data(), static_cast<ULONG>(input.size())));
        for (int r = 0; r < 50; ++r) {
            ULONG size = 1 + next() % 5000;
            std::memset(buffer.data(), 0xA5, buffer.size());
            ULONG read = 0;
            HRESULT hr = stream->Read(buffer.data(), size, &read);
            ASSERT_TRUE(hr == S_OK || hr == S_FALSE || hr == E_FAIL) << std::hex << hr;
            if (hr != E_FAIL) {
                ASSERT_LE(read, size);
            }
            for (size_t i = size; i < buffer.size(); ++i) {
                ASSERT_EQ(0xA5, buffer[i]) << "round " << round << " wrote past the request";
            }
            if (hr != S_OK) {
                break;
            }
        }
        stream->End();
    }
}

}  // namespace KReadSequentialStreamTestFile
}  // namespace Korvex::Test
