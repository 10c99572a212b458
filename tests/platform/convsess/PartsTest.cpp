// The converter's plain helpers: file names, transfer decoding in slices, charsets, subjects,
// message classes and entry lists.
#include "AddressEntries.h"
#include "ConvTestSupport.h"
#include "Envelope.h"
#include "FileNames.h"
#include "MessageClass.h"
#include "TextCodec.h"
#include "TransferDecoder.h"
#include "TestSeed.h"

#include <gtest/gtest.h>

#include <random>

namespace PartsTest {

using namespace KvxConvSess;

TEST(FileNames, CleanShortAndExtension)
{
    const struct {
        const wchar_t *name;
        const wchar_t *clean;
        const wchar_t *shortName;
        const wchar_t *extension;
    } cases[] = {
        {L"report.pdf", L"report.pdf", L"REPORT.PDF", L".pdf"},
        {L"C:\\tmp\\a b.txt", L"a b.txt", L"AB~1.TXT", L".txt"},
        {L"/etc/../passwd", L"passwd", L"PASSWD", L""},
        {L"..", L"", L"", L""},
        {L"very long file name.html", L"very long file name.html", L"VERYLO~1.HTM", L".html"},
        {L"tab\tname.doc. ", L"tabname.doc", L"TABNAME.DOC", L".doc"},
        {L"r\u00E9sum\u00E9.txt", L"r\u00E9sum\u00E9.txt", L"RSUM~1.TXT", L".txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(ConvTest::Narrow(c.name));
        const std::wstring clean = FileNames::Clean(c.name);
        EXPECT_EQ(c.clean, clean);
        EXPECT_EQ(c.shortName, FileNames::ShortName(clean));
        EXPECT_EQ(c.extension, FileNames::Extension(clean));
    }
    EXPECT_EQ(L".png", FileNames::ExtensionOf("image/png"));
    EXPECT_EQ(L".dat", FileNames::ExtensionOf("application/x-unknown"));
}

TEST(TransferDecoder, SlicesDecodeAsTheWholeText)
{
    std::mt19937 rng(Korvex::Test::TestSeed(5));
    std::string data(20000, '\0');
    for (char &c : data) {
        c = static_cast<char>(rng());
    }
    const std::string base64 = ConvTest::Base64(data);
    std::string qp;
    for (size_t i = 0; i < 3000; ++i) {
        qp += i % 7 == 0 ? "=E9" : i % 50 == 0 ? "=\r\n" : i % 31 == 0 ? " \t\r\n" : "x";
    }
    const struct {
        const char *name;
        std::string text;
        TransferDecoder::Encoding encoding;
    } cases[] = {
        {"base64", base64, mimepp::TransferEncodingType::kBase64},
        {"base64 with noise", "QUJD!!\r\nREVG\r\n  R0g", mimepp::TransferEncodingType::kBase64},
        {"base64 padded early", "QUI=QUJD", mimepp::TransferEncodingType::kBase64},
        {"quoted-printable", qp, mimepp::TransferEncodingType::kQuotedPrintable},
        {"broken escapes", "a=\r\nb=4\r\n=ZZ=4", mimepp::TransferEncodingType::kQuotedPrintable},
        {"8bit", data, mimepp::TransferEncodingType::k8Bit},
    };
    for (const auto &c : cases) {
        const mimepp::String body(c.text.data(), c.text.size());
        const std::string whole = TransferDecoder::Decode(body, c.encoding);
        for (size_t slice : {4, 5, 77, 1000, 1 << 20}) {
            SCOPED_TRACE(std::string(c.name) + " in slices of " + std::to_string(slice));
            std::string joined;
            size_t calls = 0;
            TransferDecoder::Decode(body, c.encoding, [&](const char *p, size_t n) {
                joined.append(p, n);
                ++calls;
            }, slice);
            EXPECT_EQ(whole, joined);
            if (slice == 1000 && c.text.size() > 10000) {
                EXPECT_GT(calls, 1u);
            }
        }
    }
    EXPECT_EQ(data, TransferDecoder::Decode(mimepp::String(base64.data(), base64.size()),
                                            mimepp::TransferEncodingType::kBase64));
    EXPECT_FALSE(TransferDecoder::CanDecode(mimepp::TransferEncodingType::kUnknown));
}

TEST(TextCodec, EveryCharsetOfMail)
{
    const struct {
        const char *charset;
        std::string bytes;
        const wchar_t *text;
    } cases[] = {
        {"utf-8", "\xE2\x82\xAC", L"\u20AC"},
        {"iso-8859-1", "\xE9", L"\u00E9"},
        {"iso-8859-2", "\xB1", L"\u0105"},
        {"iso-8859-15", "\xA4", L"\u20AC"},
        {"windows-1250", "\x9A", L"\u0161"},
        {"windows-1251", "\xCF", L"\u041F"},
        {"windows-1252", "\x80", L"\u20AC"},
        {"koi8-r", "\xF0", L"\u041F"},
        {"iso-2022-jp", "\x1B$BF|\x1B(B", L"\u65E5"},
        {"shift_jis", "\x93\xFA", L"\u65E5"},
        {"euc-jp", "\xC6\xFC", L"\u65E5"},
        {"gb2312", "\xD6\xD0", L"\u4E2D"},
        {"gbk", "\x81\x40", L"\u4E02"},
        {"big5", "\xA4\xA4", L"\u4E2D"},
        {"euc-kr", "\xC7\xD1", L"\uD55C"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.charset);
        const unsigned cp = TextCodec::CodePageOf(c.charset);
        ASSERT_NE(0u, cp);
        const auto text = TextCodec::Decode(c.bytes.data(), c.bytes.size(), cp);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(c.text, *text);
    }
    EXPECT_EQ(0u, TextCodec::CodePageOf("x-no-such-charset"));
    EXPECT_FALSE(TextCodec::Decode("\xFF", 1, 65001).has_value());
    EXPECT_FALSE(TextCodec::Decode("\xE9", 1, 20127).has_value());
}

TEST(TextCodec, HeadersWithEncodedWordsAndRawBytes)
{
    const struct {
        const char *raw;
        const wchar_t *text;
    } cases[] = {
        {"=?utf-8?B?4oKs?= and =?iso-8859-1?q?caf=E9?=", L"\u20AC and caf\u00E9"},
        {"folded\r\n line", L"folded line"},
        {"raw UTF-8 \xC3\xA9", L"raw UTF-8 \u00E9"},
        {"raw Latin-1 \xE9 =?utf-8?Q?=C3=A9?=", L"raw Latin-1 \u00E9 \u00E9"},
        {"=?unknown?Q?kept?=", L"kept"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(c.text, TextCodec::Header(c.raw));
    }
}

TEST(Envelope, SubjectPrefixes)
{
    const struct {
        const wchar_t *subject;
        const wchar_t *prefix;
        const wchar_t *normalized;
    } cases[] = {
        {L"RE: hello", L"RE: ", L"hello"},  {L"AW: Re: x", L"AW: ", L"Re: x"}, {L"Fwd: x", L"Fwd: ", L"x"}, {L"Antw: x", L"", L"Antw: x"},
        {L"hello: world", L"", L"hello: world"}, {L"12: x", L"", L"12: x"}, {L"RE:x", L"", L"RE:x"},
        {L"", L"", L""},
    };
    for (const auto &c : cases) {
        auto [prefix, normalized] = Envelope::SplitSubject(c.subject);
        EXPECT_EQ(c.prefix, prefix) << ConvTest::Narrow(c.subject);
        EXPECT_EQ(c.normalized, normalized) << ConvTest::Narrow(c.subject);
    }
}

TEST(MessageClass, ReportsByTheirFields)
{
    EXPECT_EQ(L"REPORT.IPM.Note.DR", MessageClass::OfDeliveryStatus("Action: delivered\r\n\r\nAction: Delivered\r\n"));
    EXPECT_EQ(L"REPORT.IPM.Note.NDR", MessageClass::OfDeliveryStatus("Action: delivered\r\n\r\nAction: failed\r\n"));
    EXPECT_EQ(L"REPORT.IPM.Note.NDR", MessageClass::OfDeliveryStatus("Action: delayed\r\n"));
    EXPECT_EQ(L"REPORT.IPM.Note.NDR", MessageClass::OfDeliveryStatus(""));
    EXPECT_EQ(L"REPORT.IPM.Note.IPNRN", MessageClass::OfDisposition("Disposition: automatic-action/MDN-sent-automatically; displayed\r\n"));
    EXPECT_EQ(L"REPORT.IPM.Note.IPNNRN", MessageClass::OfDisposition("Disposition: manual-action/MDN-sent-manually; deleted\r\n"));
    EXPECT_EQ(L"REPORT.IPM.Note.IPNNRN", MessageClass::OfDisposition("disposition: manual-action/x; denied/error\r\n"));
}

TEST(AddressEntries, FlatEntryListPadsEachEntry)
{
    const std::vector<BYTE> list = AddressEntries::FlatEntryList({{1, 2, 3}, {4, 5, 6, 7, 8}});
    const std::vector<BYTE> expected = {2, 0, 0, 0, 20, 0, 0, 0,  3, 0, 0, 0, 1, 2, 3, 0,
                                        5, 0, 0, 0, 4, 5, 6, 7, 8, 0, 0, 0};
    EXPECT_EQ(expected, list);
    const std::vector<BYTE> key = AddressEntries::SearchKey(L"Bob@Example.org");
    EXPECT_EQ(std::string("SMTP:BOB@EXAMPLE.ORG", 21), std::string(key.begin(), key.end()));
}

}  // namespace PartsTest
