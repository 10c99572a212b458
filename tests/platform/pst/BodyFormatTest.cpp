// The conversions between body formats: the text an HTML body shows, HTML of a plain text, HTML
// encapsulated in RTF and taken back out (also from RTF written the way the client writes it), and
// a bounded fuzz of the readers.
#include "PstFixture.h"
#include "body/HtmlCodePage.h"
#include "body/HtmlRtf.h"
#include "body/HtmlText.h"
#include "body/RtfHtmlReader.h"
#include "body/TextHtml.h"

#include "streams/RtfToText.h"
#include "TestSeed.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace KvxPstTest {
namespace {

using KvxPst::HtmlCodePage;
using KvxPst::HtmlRtf;
using KvxPst::HtmlText;
using KvxPst::RtfHtmlReader;
using KvxPst::TextHtml;

std::span<const BYTE> Span(const std::string &s) { return {reinterpret_cast<const BYTE *>(s.data()), s.size()}; }


struct TextCase {
    const char *html;
    const wchar_t *text;
};

class HtmlTextCases : public testing::TestWithParam<TextCase> {};

TEST_P(HtmlTextCases, ShowsTheTextABrowserShows)
{
    EXPECT_EQ(GetParam().text, HtmlText::Text(Span(GetParam().html), 1252));
}

INSTANTIATE_TEST_SUITE_P(
    Html, HtmlTextCases,
    testing::Values(TextCase{"<p>Hello</p><p>World</p>", L"Hello\r\nWorld"},
                    TextCase{"a   b\r\n c ", L"a b c"},
                    TextCase{"<pre>a  b\r\n c\n</pre>x", L"a  b\r\n c\r\nx"},
                    TextCase{"x&amp;y &lt;z&gt; &nbsp;&#9;!", L"x&y <z>  \t!"},
                    TextCase{"<html><head><title>T</title><style>p{}</style></head><body>Hi<br>there</body></html>",
                             L"Hi\r\nthere"},
                    TextCase{"<div>a<div>b</div>c</div>", L"a\r\nb\r\nc"},
                    TextCase{"<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table>", L"1\t2\r\n3"},
                    TextCase{"<!-- c --><script>x<y</script>t", L"t"},
                    TextCase{"a<br><br>b", L"a\r\n\r\nb"},
                    TextCase{"&unknown; & &#x41;&#66 &eacute;", L"&unknown; & AB \u00e9"},
                    TextCase{"<p>  lead</p>", L"lead"},
                    TextCase{"a < b", L"a < b"},
                    TextCase{"<p title='a>b'>x</p>", L"x"},
                    TextCase{"caf\xe9\xa0ok", L"caf\u00e9 ok"}));

TEST(HtmlCodePage, ReadsTheCodePageFromMarkOrMessageOrMeta)
{
    const std::string meta = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">";
    EXPECT_EQ(65001u, HtmlCodePage::Detect(Span(meta), std::nullopt));
    EXPECT_EQ(1252u, HtmlCodePage::Detect(Span(meta), 1252u));  // the message's code page first
    EXPECT_EQ(1251u, HtmlCodePage::Detect(Span("<meta charset='windows-1251'>"), std::nullopt));
    EXPECT_EQ(65001u, HtmlCodePage::Detect(Span("\xEF\xBB\xBFx"), 1252u));  // then the byte-order mark
    EXPECT_EQ(GetACP(), HtmlCodePage::Detect(Span("<p>x"), std::nullopt));
    EXPECT_EQ("&#26085;&#128512;", HtmlCodePage::Encode(L"\u65e5\U0001F600", 1252));
    EXPECT_EQ("caf\xe9", HtmlCodePage::Encode(L"caf\u00e9", 1252));
}

class TextRoundTrip : public testing::TestWithParam<std::tuple<const wchar_t *, UINT>> {};

TEST_P(TextRoundTrip, HtmlOfTheTextShowsTheSameText)
{
    const auto [text, codePage] = GetParam();
    const std::string html = TextHtml::Convert(text, codePage);
    EXPECT_NE(std::string::npos, html.find("charset=" + HtmlCodePage::Name(codePage)));
    EXPECT_EQ(text, HtmlText::Text(Span(html), codePage)) << html;
}

INSTANTIATE_TEST_SUITE_P(Text, TextRoundTrip,
                         testing::Combine(testing::Values(L"", L"one line", L"two\r\nlines\r\n", L"  lead and trail  ",
                                                          L"a\tb  c   d \t e", L"\r\n\r\nblank lines\r\n\r\n",
                                                          L"sym <&> \"q\" {\\}", L"caf\u00e9 \u65e5\u672c \U0001F600"),
                                          testing::Values(1252u, 65001u, 20127u)));

// HTML documents, as written by different clients.
const char *const kDocuments[] = {
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\r\n"
    "<style>p {margin:0}</style></head>\r\n<body>\r\n<p>Caf\xe9 &amp; <b>bold</b>&nbsp; text</p>\r\n"
    "<div>line<br>\r\nnext</div>\r\n<!-- note -->\r\n</body>\r\n</html>\r\n",
    "<p>x{y}\\z</p>\t<table><tr><td>a</td><td>b</td></tr></table><pre>  keep\r\n\tthis\n</pre>",
    "plain text without tags\r\nbut two lines",
    "",
};

TEST(HtmlRtf, EncapsulatedHtmlComesBackByteForByteAndShowsItsText)
{
    for (const char *doc : kDocuments) {
        SCOPED_TRACE(doc);
        const std::string html = doc;
        const std::string rtf = HtmlRtf::Encapsulate(Span(html), 1252);
        EXPECT_EQ(0u, rtf.find("{\\rtf1\\ansi\\ansicpg1252\\fromhtml1"));
        const auto back = RtfHtmlReader::Read(Span(rtf));
        ASSERT_TRUE(back);
        EXPECT_EQ(html, Str(back->bytes));
        EXPECT_EQ(1252u, back->codePage);
        // What an RTF reader shows of it is the HTML's text.
        EXPECT_EQ(HtmlText::Text(Span(html), 1252), KvxMapi::Streams::RtfToText::Convert(Span(rtf)));
    }
}

TEST(RtfHtmlReader, ReadsHtmlEncapsulatedTheWayTheClientWritesIt)
{
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\fbidis \\deff0{\\fonttbl\r\n{\\f0\\fswiss\\fcharset0 Arial;}}\r\n"
        "{\\*\\htmltag19 <html>}\r\n{\\*\\htmltag34 <head>}\r\n{\\*\\htmltag41 </head>}\r\n"
        "{\\*\\htmltag50 <body>}\\htmlrtf {\\htmlrtf0 \r\n"
        "{\\*\\htmltag64 <p>}\\htmlrtf {\\htmlrtf0 Caf\\'e9 {\\*\\htmltag84 &amp;}\\htmlrtf &\\htmlrtf0  more "
        "\\u8364?\\u26085?\\htmlrtf\\par}\\htmlrtf0\r\n"
        "{\\*\\htmltag72 </p>}\r\n{\\*\\mhtmltag84 cid:x}{\\*\\htmltag58 </body>}\r\n{\\*\\htmltag27 </html>}}";
    const auto html = RtfHtmlReader::Read(Span(rtf));
    ASSERT_TRUE(html);
    EXPECT_EQ("<html><head></head><body><p>Caf\xe9 &amp; more \x80&#26085;</p></body></html>", Str(html->bytes));
    EXPECT_FALSE(RtfHtmlReader::Read(Span("{\\rtf1\\ansi\\fromtext \\pard text\\par}")));
    EXPECT_FALSE(RtfHtmlReader::Read(Span("not rtf \\fromhtml1")));
}

// The readers take any bytes: damaged RTF, random bytes behind an RTF header, random markup.
TEST(BodyFormatFuzz, ReadersTakeAnyBytes)
{
    std::mt19937 random(Korvex::Test::TestSeed(20240611));
    const std::string valid = HtmlRtf::Encapsulate(Span(kDocuments[0]), 1252);
    const char alphabet[] = "<>&;#x9/\"'= \t\r\n{}\\*'abpre0123htmltagrtf\x80\xe9\xff";
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        switch (round % 3) {
        case 0: {  // a damaged encapsulation
            input = valid;
            for (int k = 0; k < 8; ++k) {
                const size_t at = random() % input.size();
                switch (random() % 3) {
                case 0: input[at] = static_cast<char>(random()); break;
                case 1: input.erase(at, random() % 16); break;
                default: input.insert(at, 1, alphabet[random() % (sizeof alphabet - 1)]); break;
                }
                if (input.empty()) {
                    input = "{";
                }
            }
            break;
        }
        case 1:  // random bytes behind a header
            input = "{\\rtf1\\fromhtml1 ";
            for (size_t n = random() % 400; n > 0; --n) {
                input.push_back(random() % 2 ? alphabet[random() % (sizeof alphabet - 1)] : static_cast<char>(random()));
            }
            break;
        default:  // random markup, which encapsulation must give back exactly
            for (size_t n = random() % 200; n > 0; --n) {
                input.push_back(alphabet[random() % (sizeof alphabet - 1)]);
            }
            const std::string rtf = HtmlRtf::Encapsulate(Span(input), 1252);
            const auto back = RtfHtmlReader::Read(Span(rtf));
            ASSERT_TRUE(back);
            ASSERT_EQ(input, Str(back->bytes));
            ASSERT_EQ(HtmlText::Text(Span(input), 1252), KvxMapi::Streams::RtfToText::Convert(Span(rtf))) << input;
            break;
        }
        if (const auto html = RtfHtmlReader::Read(Span(input))) {
            ASSERT_LE(html->bytes.size(), 8 * input.size());
        }
        const auto segments = HtmlText::Split(Span(input), 1252);
        size_t at = 0;
        for (const auto &p : segments) {
            ASSERT_EQ(at, p.begin);
            ASSERT_LT(p.begin, p.end);
            at = p.end;
        }
        ASSERT_EQ(input.size(), at);
    }
}

}  // namespace
}  // namespace KvxPstTest
