// Encoded words: decoding in header texts, and building single words.
#include <gtest/gtest.h>

#include "MimeTestSupport.h"

namespace {

using MimeTest::S;
using MimeTest::Std;

struct DecodeCase {
    const char *label;
    std::string text;
    std::string utf8;
};

class EncodedWordDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(EncodedWordDecode, TextUtf8)
{
    mimepp::Text text;
    text.setString(S(GetParam().text));
    text.parse();
    EXPECT_EQ(GetParam().utf8, Std(text.textUtf8()));
}

const DecodeCase kDecodeCases[] = {
    {"Base64Utf8", "=?utf-8?B?R3LDvMOfZQ==?=", "Gr\xC3\xBC\xC3\x9F" "e"},
    {"QLatin1", "=?ISO-8859-1?Q?Gr=FC=DFe?=", "Gr\xC3\xBC\xC3\x9F" "e"},
    {"QUnderscoreIsSpace", "=?utf-8?q?a_b?=", "a b"},
    {"LowerCaseLetters", "=?UTF-8?b?aGk=?= and =?utf-8?q?=c3=a9?=", "hi and \xC3\xA9"},
    {"SpaceBetweenWordsDropped", "=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},
    {"FoldBetweenWordsDropped", "=?utf-8?q?a?=\r\n =?utf-8?q?b?=", "ab"},
    {"SpaceBeforeTextKept", "=?utf-8?q?a?= b", "a b"},
    {"TextAround", "Re: =?utf-8?q?caf=C3=A9?= ok", "Re: caf\xC3\xA9 ok"},
    {"CharacterSplitAcrossWords", "=?utf-8?B?ww==?= =?utf-8?B?vA==?=", "\xC3\xBC"},
    {"DifferentCharsetsInARow", "=?iso-8859-1?q?=E9?= =?utf-8?q?=C3=A9?=", "\xC3\xA9\xC3\xA9"},
    {"Windows1252Euro", "=?windows-1252?Q?=80_5?=", "\xE2\x82\xAC 5"},
    {"Koi8r", "=?koi8-r?B?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
    {"LanguageSuffix", "=?utf-8*en?Q?hi?=", "hi"},
    {"UnknownCharsetKeepsBytes", "=?x-unknown?Q?abc?=", "abc"},
    {"UnknownEncodingStays", "=?utf-8?X?abc?=", "=?utf-8?X?abc?="},
    {"UnterminatedStays", "=?utf-8?Q?unterminated", "=?utf-8?Q?unterminated"},
    {"SpaceInsideIsNoWord", "=?utf-8?Q?a b?=", "=?utf-8?Q?a b?="},
    {"EmptyEncodedText", "x =?utf-8?q?" "?= y", "x  y"},
    {"RawUtf8Kept", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
};

std::string DecodeName(const ::testing::TestParamInfo<DecodeCase> &info)
{
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodedWordDecode, ::testing::ValuesIn(kDecodeCases), DecodeName);

struct EncodeCase {
    const char *label;
    const char *charset;
    char type;
    std::string decoded;
    std::string word;
};

class EncodedWordEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodedWordEncode, AssemblesAndParsesBack)
{
    const EncodeCase &c = GetParam();
    mimepp::EncodedWord word(c.charset, c.type, S(c.decoded));
    word.assemble();
    EXPECT_EQ(c.word, Std(word.getString()));

    mimepp::EncodedWord back;
    back.setString(word.getString());
    back.parse();
    EXPECT_TRUE(back.isValid());
    EXPECT_EQ(c.charset, Std(back.charset()));
    EXPECT_EQ(c.decoded, Std(back.decodedText()));
}

const EncodeCase kEncodeCases[] = {
    {"Utf8Base64", "UTF-8", 'B', "Gr\xC3\xBC\xC3\x9F" "e", "=?UTF-8?B?R3LDvMOfZQ==?="},
    {"FileNameForUpload", "UTF-8", 'B', "report 2024.pdf", "=?UTF-8?B?cmVwb3J0IDIwMjQucGRm?="},
    {"LowerCaseLetterIsB", "UTF-8", 'b', "x", "=?UTF-8?B?eA==?="},
    {"QSpecials", "ISO-8859-1", 'Q', "a b=?_\"", "=?ISO-8859-1?Q?a_b=3D=3F=5F=22?="},
    {"QEightBit", "ISO-8859-1", 'q', "\xE9t\xE9", "=?ISO-8859-1?Q?=E9t=E9?="},
    {"EmptyText", "UTF-8", 'B', "", "=?UTF-8?B?" "?="},
};

std::string EncodeName(const ::testing::TestParamInfo<EncodeCase> &info)
{
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodedWordEncode, ::testing::ValuesIn(kEncodeCases), EncodeName);

TEST(EncodedWord, TextThatIsNoWordIsNotValid)
{
    mimepp::EncodedWord word;
    word.setString("plain text");
    word.parse();
    EXPECT_FALSE(word.isValid());
    EXPECT_TRUE(word.charset().empty());
    EXPECT_EQ("plain text", Std(word.decodedText()));
}

TEST(EncodedWord, DecodedTextInUtf8)
{
    mimepp::EncodedWord word;
    word.setString("=?iso-8859-15?q?=A4?=");
    word.parse();
    EXPECT_EQ("\xA4", Std(word.decodedText()));
    EXPECT_EQ("\xE2\x82\xAC", Std(word.decodedTextUtf8()));
}

}  // namespace
