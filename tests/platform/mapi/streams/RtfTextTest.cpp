// RTF to plain text and back, and the synchronisation figures of a text.
#include <gtest/gtest.h>

#include "streams/CompressedRtf.h"
#include "streams/RtfSyncInfo.h"
#include "streams/RtfToText.h"
#include "streams/TextToRtf.h"
#include "StreamTestUtil.h"

namespace {

using KvxMapi::Streams::CompressedRtf;
using KvxMapi::Streams::RtfSyncInfo;
using KvxMapi::Streams::RtfToText;
using KvxMapi::Streams::TextToRtf;
using KvxTest::Bytes;

struct RtfCase {
    const char *name;
    std::string_view rtf;
    std::wstring_view text;
};

class RtfToTextCase : public testing::TestWithParam<RtfCase> {};

TEST_P(RtfToTextCase, GivesTheShownText)
{
    EXPECT_EQ(std::wstring(GetParam().text), RtfToText::Convert(Bytes(GetParam().rtf)));
}

INSTANTIATE_TEST_SUITE_P(
    Documents, RtfToTextCase,
    testing::Values(
        RtfCase{"PublishedExample", "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n", L"hello world"},
        RtfCase{"ParagraphsLinesTabs", "{\\rtf1 one\\par two\\line three\\tab four\\\r\nfive}",
                L"one\r\ntwo\r\nthree\tfour\r\nfive"},
        RtfCase{"SourceLineEndsAreNotText", "{\\rtf1 sp\r\nlit\\par\r\n}", L"split\r\n"},
        RtfCase{"EscapedCharacters", "{\\rtf1 a\\{b\\}c\\\\d\\~e}", L"a{b}c\\d\u00A0e"},
        RtfCase{"HexInTheDocumentCodePage", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\'80}", L"caf\u00E9 \u20AC"},
        RtfCase{"HexInAnotherCodePage", "{\\rtf1\\ansi\\ansicpg1251 \\'e0\\'e1}", L"\u0430\u0431"},
        RtfCase{"UnicodeWithFallbacks", "{\\rtf1\\uc1 \\u8364?x\\uc2 \\u-3913??y\\uc1\\u233\\'e9z}",
                L"\u20ACx\uF0B7y\u00E9z"},
        RtfCase{"SymbolWords", "{\\rtf1 \\lquote a\\rquote  \\emdash \\bullet}", L"\u2018a\u2019 \u2014\u2022"},
        RtfCase{"TablesAndInfoAreNotText",
                "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
                "{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}}\\f0 body}",
                L"body"},
        RtfCase{"IgnorableDestinations", "{\\rtf1 a{\\*\\htmltag84 <b>}b{\\*\\unknown x{y}}c}", L"abc"},
        RtfCase{"FieldShowsItsResult",
                "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}}", L"link"},
        RtfCase{"BinaryDataIsSkipped", "{\\rtf1 a{\\pict\\bin4 \\{}x}b}", L"ab"},
        RtfCase{"BinaryOutsidePictures", "{\\rtf1 a\\bin3 {}\\b}", L"ab"},
        RtfCase{"UnbalancedAndTruncated", "}{\\rtf1 a}}b{\\", L"ab"},
        RtfCase{"ParameterDelimiterSpace", "{\\rtf1\\fs20  two spaces}", L" two spaces"}),
    [](const auto &info) { return std::string(info.param.name); });

struct TextCase {
    const char *name;
    std::wstring_view text;
    std::wstring_view expected;  // what reading the RTF gives back
};

class TextToRtfCase : public testing::TestWithParam<TextCase> {};

TEST_P(TextToRtfCase, ReadsBackAsTheText)
{
    std::string rtf = TextToRtf::Convert(GetParam().text);
    EXPECT_EQ(0u, rtf.find("{\\rtf1"));
    for (char c : rtf) {
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "the document is plain ASCII";
    }
    EXPECT_EQ(std::wstring(GetParam().expected), RtfToText::Convert(Bytes(rtf)));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextToRtfCase,
    testing::Values(TextCase{"Empty", L"", L""},
                    TextCase{"Lines", L"Hello\r\nWorld\r\n", L"Hello\r\nWorld\r\n"},
                    TextCase{"BareLineFeedsBecomeCrLf", L"a\nb\rc", L"a\r\nb\r\nc"},
                    TextCase{"RtfSpecials", L"{x} \\par\t1", L"{x} \\par\t1"},
                    TextCase{"LeadingSpaceAndDigitsAfterUnicode", L" \u00E9" L"1\u20AC2", L" \u00E9" L"1\u20AC2"},
                    TextCase{"SurrogatePair", L"\U0001F600!", L"\U0001F600!"},
                    TextCase{"ControlCharactersDropped", std::wstring_view(L"a\x01\x00z", 4), L"az"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RtfSyncInfo, FiguresOfABody)
{
    RtfSyncInfo info = RtfSyncInfo::Of(L"  \r\nHello, World!\r\n\r\n ");
    EXPECT_EQ(12u, info.count);
    EXPECT_EQ(L"Hello,World!", info.tag);
    EXPECT_EQ(4u, info.prefixCount);
    EXPECT_EQ(5u, info.trailingCount);
    std::vector<std::uint8_t> utf16;
    for (wchar_t c : std::wstring_view(L"Hello,World!")) {
        utf16.push_back(static_cast<std::uint8_t>(c));
        utf16.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    EXPECT_EQ(CompressedRtf::Crc(utf16), info.crc);
}

TEST(RtfSyncInfo, WhiteSpaceDoesNotChangeTheFigures)
{
    RtfSyncInfo a = RtfSyncInfo::Of(L"one two\r\nthree");
    RtfSyncInfo b = RtfSyncInfo::Of(L"one\ttwo three\r\n");
    EXPECT_EQ(a.crc, b.crc);
    EXPECT_EQ(a.count, b.count);
    EXPECT_NE(a.crc, RtfSyncInfo::Of(L"one two thre").crc);
}

TEST(RtfSyncInfo, TagHoldsTheFirst31SignificantCharacters)
{
    std::wstring text(100, L'x');
    EXPECT_EQ(std::wstring(31, L'x'), RtfSyncInfo::Of(text).tag);
    RtfSyncInfo blank = RtfSyncInfo::Of(L" \r\n ");
    EXPECT_EQ(0u, blank.count);
    EXPECT_EQ(4u, blank.prefixCount);
    EXPECT_EQ(0u, blank.trailingCount);
    EXPECT_TRUE(blank.tag.empty());
}

}  // namespace
