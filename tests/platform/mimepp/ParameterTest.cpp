// Media types and dispositions with their parameters, RFC 2231 forms included.
#include <gtest/gtest.h>

#include "MimeTestSupport.h"

namespace {

using MimeTest::Parse;
using MimeTest::S;
using MimeTest::Std;

// One row of the parse table: text is parsed as a whole, attribute is looked up in it, and the
// last three fields are compared with the parameter found. An empty charset or language is an
// expectation too, namely that the parameter reports none.
struct ParamCase {
    const char *label;
    std::string text;  // a Content-Disposition body
    std::string attribute;
    std::string value;
    std::string charset;
    std::string language;
};

class DispositionParameters : public ::testing::TestWithParam<ParamCase> {};

// The attribute passed to findParameter is the bare name, without the section number or star of
// the extended forms. The "Sections" row looks up "url" while the text spells it URL*0 and URL*1,
// so the lookup has to join sections and ignore case.
TEST_P(DispositionParameters, Parse)
{
    const ParamCase &c = GetParam();
    mimepp::DispositionType d;
    d.setString(S(c.text));
    d.parse();
    const mimepp::Parameter *p = d.findParameter(S(c.attribute));
    // A fatal check, because the lines below dereference p.
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(c.value, Std(p->value()));
    EXPECT_EQ(c.charset, Std(p->charset()));
    EXPECT_EQ(c.language, Std(p->language()));
}

// The extended rows expect the value as raw bytes of its own charset: %E2%82%AC becomes the three
// bytes E2 82 AC. In "BadPercentKept" %25 decodes to a percent sign while %zz has no hex digits
// and stays as written, giving 100%%zz. In "ExtendedSections" the last section has no star after
// its number, so its text is taken literally, and charset and language come from section 0. In
// "SectionsOutOfOrder" the numbers decide, not the position: b, a, c with numbers 1, 0, 2 read as
// abc.
const ParamCase kParamCases[] = {
    {"Quoted", "attachment; filename=\"a b.pdf\"", "filename", "a b.pdf", "", ""},
    {"Token", "attachment; filename=report.pdf", "filename", "report.pdf", "", ""},
    {"QuotedEscapes", "attachment; filename=\"a\\\"b\\\\c\"", "filename", "a\"b\\c", "", ""},
    {"Extended", "attachment; filename*=UTF-8''%E2%82%AC%20rates.txt", "filename",
     "\xE2\x82\xAC rates.txt", "UTF-8", ""},
    {"Sections", "inline; URL*0=\"ftp://\"; URL*1=\"cs.utk.edu/pub\"", "url", "ftp://cs.utk.edu/pub", "", ""},
    {"ExtendedSections",
     "inline; title*0*=us-ascii'en'This%20is%20even%20more%20;\r\n title*1*=%2A%2A%2Afun%2A%2A%2A%20;"
     "\r\n title*2=\"isn't it!\"",
     "title", "This is even more ***fun*** isn't it!", "us-ascii", "en"},
    {"SectionsOutOfOrder", "inline; name*1=b; name*0=a; name*2=c", "name", "abc", "", ""},
    {"ExtendedWinsOverPlain", "attachment; filename=\"fallback.txt\"; filename*=UTF-8''real.txt",
     "filename", "real.txt", "UTF-8", ""},
    {"CommentAfterValue", "attachment; size=12 (bytes); x=y", "size", "12", "", ""},
    {"UnquotedWithSpaces", "attachment; filename=my file (1).pdf; size=3", "filename", "my file (1).pdf", "", ""},
    {"EmptyParametersSkipped", "attachment;;; filename=a;", "filename", "a", "", ""},
    {"AttributeCase", "attachment; FileName=A.TXT", "filename", "A.TXT", "", ""},
    {"NoValue", "attachment; flag; filename=a", "flag", "", "", ""},
    {"BadPercentKept", "attachment; filename*=utf-8''100%25%zz", "filename", "100%%zz", "utf-8", ""},
    {"MissingCharsetQuotes", "attachment; filename*=plain%20name", "filename", "plain name", "", ""},
    {"Unclosed", "attachment; filename=\"never closed", "filename", "never closed", "", ""},
};

// The label becomes part of the test's name, so labels must be unique and hold nothing but letters
// and digits; googletest rejects spaces and dashes.
std::string ParamName(const ::testing::TestParamInfo<ParamCase> &info)
{
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Cases, DispositionParameters, ::testing::ValuesIn(kParamCases), ParamName);

TEST(DispositionType, TypeAndFilename)
{
    mimepp::DispositionType d;
    d.setString("Attachment; filename*=iso-8859-1''%E9t%E9.txt");
    d.parse();
    EXPECT_EQ(mimepp::DispositionType::kAttachment, d.asEnum());
    EXPECT_EQ("\xE9t\xE9.txt", Std(d.filename()));
    // The filename above keeps the byte E9 of the declared iso-8859-1, whereas valueUtf8 converts
    // it, so the same letter comes out as C3 A9.
    EXPECT_EQ("\xC3\xA9t\xC3\xA9.txt", Std(d.findParameter("filename")->valueUtf8()));
    // The same object is given new text twice, so parse() must replace the earlier type instead of
    // keeping it.
    d.setString("inline");
    d.parse();
    EXPECT_EQ(mimepp::DispositionType::kInline, d.asEnum());
    d.setString("form-data; name=x");
    d.parse();
    EXPECT_EQ(mimepp::DispositionType::kUnknown, d.asEnum());
}

// One row of the write table: value and charset go into setFilename, and text is the exact field
// body that assemble() must produce, quoting and line folds included.
struct WriteCase {
    const char *label;
    std::string value;
    std::string charset;
    std::string text;
};

class ParameterWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ParameterWrite, AssemblesAndParsesBack)
{
    const WriteCase &c = GetParam();
    mimepp::DispositionType d;
    d.fromEnum(mimepp::DispositionType::kAttachment);
    d.setFilename(S(c.value), S(c.charset));
    d.assemble();
    EXPECT_EQ(c.text, Std(d.getString()));

