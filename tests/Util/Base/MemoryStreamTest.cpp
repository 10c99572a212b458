// The growable byte buffer: growth rule, positioned writes, reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Base/MemoryStream.h"
#include "LogCapture.h"

namespace {

using Korvex::Util::MemoryStream;

// Fills a growable byte stream with counting bytes and compares what it holds, by length and
// content, with the blocks that went in. The address of the stream's buffer serves as the sign of
// growth: a changed address means a new buffer was taken, the same address means the write fitted.
// The last checks cover rewinding the stream and arguments it has to turn down.
std::vector<BYTE> Bytes(size_t count, BYTE first = 0)
{
    std::vector<BYTE> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        // The cast wraps after 255, so a block of 1000 bytes counts through 0 to 255 several
        // times.
        bytes[i] = static_cast<BYTE>(first + i);
    }
    return bytes;
}

std::vector<BYTE> Contents(const MemoryStream &stream)
{
    // The length bounds the copy, not a terminator, so zero bytes inside the data are kept.
    return std::vector<BYTE>(stream.GetBytes(), stream.GetBytes() + stream.GetLength());
}

TEST(MemoryStream, GrowsWhenAWriteWouldReachTheCapacity)
{
    MemoryStream stream;
    EXPECT_EQ(0, stream.GetLength());
    const BYTE *initial = stream.GetBytes();
    std::vector<BYTE> block = Bytes(256);
    stream.Write(block.data(), 256);  // reaches 256: grows to 512 at once
    const BYTE *grown = stream.GetBytes();
    EXPECT_NE(initial, grown);
    // Starting at 7 makes this block differ from the first one at each position, so misplaced
    // bytes show up.
    std::vector<BYTE> more = Bytes(255, 7);
    stream.Write(more.data(), 255);  // 511 fits in 512
    EXPECT_EQ(grown, stream.GetBytes());
    stream.Write(more.data(), 1);  // 512 reaches it
    EXPECT_NE(grown, stream.GetBytes());
    EXPECT_EQ(512, stream.GetLength());
    std::vector<BYTE> expected = block;
    expected.insert(expected.end(), more.begin(), more.end());
    expected.push_back(more[0]);
    EXPECT_EQ(expected, Contents(stream));
}

TEST(MemoryStream, ALargeWriteGetsTwiceTheSizeItNeeds)
{
    MemoryStream stream;
    std::vector<BYTE> big = Bytes(1000);
    stream.Write(big.data(), 1000);  // doubling gives 512 < 1000: 2000
    const BYTE *grown = stream.GetBytes();
    std::vector<BYTE> more = Bytes(999);
    // 1000 + 999 = 1999 stays below the capacity of 2000, so the buffer must not move.
    stream.Write(more.data(), 999);
    EXPECT_EQ(grown, stream.GetBytes());
    EXPECT_EQ(1999, stream.GetLength());
}

TEST(MemoryStream, PositionedWritesOverwriteOrAppend)
{
    struct Case {
        const char *what;
        int offset;
        std::string written;
        std::string expected;
    };
    // The stream holds 4 bytes. Offset 4 is its end and appends, while offset 5 would leave a gap
    // at index 4, so that write is dropped.
    const Case cases[] = {
        {"overwrite inside", 1, "XY", "aXYd"},
        {"overwrite past the end", 3, "XYZ", "abcXYZ"},
        {"at the length appends", 4, "XY", "abcdXY"},
        {"beyond the length does nothing", 5, "XY", "abcd"},
        {"negative offset does nothing", -1, "XY", "abcd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream stream;
        stream.Write(reinterpret_cast<const BYTE *>("abcd"), 4);
        stream.WriteAt(c.offset, reinterpret_cast<const BYTE *>(c.written.data()), static_cast<int>(c.written.size()));
        EXPECT_EQ(c.expected, std::string(reinterpret_cast<const char *>(stream.GetBytes()),
                                          static_cast<size_t>(stream.GetLength())));
    }
}

TEST(MemoryStream, WritingItsOwnBytesAcrossAGrowthKeepsThem)
{
    MemoryStream stream;
    std::vector<BYTE> block = Bytes(200);
    stream.Write(block.data(), 200);
    // The new buffer has to be filled from the old one before the old one is let go, or the source
    // would be read after its release.
    stream.Write(stream.GetBytes(), 200);  // needs 400: the source buffer is replaced meanwhile
    std::vector<BYTE> expected = block;
    expected.insert(expected.end(), block.begin(), block.end());
    EXPECT_EQ(expected, Contents(stream));
}

TEST(MemoryStream, ResetStartsAgain)
{
    MemoryStream stream;
    std::vector<BYTE> block = Bytes(300);
    stream.Write(block.data(), 300);
    stream.Reset();
    EXPECT_EQ(0, stream.GetLength());
    stream.Write(block.data(), 10);
    EXPECT_EQ(Bytes(10), Contents(stream));
}

TEST(MemoryStream, BadArgumentsAreRefusedWithAnError)
{
    Korvex::Test::LogCapture capture;
    MemoryStream stream;
    stream.Write(reinterpret_cast<const BYTE *>("ab"), 2);
    stream.Write(nullptr, 4);
    stream.Write(reinterpret_cast<const BYTE *>("x"), -1);
    stream.WriteAt(0, nullptr, 1);
    stream.WriteAt(0, reinterpret_cast<const BYTE *>("x"), -3);
    // A null source with length 0 is no error: five calls here, four errors.
    stream.Write(nullptr, 0);
    EXPECT_EQ(4u, capture.Errors());
    EXPECT_EQ("ab", std::string(reinterpret_cast<const char *>(stream.GetBytes()),
                                static_cast<size_t>(stream.GetLength())));
}

}  // namespace
