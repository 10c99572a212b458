// WrapCompressedRTFStream: the uncompressed view of a compressed RTF property stream, for reading
// and (MAPI_MODIFY) for writing.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>

#include "StreamTestUtil.h"

namespace {

using KvxTest::Bytes;
using KvxTest::ComOwner;
using KvxTest::HGlobalStream;
using KvxTest::Hex;
using KvxTest::ReadAll;
using KvxTest::ReadRest;

constexpr std::string_view kHelloRtf = "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n";
constexpr std::string_view kHelloCompressed =
    "2d 00 00 00 2b 00 00 00 4c 5a 46 75 f1 c5 c7 a7 03 00 0a 00 72 63 70 67 31 32 35 42 32 0a f3 20"
    "68 65 6c 09 00 20 62 77 05 b0 6c 64 7d 0a 80 0f a0";

ComOwner<IStream> Wrap(IStream *compressed, ULONG flags, HRESULT expected = S_OK)
{
    IStream *wrapped = reinterpret_cast<IStream *>(1);
    EXPECT_EQ(expected, WrapCompressedRTFStream(compressed, flags, &wrapped));
    if (FAILED(expected)) {
        EXPECT_EQ(nullptr, wrapped);
    }
    return ComOwner<IStream>(SUCCEEDED(expected) ? wrapped : nullptr);
}

void WriteText(IStream *stream, std::string_view text)
{
    ULONG written = 0;
    ASSERT_EQ(S_OK, stream->Write(text.data(), static_cast<ULONG>(text.size()), &written));
    ASSERT_EQ(text.size(), written);
}

TEST(WrapCompressedRtfStream, ReadingGivesTheDecompressedRtf)
{
    auto compressed = HGlobalStream(Hex(kHelloCompressed));
    auto wrapped = Wrap(compressed.get(), 0);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(Bytes(kHelloRtf), ReadRest(wrapped.get()));
    STATSTG stat{};
    ASSERT_EQ(S_OK, wrapped->Stat(&stat, STATFLAG_NONAME));
    EXPECT_EQ(kHelloRtf.size(), stat.cbSize.QuadPart);
}

TEST(WrapCompressedRtfStream, CommitWritesThePublishedCompressedBytes)
{
    auto compressed = HGlobalStream({});
    auto wrapped = Wrap(compressed.get(), MAPI_MODIFY);
    ASSERT_TRUE(wrapped);
    WriteText(wrapped.get(), kHelloRtf.substr(0, 10));
    WriteText(wrapped.get(), kHelloRtf.substr(10));
    EXPECT_TRUE(ReadAll(compressed.get()).empty()) << "nothing is written before the commit";
    ASSERT_EQ(S_OK, wrapped->Commit(STGC_DEFAULT));
    EXPECT_EQ(Hex(kHelloCompressed), ReadAll(compressed.get()));
}

TEST(WrapCompressedRtfStream, ModifyReplacesLongerOldContent)
{
    std::vector<std::uint8_t> old(500, 0xAA);
    auto compressed = HGlobalStream(old);
    auto wrapped = Wrap(compressed.get(), MAPI_MODIFY);
    ASSERT_TRUE(wrapped);
    WriteText(wrapped.get(), kHelloRtf);
    ASSERT_EQ(S_OK, wrapped->Commit(STGC_DEFAULT));
    EXPECT_EQ(Hex(kHelloCompressed), ReadAll(compressed.get()));
}

TEST(WrapCompressedRtfStream, LastReleaseWritesUncommittedText)
{
    auto compressed = HGlobalStream({});
    {
        auto wrapped = Wrap(compressed.get(), MAPI_MODIFY);
        ASSERT_TRUE(wrapped);
        WriteText(wrapped.get(), kHelloRtf);
    }
    EXPECT_EQ(Hex(kHelloCompressed), ReadAll(compressed.get()));
}

TEST(WrapCompressedRtfStream, StoreUncompressedWritesTheStoredForm)
{
    auto compressed = HGlobalStream({});
    auto wrapped = Wrap(compressed.get(), MAPI_MODIFY | STORE_UNCOMPRESSED_RTF);
    ASSERT_TRUE(wrapped);
    WriteText(wrapped.get(), "{\\rtf1 x}");
    ASSERT_EQ(S_OK, wrapped->Commit(STGC_DEFAULT));
    std::vector<std::uint8_t> expected = Hex("15 00 00 00 09 00 00 00 4d 45 4c 41 00 00 00 00");
    for (char c : std::string_view("{\\rtf1 x}")) {
        expected.push_back(static_cast<std::uint8_t>(c));
    }
    EXPECT_EQ(expected, ReadAll(compressed.get()));

    LARGE_INTEGER start{};
    compressed->Seek(start, STREAM_SEEK_SET, nullptr);
    auto reread = Wrap(compressed.get(), 0);
    ASSERT_TRUE(reread);
    EXPECT_EQ(Bytes("{\\rtf1 x}"), ReadRest(reread.get()));
}

TEST(WrapCompressedRtfStream, ReadViewRefusesWrites)
{
    auto compressed = HGlobalStream(Hex(kHelloCompressed));
    auto wrapped = Wrap(compressed.get(), 0);
    ASSERT_TRUE(wrapped);
    ULONG written = 7;
    EXPECT_EQ(STG_E_ACCESSDENIED, wrapped->Write("x", 1, &written));
    EXPECT_EQ(0u, written);
    ULARGE_INTEGER size{};
    EXPECT_EQ(STG_E_ACCESSDENIED, wrapped->SetSize(size));
    EXPECT_EQ(S_OK, wrapped->Commit(STGC_DEFAULT));
    EXPECT_EQ(Hex(kHelloCompressed), ReadAll(compressed.get())) << "the compressed stream is untouched";
}

TEST(WrapCompressedRtfStream, EmptyCompressedStreamReadsAsEmpty)
{
    auto compressed = HGlobalStream({});
    auto wrapped = Wrap(compressed.get(), 0);
    ASSERT_TRUE(wrapped);
    EXPECT_TRUE(ReadRest(wrapped.get()).empty());
}

struct BadInput {
    const char *name;
    std::vector<std::uint8_t> data;
    ULONG flags;
    HRESULT expected;
};

class WrapCompressedRtfStreamRefuses : public testing::TestWithParam<BadInput> {};

TEST_P(WrapCompressedRtfStreamRefuses, WithTheDocumentedError)
{
    auto compressed = HGlobalStream(GetParam().data);
    Wrap(compressed.get(), GetParam().flags, GetParam().expected);
}

std::vector<std::uint8_t> WithFlippedCrc()
{
    std::vector<std::uint8_t> data = Hex(kHelloCompressed);
    data[15] ^= 0x80;
    return data;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrapCompressedRtfStreamRefuses,
    testing::Values(BadInput{"CorruptCrc", WithFlippedCrc(), 0, MAPI_E_CORRUPT_DATA},
                    BadInput{"TruncatedHeader", Hex("2d 00 00 00 2b 00 00 00 4c 5a"), 0, MAPI_E_CORRUPT_DATA},
                    BadInput{"NotCompressedRtf", Bytes("{\\rtf1 plain text, not compressed}"), 0,
                             MAPI_E_CORRUPT_DATA},
                    BadInput{"UnknownFlag", Hex(kHelloCompressed), 0x100, MAPI_E_UNKNOWN_FLAGS},
                    BadInput{"NativeBodyFlagOfTheExtendedCall", Hex(kHelloCompressed), 0x00010000,
                             MAPI_E_UNKNOWN_FLAGS}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(WrapCompressedRtfStream, NullPointersAreInvalidParameters)
{
    auto compressed = HGlobalStream(Hex(kHelloCompressed));
    IStream *wrapped = reinterpret_cast<IStream *>(1);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, WrapCompressedRTFStream(nullptr, 0, &wrapped));
    EXPECT_EQ(nullptr, wrapped);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, WrapCompressedRTFStream(compressed.get(), 0, nullptr));
}

}  // namespace
