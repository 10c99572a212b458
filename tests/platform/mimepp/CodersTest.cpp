// Base64 and quoted-printable coders: published forms, edge cases, round trips.
#include <gtest/gtest.h>

#include <random>

#include "MimeTestSupport.h"
#include "TestSeed.h"

namespace {

using MimeTest::S;
using MimeTest::Std;

std::string Repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

struct CoderCase {
    const char *label;
    std::string in;
    std::string out;
};

class Base64Encode : public ::testing::TestWithParam<CoderCase> {};

TEST_P(Base64Encode, Encode)
{
    EXPECT_EQ(GetParam().out, Std(mimepp::Base64Encoder().encode(S(GetParam().in))));
}

const CoderCase kBase64EncodeCases[] = {
    {"Empty", "", ""},
    {"OneByte", "f", "Zg==\r\n"},
    {"TwoBytes", "fo", "Zm8=\r\n"},
    {"ThreeBytes", "foo", "Zm9v\r\n"},
    {"Binary", std::string("\0\xFF\xFE", 3), "AP/+\r\n"},
    {"ExactlyOneLine", std::string(57, 'a'), Repeat("YWFh", 19) + "\r\n"},
    {"TwoLines", std::string(58, 'a'), Repeat("YWFh", 19) + "\r\nYQ==\r\n"},
};

std::string CoderName(const ::testing::TestParamInfo<CoderCase> &info)
{
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Cases, Base64Encode, ::testing::ValuesIn(kBase64EncodeCases), CoderName);

TEST(Base64Encoder, OneLineWithoutFinalNewline)
{
    mimepp::Base64Encoder e;
    e.setMaxLineLen(0x7FFFFFFF);
    e.setSuppressFinalNewline(true);
    std::string data(300, '\x5A');
    std::string out = Std(e.encode(S(data)));
    EXPECT_EQ(400u, out.size());
    EXPECT_EQ(std::string::npos, out.find_first_of("\r\n"));
}

TEST(Base64Encoder, ShortLines)
{
    mimepp::Base64Encoder e;
    e.setMaxLineLen(4);
    EXPECT_EQ("Zm9v\r\nYmFy\r\n", Std(e.encode("foobar")));
}

class Base64Decode : public ::testing::TestWithParam<CoderCase> {};

TEST_P(Base64Decode, Decode)
{
    EXPECT_EQ(GetParam().out, Std(mimepp::Base64Decoder().decode(S(GetParam().in))));
}

const CoderCase kBase64DecodeCases[] = {
    {"Plain", "Zm9vYmFy", "foobar"},
    {"LineBreaks", "Zm9v\r\nYmFy\r\n", "foobar"},
    {"Padding", "Zg==", "f"},
    {"MissingPadding", "Zm8", "fo"},
    {"SingleLeftOverDropped", "Zm9vY", "foo"},
    {"TrailingGarbageAfterPadding", "SGVsbG8=\r\n--boundary\r\ngarbage", "Hello"},
    {"StrayCharacters", "Zm9v!*YmFy", "foobar"},
    {"NotBase64", "!!!", ""},
    {"Empty", "", ""},
    {"PaddingAtTheStart", "=Zm9v", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, Base64Decode, ::testing::ValuesIn(kBase64DecodeCases), CoderName);

TEST(Base64, RandomDataRoundTrips)
{
    std::mt19937 rng(Korvex::Test::TestSeed(1234));
    for (size_t size = 0; size < 300; ++size) {
        std::string data(size, '\0');
        for (auto &c : data) {
            c = static_cast<char>(rng());
        }
        mimepp::String encoded = mimepp::Base64Encoder().encode(S(data));
        ASSERT_EQ(data, Std(mimepp::Base64Decoder().decode(encoded))) << size;
    }
}

class QuotedPrintableEncode : public ::testing::TestWithParam<CoderCase> {};

TEST_P(QuotedPrintableEncode, Encode)
{
    EXPECT_EQ(GetParam().out, Std(mimepp::QuotedPrintableEncoder().encode(S(GetParam().in))));
}

const CoderCase kQpEncodeCases[] = {
    {"Plain", "hello world", "hello world"},
    {"EqualsSign", "a=b", "a=3Db"},
    {"EightBit", "caf\xC3\xA9", "caf=C3=A9"},
    {"CrLfKept", "a\r\nb\r\n", "a\r\nb\r\n"},
    {"BareLfBecomesCrLf", "a\nb", "a\r\nb"},
    {"LoneCrEncoded", "a\rb", "a=0Db"},
    {"TrailingSpaceBeforeBreak", "a \r\nb", "a=20\r\nb"},
    {"TrailingTabAtEnd", "a\t", "a=09"},
    {"InnerSpacesKept", "a  b", "a  b"},
    {"Exactly76", std::string(76, 'x'), std::string(76, 'x')},
    {"Long", std::string(100, 'x'), std::string(75, 'x') + "=\r\n" + std::string(25, 'x')},
    {"EscapeNotSplit", std::string(74, 'x') + "\xE9" + "y",
     std::string(74, 'x') + "=\r\n=E9y"},
    {"Controls", std::string("\0\x1F\x7F", 3), "=00=1F=7F"},
};

INSTANTIATE_TEST_SUITE_P(Cases, QuotedPrintableEncode, ::testing::ValuesIn(kQpEncodeCases), CoderName);

class QuotedPrintableDecode : public ::testing::TestWithParam<CoderCase> {};

TEST_P(QuotedPrintableDecode, Decode)
{
    EXPECT_EQ(GetParam().out, Std(mimepp::QuotedPrintableDecoder().decode(S(GetParam().in))));
}

const CoderCase kQpDecodeCases[] = {
    {"Escapes", "caf=C3=A9 =3D", "caf\xC3\xA9 ="},
    {"LowerCaseHex", "=3d=c3=a9", "=\xC3\xA9"},
    {"SoftBreak", "ab=\r\ncd", "abcd"},
    {"SoftBreakWithTrailingSpace", "ab=  \r\ncd", "abcd"},
    {"SoftBreakBareLf", "ab=\ncd", "abcd"},
    {"SoftBreakAtEnd", "ab=", "ab"},
    {"TrailingWhiteSpaceDropped", "ab  \t\r\ncd  ", "ab\r\ncd"},
    {"HardBreaksKept", "a\r\nb\nc", "a\r\nb\nc"},
    {"MalformedEscapeKept", "a=G1b=4", "a=G1b=4"},
    {"EscapeCutByLineBreakKept", "a=4\r\nb", "a=4\r\nb"},
    {"TrailingGarbage", "ok=20\r\n=\r\n", "ok \r\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, QuotedPrintableDecode, ::testing::ValuesIn(kQpDecodeCases), CoderName);

TEST(QuotedPrintable, RandomTextRoundTripsWithShortLines)
{
    std::mt19937 rng(Korvex::Test::TestSeed(99));
    const char pieces[] = " \t=abcXYZ.\xE9\xFF\x01";
    for (int round = 0; round < 300; ++round) {
        std::string data;
        size_t size = rng() % 400;
        while (data.size() < size) {
            if (rng() % 20 == 0) {
                data += "\r\n";
            } else {
                data += pieces[rng() % (sizeof pieces - 1)];
            }
        }
        std::string encoded = Std(mimepp::QuotedPrintableEncoder().encode(S(data)));
        ASSERT_EQ(data, Std(mimepp::QuotedPrintableDecoder().decode(S(encoded)))) << round;
        size_t start = 0;
        while (start <= encoded.size()) {
            size_t end = encoded.find("\r\n", start);
            size_t len = (end == std::string::npos ? encoded.size() : end) - start;
            ASSERT_LE(len, 76u) << round;
            if (len > 0) {
                char last = encoded[start + len - 1];
                ASSERT_TRUE(last != ' ' && last != '\t') << round;
            }
            if (end == std::string::npos) {
                break;
            }
            start = end + 2;
        }
    }
}

}  // namespace
