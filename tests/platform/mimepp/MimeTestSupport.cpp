// Test helpers and the message corpus.
#include <gtest/gtest.h>

#include "MimeTestSupport.h"

namespace MimeTest {

void TouchAll(mimepp::Entity &entity)
{
    mimepp::Headers &headers = entity.headers();
    for (size_t i = 0; i < headers.numFields(); ++i) {
        mimepp::Field &field = headers.fieldAt(i);
        field.setFieldName(field.fieldName());
    }
    mimepp::Body &body = entity.body();
    if (mimepp::Message *inner = body.message()) {
        TouchAll(*inner);
    }
    for (size_t i = 0; i < body.numBodyParts(); ++i) {
        TouchAll(body.bodyPartAt(i));
    }
    if (body.numBodyParts() > 0) {
        body.setPreamble(body.preamble());
    } else if (!body.message()) {
        body.setString(mimepp::String(body.getString()));
    }
}

::testing::AssertionResult CoversText(const mimepp::Entity &entity)
{
    const mimepp::String &text = entity.getString();
    const mimepp::Headers &headers = entity.headers();
    size_t at = 0;
    for (size_t i = 0; i < headers.numFields(); ++i) {
        const mimepp::Field &f = headers.fieldAt(i);
        if (f.offset() != at || text.substr(at, f.getString().length()) != f.getString()) {
            return ::testing::AssertionFailure() << "field " << i << " is not at " << at;
        }
        at += f.getString().length();
    }
    if (headers.getString() != text.substr(0, at)) {
        return ::testing::AssertionFailure() << "header block differs from its fields";
    }
    const mimepp::Body &body = entity.body();
    if (body.offset() < at || text.substr(body.offset()) != body.getString()) {
        return ::testing::AssertionFailure() << "body is not at " << body.offset();
    }
    if (body.offset() - at > 2) {
        return ::testing::AssertionFailure() << "more than a line break between headers and body";
    }
    const mimepp::String &bodyText = body.getString();
    size_t partEnd = body.preamble().length();
    if (body.numBodyParts() > 0 && bodyText.substr(0, partEnd) != body.preamble()) {
        return ::testing::AssertionFailure() << "preamble is not at the start";
    }
    for (size_t i = 0; i < body.numBodyParts(); ++i) {
        const mimepp::BodyPart &part = body.bodyPartAt(i);
        if (part.offset() < partEnd ||
            bodyText.substr(part.offset(), part.getString().length()) != part.getString()) {
            return ::testing::AssertionFailure() << "part " << i << " is not at " << part.offset();
        }
        partEnd = part.offset() + part.getString().length();
        auto inner = CoversText(part);
        if (!inner) {
            return inner << " (in part " << i << ")";
        }
    }
    if (body.numBodyParts() > 0 &&
        bodyText.substr(bodyText.length() - body.epilogue().length()) != body.epilogue()) {
        return ::testing::AssertionFailure() << "epilogue is not at the end";
    }
    if (const mimepp::Message *inner = body.message()) {
        if (inner->getString() != bodyText) {
            return ::testing::AssertionFailure() << "embedded message differs from the body";
        }
        return CoversText(*inner);
    }
    return ::testing::AssertionSuccess();
}

namespace {

std::string Repeat(const std::string &s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

std::vector<CorpusEntry> MakeCorpus()
{
    std::vector<CorpusEntry> c;
    c.push_back({"Simple",
                 "From: Alice <alice@example.com>\r\nTo: bob@example.org\r\nSubject: Hello\r\n"
                 "Date: Tue, 1 Jul 2003 10:52:37 +0200\r\nMessage-ID: <1234@example.com>\r\n\r\n"
                 "Hello Bob,\r\nhow are you?\r\n"});
    c.push_back({"BareLf", "From: a@b.c\nSubject: bare line feeds\n\nline one\nline two\n"});
    c.push_back({"MixedLineEnds", "From: a@b.c\r\nSubject: mixed\n\r\nbody\nmore\r\n"});
    c.push_back({"HeaderWithoutColon",
                 "From: a@b.c\r\nThis line is no header\r\nSubject: lost in the body\r\n\r\nbody\r\n"});
    c.push_back({"HeadersOnlyNoBreak", "Subject: only a header"});
    c.push_back({"HeadersOnly", "Subject: only headers\r\nTo: x@y.z\r\n"});
    c.push_back({"Empty", ""});
    c.push_back({"BodyOnly", "\r\njust a body\r\n"});
    c.push_back({"NoHeadersText", "plain text, no headers\r\nsecond line\r\n"});
    c.push_back({"LeadingContinuation", " starts with a space: x\r\nSubject: y\r\n\r\nz"});
    c.push_back({"Folded",
                 "Subject: a folded\r\n subject\r\n\tline\r\nTo: a@b.c,\r\n  d@e.f\r\n\r\nbody"});
    c.push_back({"EightBitHeaders",
                 "From: J\xC3\xB6rg M\xC3\xBCller <joerg@example.de>\r\nSubject: Gr\xC3\xBC\xC3\x9F"
                 "e \xE9t\xE9\r\nX-Raw: \xFF\xFE\x80\r\n\r\n\xC3\xBC\r\n"});
    c.push_back({"EncodedWords",
                 "From: =?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>\r\n"
                 "Subject: =?utf-8?B?R3LDvMOfZQ==?= =?utf-8?q?_und_mehr?=\r\n\r\nx"});
    c.push_back({"OverlongLines",
                 "Subject: " + Repeat("long ", 400) + "\r\nX-Token: " + Repeat("x", 1500) + "\r\n\r\n" +
                     Repeat("y", 5000) + "\r\n"});
    c.push_back({"CrOnly", "Subject: cr\rTo: a@b\r\rbody\r"});
    static const char kNul[] = "Subject: nul\r\n\r\nab\0cd\0\r\n";
    c.push_back({"NulBytes", std::string(kNul, sizeof kNul - 1)});
    c.push_back({"Multipart",
                 "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
                 "This is the preamble.\r\n--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                 "plain\r\n--b1\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--b1--\r\n"
                 "epilogue text\r\n"});
    c.push_back({"MissingCloseDelimiter",
                 "Content-Type: multipart/mixed; boundary=zz\r\n\r\n--zz\r\n\r\nfirst\r\n--zz\r\n"
                 "Content-Type: text/plain\r\n\r\nlast part runs to the end\r\n"});
    c.push_back({"BoundaryNeverAppears",
                 "Content-Type: multipart/mixed; boundary=nothere\r\n\r\nno delimiter at all\r\n"});
    c.push_back({"MultipartWithoutBoundary", "Content-Type: multipart/mixed\r\n\r\n--x\r\nbody\r\n--x--\r\n"});
    c.push_back({"EmptyParts", "Content-Type: multipart/mixed; boundary=e\r\n\r\n--e\r\n--e\r\n\r\n--e--"});
    c.push_back({"DelimiterPadding",
                 "Content-Type: multipart/mixed; boundary=p\r\n\r\n--p  \t\r\nA: 1\r\n\r\none\r\n"
                 "--pX not a delimiter\r\n--p\r\n\r\ntwo\r\n--p--  trailing\r\n"});
    c.push_back({"BareLfMultipart",
                 "Content-Type: multipart/mixed; boundary=lf\n\n--lf\nContent-Type: text/plain\n\n"
                 "one\n--lf\n\ntwo\n--lf--\n"});
    c.push_back({"Nested",
                 "From: a@b.c\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n--outer\r\n"
                 "Content-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n--inner\r\n"
                 "Content-Type: text/plain\r\n\r\nplain\r\n--inner\r\nContent-Type: text/calendar; "
                 "method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n--inner--\r\n\r\n"
                 "--outer\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\n"
                 "Content-Disposition: attachment; filename*=UTF-8''%E2%82%AC.pdf\r\n"
                 "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--outer--\r\n"});
    c.push_back({"EmbeddedMessage",
                 "Subject: forward\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\n"
                 "Content-Type: message/rfc822\r\n\r\nFrom: inner@x.y\r\nSubject: inner\r\n"
                 "Content-Type: multipart/mixed; boundary=m2\r\n\r\n--m2\r\n\r\ninner body\r\n"
                 "--m2--\r\n\r\n--m--\r\n"});
    c.push_back({"Rfc2231",
                 "Content-Type: application/x-stuff;\r\n title*0*=us-ascii'en'This%20is%20even%20more%20;"
                 "\r\n title*1*=%2A%2A%2Afun%2A%2A%2A%20;\r\n title*2=\"isn't it!\"\r\n\r\nstuff"});
    c.push_back({"EmptyPartsBetween",
                 "Content-Type: multipart/mixed; boundary=e\r\n\r\n--e\r\n--e\r\n\r\none\r\n--e\r\n"
                 "--e\r\nContent-Type: text/html\r\n\r\ntwo\r\n--e\r\n--e--\r\n"});
    c.push_back({"TrailingDelimitersNoClose",
                 "Content-Type: multipart/mixed; boundary=t\n\n--t\n\nonly\n--t\n--t\n"});
    c.push_back({"Digest",
                 "Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\nFrom: a@b.c\r\n"
                 "Subject: first\r\n\r\none\r\n--d\r\nContent-Type: text/plain\r\n\r\nnot a message\r\n"
                 "--d--\r\n"});
    c.push_back({"MboxEnvelope",
                 "From alice@example.com Thu Jan  1 00:00:00 2004\r\nFrom: Alice <alice@example.com>\r\n"
                 "Subject: mbox\r\nContent-Type: multipart/mixed; boundary=mb\r\n\r\n--mb\r\n\r\nbody\r\n"
                 "--mb--\r\n"});
    c.push_back({"Garbage", "::::\r\n\r\n\r\n--\r\n=?=?\r\n<<>>\r\n(((\r\n\"\"\""});
    return c;
}

}  // namespace

const std::vector<CorpusEntry> &Corpus()
{
    static const std::vector<CorpusEntry> corpus = MakeCorpus();
    return corpus;
}

}  // namespace MimeTest