    // A second object does the parsing, so the value compared can come from nowhere but the
    // assembled text.
    mimepp::DispositionType back;
    back.setString(d.getString());
    back.parse();
    EXPECT_EQ(c.value, Std(back.filename()));
}

// An empty charset selects the plain form, quoted when the value is no token, even with 8-bit
// bytes in it; a charset together with 8-bit bytes selects the percent form. The long row holds 12
// two-byte letters, thus 24 escapes: 17 go into section 0 and 7 into section 1. The split falls
// between C3 and A9 of one letter, so a reader must join the sections as bytes before converting
// the charset.
const WriteCase kWriteCases[] = {
    {"Token", "report.pdf", "", "attachment; filename=report.pdf"},
    {"NeedsQuotes", "my report (1).pdf", "", "attachment; filename=\"my report (1).pdf\""},
    {"QuoteInside", "a\"b", "", "attachment; filename=\"a\\\"b\""},
    {"Extended", "r\xC3\xA9sum\xC3\xA9.pdf", "UTF-8", "attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf"},
    {"EightBitWithoutCharsetIsQuoted", "r\xE9sum\xE9.pdf", "", "attachment; filename=\"r\xE9sum\xE9.pdf\""},
    {"LongExtendedInSections",
     "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.txt",
     "UTF-8",
     "attachment;\r\n filename*0*=UTF-8''%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3;"
     "\r\n filename*1*=%A9%C3%A9%C3%A9%C3%A9.txt"},
};

std::string WriteName(const ::testing::TestParamInfo<WriteCase> &info)
{
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Cases, ParameterWrite, ::testing::ValuesIn(kWriteCases), WriteName);

TEST(MediaType, TypeSubtypeAndEnum)
{
    // The type is matched without regard to case, but the subtype keeps its spelling, as in
    // "Alternative". Empty text gives kNull, which differs from the kUnknown of a type that is
    // present but not in the enum; a type without a slash is still recognised and leaves the
    // subtype empty.
    struct {
        const char *text;
        mimepp::MediaType::TypeEnum type;
        const char *subtype;
    } cases[] = {
        {"text/plain", mimepp::MediaType::kText, "plain"},
        {"Multipart/Alternative; boundary=x", mimepp::MediaType::kMultipart, "Alternative"},
        {" (comment) message / rfc822 ", mimepp::MediaType::kMessage, "rfc822"},
        {"application/pdf;name=a.pdf", mimepp::MediaType::kApplication, "pdf"},
        {"xml/x-korvex-share", mimepp::MediaType::kUnknown, "x-korvex-share"},
        {"", mimepp::MediaType::kNull, ""},
        {"text", mimepp::MediaType::kText, ""},
    };
    for (const auto &c : cases) {
        mimepp::MediaType t;
        t.setString(c.text);
        t.parse();
        EXPECT_EQ(c.type, t.typeAsEnum()) << c.text;
        EXPECT_EQ(c.subtype, Std(t.subtype())) << c.text;
    }
    // Pins the number itself, so that reordering the enum fails here.
    EXPECT_EQ(8, mimepp::MediaType::kMultipart);
}

