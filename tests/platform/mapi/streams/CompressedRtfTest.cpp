// The compressed RTF codec: the format's published examples byte for byte, round trips that
// exercise the dictionary ring, refusal of damaged data, and a bounded fuzz of the decoder.
#include <gtest/gtest.h>

#include <random>

#include "streams/CompressedRtf.h"
#include "streams/LzfuDictionary.h"
#include "StreamTestUtil.h"
#include "TestSeed.h"

namespace {

using KvxMapi::Streams::CompressedRtf;
using KvxMapi::Streams::LzfuDictionary;
using KvxTest::Bytes;
using KvxTest::Hex;

// The name becomes part of the test name, so it may hold only letters, digits and underscores. The
// views point at string literals, which live as long as the program.
struct Published {
    const char *name;
    std::string_view rtf;
    std::string_view compressed;
};

// The two worked examples of the compressed RTF format.
const Published kPublished[] = {
    {"HelloWorld", "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n",
     "2d 00 00 00 2b 00 00 00 4c 5a 46 75 f1 c5 c7 a7 03 00 0a 00 72 63 70 67 31 32 35 42 32 0a f3 20"
     "68 65 6c 09 00 20 62 77 05 b0 6c 64 7d 0a 80 0f a0"},
    {"OverlappingReference", "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}",
     "1a 00 00 00 1c 00 00 00 4c 5a 46 75 e2 d4 4b 51 41 00 04 20 57 58 59 5a 0d 6e 7d 01 0e b0"},
};

class PublishedExample : public testing::TestWithParam<Published> {};

TEST_P(PublishedExample, CompressesToThePublishedBytes)
{
    // A byte-for-byte comparison also fixes which matches the encoder picks: a different but
    // decodable encoding would fail here.
    EXPECT_EQ(Hex(GetParam().compressed), CompressedRtf::Compress(Bytes(GetParam().rtf)));
}

TEST_P(PublishedExample, DecompressesToTheRtf)
{
    std::vector<std::uint8_t> rtf;
    // In OverlappingReference the token 0d 6e means offset 0xD6 = 214 and length 14 + 2 = 16.
    // Offset 214 is the 207-byte prefix plus the 7 bytes before the first W, and only the 4 bytes
    // WXYZ have been written there. The decoder must therefore copy byte by byte, reading bytes
    // that the same copy has just produced.
    ASSERT_EQ(CompressedRtf::Result::Ok, CompressedRtf::Decompress(Hex(GetParam().compressed), rtf));
    EXPECT_EQ(Bytes(GetParam().rtf), rtf);
}

TEST_P(PublishedExample, CrcCoversTheDataAfterTheHeader)
{
    std::vector<std::uint8_t> data = Hex(GetParam().compressed);
    // The CRC is stored low byte first, so f1 c5 c7 a7 reads as 0xA7C7C5F1. The top byte is cast
    // first because shifting a promoted int by 24 would move a byte of 0x80 or more into the sign
    // bit.
    std::uint32_t stored = data[12] | data[13] << 8 | data[14] << 16 | static_cast<std::uint32_t>(data[15]) << 24;
    EXPECT_EQ(stored, CompressedRtf::Crc(std::span(data).subspan(CompressedRtf::HeaderSize)));
}

INSTANTIATE_TEST_SUITE_P(Format, PublishedExample, testing::ValuesIn(kPublished),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CompressedRtfCodec, DictionaryStartsWithThe207BytePrefix)
{
    std::string_view text = LzfuDictionary::InitialText();
    ASSERT_EQ(207u, text.size());
    EXPECT_EQ(0u, text.find("{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}"));
    EXPECT_NE(std::string_view::npos, text.find("\\blue0\r\n\\par \\pard"));
    EXPECT_TRUE(text.ends_with("\\tab\\tx"));
}

TEST(CompressedRtfCodec, CrcOfKnownInput)
{
    // Same table as the common CRC-32, but starting from 0 and without the final inversion.
    EXPECT_EQ(0u, CompressedRtf::Crc({}));
    EXPECT_EQ(0x2DFD2D88u, CompressedRtf::Crc(Bytes("123456789")));
}

// Gives values from 0 to alphabet - 1, so 256 yields any byte and 3 yields many repeats; alphabet
// must not be 0. The output of mt19937 is fixed by the standard and the plain modulo avoids
// library-specific distributions, so a seed gives the same bytes everywhere.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed, unsigned alphabet)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> out(n);
    for (auto &b : out) {
        b = static_cast<std::uint8_t>(random() % alphabet);
    }
    return out;
}