TEST(MediaType, ChangingTheSubtypeKeepsOtherParametersAsWritten)
{
    auto m = Parse("Content-Type: text/plain; title*0*=us-ascii'en'a%20;\r\n title*1=b;"
                   " charset=\"utf-8\"\r\n\r\nx");
    // A reference into the message, so the new subtype reaches the text when the whole message is
    // assembled.
    mimepp::MediaType &t = m->headers().contentType();
    t.setSubtype("html");
    m->assemble();
    // The title sections are neither merged nor re-encoded and charset keeps its quotes, though
    // utf-8 would not need them. The fold between the sections does change: it becomes a single
    // space.
    EXPECT_EQ("Content-Type: text/html; title*0*=us-ascii'en'a%20; title*1=b; charset=\"utf-8\"\r\n\r\nx",
              Std(m->getString()));
    EXPECT_EQ("a b", Std(t.findParameter("title")->value()));
}

TEST(MediaType, NameBoundaryAndNewParameters)
{
    mimepp::MediaType t;
    t.setType("multipart");
    t.setSubtype("mixed");
    t.setBoundary("----=_Part_1");
    t.addParameter(std::make_unique<mimepp::Parameter>("charset", "utf-8"));
    t.assemble();
    // The boundary is quoted because "=" may not stand in a token; utf-8 is a valid token and
    // stays bare.
    EXPECT_EQ("multipart/mixed; boundary=\"----=_Part_1\"; charset=utf-8", Std(t.getString()));
    EXPECT_EQ("----=_Part_1", Std(t.boundary()));
    // Index 1 is charset, since boundary was added first. The caller owns the removed parameter,
    // which is why its attribute can still be read.
    std::unique_ptr<mimepp::Parameter> removed = t.removeParameterAt(1);
    ASSERT_NE(nullptr, removed);
    EXPECT_EQ("charset", Std(removed->attribute()));
    t.setName("a b.txt");
    t.assemble();
    EXPECT_EQ("multipart/mixed; boundary=\"----=_Part_1\"; name=\"a b.txt\"", Std(t.getString()));
}

TEST(MediaType, CreatedBoundariesDiffer)
{
    mimepp::MediaType a;
    mimepp::MediaType b;
    a.createBoundary();
    b.createBoundary();
    EXPECT_FALSE(a.boundary().empty());
    EXPECT_NE(Std(a.boundary()), Std(b.boundary()));
    // RFC 2046 limits a boundary to 70 characters.
    EXPECT_LE(a.boundary().length(), 70u);
}

TEST(TransferEncodingType, Enum)
{
    // Case, leading space and a trailing comment must not matter. As with media types, an
    // unrecognised name is kUnknown and empty text is kNull.
    struct {
        const char *text;
        mimepp::TransferEncodingType::EncodingEnum e;
    } cases[] = {
        {"7bit", mimepp::TransferEncodingType::k7Bit},
        {"8BIT", mimepp::TransferEncodingType::k8Bit},
        {"Quoted-Printable", mimepp::TransferEncodingType::kQuotedPrintable},
        {" base64 (comment)", mimepp::TransferEncodingType::kBase64},
        {"binary", mimepp::TransferEncodingType::kBinary},
        {"x-uuencode", mimepp::TransferEncodingType::kUnknown},
        {"", mimepp::TransferEncodingType::kNull},
    };
    for (const auto &c : cases) {
        mimepp::TransferEncodingType t;
        t.setString(c.text);
        t.parse();
        EXPECT_EQ(c.e, t.asEnum()) << c.text;
    }
    // The numbers the converters rely on.
    EXPECT_EQ(2, mimepp::TransferEncodingType::k7Bit);
    EXPECT_EQ(4, mimepp::TransferEncodingType::kQuotedPrintable);
    EXPECT_EQ(5, mimepp::TransferEncodingType::kBase64);
}

TEST(MsgId, Parts)
{
    mimepp::MsgId id;
    id.setString(" <abc.123@example.com> (comment)");
    id.parse();
    EXPECT_EQ("abc.123", Std(id.localPart()));
    EXPECT_EQ("example.com", Std(id.domain()));
    // Changing one part makes assemble() write the id from its parts: the domain is kept, while
    // the leading space and the comment are gone.
    id.setLocalPart("new");
    id.assemble();
    EXPECT_EQ("<new@example.com>", Std(id.getString()));
}

}  // namespace