// Appends whole pieces and then cuts to exactly n bytes, so the last piece may be partial. An
// empty piece with n above 0 would loop forever.
std::vector<std::uint8_t> Repeated(std::string_view piece, std::size_t n)
{
    std::vector<std::uint8_t> out;
    while (out.size() < n) {
        out.insert(out.end(), piece.begin(), piece.end());
    }
    out.resize(n);
    return out;
}

struct RoundTrip {
    const char *name;
    std::vector<std::uint8_t> rtf;
};

class CompressedRtfRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(CompressedRtfRoundTrip, CompressedAndStoredFormsGiveTheBytesBack)
{
    for (auto encoded : {CompressedRtf::Compress(GetParam().rtf), CompressedRtf::Store(GetParam().rtf)}) {
        std::vector<std::uint8_t> decoded;
        ASSERT_EQ(CompressedRtf::Result::Ok, CompressedRtf::Decompress(encoded, decoded));
        EXPECT_EQ(GetParam().rtf, decoded);
    }
}

// The Period4095 piece is 4095 x's and one y, 4096 bytes together, so each y lands on the same
// position of the 4 KB ring as the one before.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CompressedRtfRoundTrip,
    testing::Values(RoundTrip{"Empty", {}}, RoundTrip{"OneByte", Bytes("{")},
                    // The dictionary prefix itself: every reference points into the primed ring.
                    RoundTrip{"DictionaryText", Bytes(LzfuDictionary::InitialText())},
                    // Long runs wrap the 4 KB ring many times with references next to the write position.
                    RoundTrip{"LongRun", Repeated("a", 70000)},
                    RoundTrip{"Period4095", Repeated(std::string(4095, 'x') + "y", 30000)},
                    RoundTrip{"RtfLike", Repeated("{\\b bold}\\par plain text \\'e9 {\\i it}\r\n", 300000)},
                    RoundTrip{"RandomBinary", RandomBytes(50000, 7, 256)},
                    RoundTrip{"RandomSmallAlphabet", RandomBytes(200000, 9, 3)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CompressedRtfCodec, StoredFormHasTheUncompressedHeader)
{
    std::vector<std::uint8_t> stored = CompressedRtf::Store(Bytes("{\\rtf1 x}"));
    // The first field counts everything after itself: 12 more header bytes and 9 bytes of text
    // make 21, or 0x15. The second is the raw size, 9, and the CRC field is zero in the stored
    // form.
    EXPECT_EQ(Hex("15 00 00 00 09 00 00 00 4d 45 4c 41 00 00 00 00"),
              std::vector<std::uint8_t>(stored.begin(), stored.begin() + 16));
    EXPECT_EQ(Bytes("{\\rtf1 x}"), std::vector<std::uint8_t>(stored.begin() + 16, stored.end()));
}

void SetLe32(std::vector<std::uint8_t> &data, std::size_t at, std::uint32_t value)
{
    // Writes the low byte first, so 44 becomes 2c 00 00 00. The vector must already reach at + 4
    // bytes, as nothing is resized.
    for (int k = 0; k < 4; ++k) {
        data[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
}

void FixCrc(std::vector<std::uint8_t> &data)
{
    // Needs at least the full header, and must run after the last change to the data behind it.
    // Changes to the size fields don't call for it, since the CRC doesn't cover the header.
    SetLe32(data, 12, CompressedRtf::Crc(std::span(data).subspan(CompressedRtf::HeaderSize)));
}

struct Damage {
    const char *name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*apply)(std::vector<std::uint8_t> &data);
};

// Each entry damages the first example, which has 49 bytes: a size field of 45 and a raw size of
// 43. SizeBeyondData therefore claims 4 bytes too many, and the raw sizes 44 and 42 miss by one.
// NoEndMarker cuts the final token 0f a0, whose offset 0xFA = 250 = 207 + 43 is the write position
// and so ends the data. It then repairs size and CRC, leaving the missing marker as the only
// defect.
const Damage kDamages[] = {
    {"FlippedCrc", [](auto &d) { d[12] ^= 0x01; }},
    {"FlippedDataByte", [](auto &d) { d[20] ^= 0x40; }},
    {"TruncatedHeader", [](auto &d) { d.resize(15); }},
    {"TruncatedData", [](auto &d) { d.resize(d.size() - 3); }},
    {"SizeBeyondData", [](auto &d) { SetLe32(d, 0, static_cast<std::uint32_t>(d.size())); }},
    {"SizeBelowHeader", [](auto &d) { SetLe32(d, 0, 11); }},
    {"UnknownType", [](auto &d) { d[8] = 'X'; }},
    {"RawSizeTooLarge", [](auto &d) { SetLe32(d, 4, 44); }},
    {"RawSizeTooSmall", [](auto &d) { SetLe32(d, 4, 42); }},
    {"RawSizeAbsurd", [](auto &d) { SetLe32(d, 4, 0xFFFFFFF0u); }},
    {"NoEndMarker", [](auto &d) { d.resize(d.size() - 2); SetLe32(d, 0, static_cast<std::uint32_t>(d.size() - 4)); FixCrc(d); }},
    {"StoredShorterThanRawSize", [](auto &d) { d = CompressedRtf::Store(Bytes("{\\rtf1}")); SetLe32(d, 4, 8); }},
};

class DamagedCompressedRtf : public testing::TestWithParam<Damage> {};

TEST_P(DamagedCompressedRtf, IsRefusedAsCorrupt)
{
    std::vector<std::uint8_t> data = Hex(kPublished[0].compressed);
    GetParam().apply(data);
    // Filled beforehand, so the empty result proves that a refusal also clears old output.
    std::vector<std::uint8_t> rtf{1, 2, 3};
    EXPECT_EQ(CompressedRtf::Result::Corrupt, CompressedRtf::Decompress(data, rtf));
    EXPECT_TRUE(rtf.empty());
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedCompressedRtf, testing::ValuesIn(kDamages),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CompressedRtfCodec, TrailingBytesAfterTheDeclaredSizeAreIgnored)
{
    std::vector<std::uint8_t> data = Hex(kPublished[1].compressed);
    // The size field 0x1a = 26 plus its own 4 bytes gives 30, the length of the example, so these
    // bytes lie just outside the declared data.
    data.insert(data.end(), {0xde, 0xad, 0xbe, 0xef});
    std::vector<std::uint8_t> rtf;
    ASSERT_EQ(CompressedRtf::Result::Ok, CompressedRtf::Decompress(data, rtf));
    EXPECT_EQ(Bytes(kPublished[1].rtf), rtf);
}

// The decoder is fed random data, and valid data with random damage and a recomputed CRC so that
// the token stream itself is exercised; it must neither crash nor read or write out of bounds, and
// what it accepts must have exactly the declared size.
TEST(CompressedRtfCodec, FuzzedInputNeverBreaksTheDecoder)
{
    std::mt19937 random(Korvex::Test::TestSeed(20240601));
    std::vector<std::uint8_t> valid = CompressedRtf::Compress(Repeated("{\\rtf1 fuzz \\par text}", 3000));
    for (int iteration = 0; iteration < 6000; ++iteration) {
        std::vector<std::uint8_t> data;
        switch (iteration % 3) {
        case 0:  // noise, sometimes with a plausible header
            data = RandomBytes(random() % 300, random(), 256);
            // Below 16 bytes there is no room for the header fields, and FixCrc would reach past
            // the end.
            if (data.size() >= 16 && random() % 2) {
                SetLe32(data, 0, static_cast<std::uint32_t>(data.size() - 4));
                SetLe32(data, 4, random() % 4000);
                SetLe32(data, 8, CompressedRtf::CompressedType);
                FixCrc(data);
            }
            break;
        case 1:  // truncated valid data
            // The remainder is below valid.size(), so at least one byte is cut and the result may
            // be empty.
            data.assign(valid.begin(), valid.begin() + random() % valid.size());
            break;
        default:  // damaged valid data that still passes the CRC
            data = valid;
            // The limit is drawn again on every pass. The first pass always runs and the eighth is
            // the last possible, so one to eight bytes are overwritten.
            for (int k = 0; k < 1 + static_cast<int>(random() % 8); ++k) {
                // Positions start at 16 to leave the header intact; its raw size is changed
                // separately below.
                data[16 + random() % (data.size() - 16)] = static_cast<std::uint8_t>(random());
            }
            if (random() % 2) {
                SetLe32(data, 4, random() % 200000);
            }
            FixCrc(data);
            break;
        }
        std::vector<std::uint8_t> rtf;
        // The size check protects the reads of data[4] to data[7], whatever the decoder accepts
        // for shorter input.
        if (CompressedRtf::Decompress(data, rtf) == CompressedRtf::Result::Ok && data.size() >= 16) {
            std::uint32_t rawSize = data[4] | data[5] << 8 | data[6] << 16 | static_cast<std::uint32_t>(data[7]) << 24;
            ASSERT_EQ(rawSize, rtf.size()) << "iteration " << iteration;
        }
    }
}

}  // namespace
