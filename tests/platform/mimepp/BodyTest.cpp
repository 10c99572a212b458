// Bodies: multipart structure, changes to parts, embedded messages and building from scratch.
#include <gtest/gtest.h>

#include "MimeTestSupport.h"

namespace {

using MimeTest::Corpus;
using MimeTest::Parse;
using MimeTest::S;
using MimeTest::Std;

std::string CorpusText(const char *name)
{
    for (const auto &c : Corpus()) {
        if (std::string(c.name) == name) {
            return c.text;
        }
    }
    ADD_FAILURE() << "no corpus entry " << name;
    return std::string();
}

std::string ContentTypeOf(mimepp::Entity &e)
{
    mimepp::MediaType &t = e.headers().contentType();
    return Std(t.type()) + "/" + Std(t.subtype());
}

TEST(Multipart, PreambleEpilogueAndParts)
{
    auto m = Parse(CorpusText("Multipart"));
    mimepp::Body &b = m->body();
    ASSERT_EQ(2u, b.numBodyParts());
    EXPECT_EQ("This is the preamble.", Std(b.preamble()));
    EXPECT_EQ("epilogue text\r\n", Std(b.epilogue()));
    EXPECT_EQ("text/plain", ContentTypeOf(b.bodyPartAt(0)));
    EXPECT_EQ("plain", Std(b.bodyPartAt(0).body().getString()));
    EXPECT_EQ("<p>html</p>", Std(b.bodyPartAt(1).body().getString()));
}

TEST(Multipart, DelimiterLinesWithNothingBetweenGiveNoPart)
{
    struct Case {
        const char *entry;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"EmptyParts", {}},
        {"EmptyPartsBetween", {"\r\none", "Content-Type: text/html\r\n\r\ntwo"}},
        {"TrailingDelimitersNoClose", {"\nonly"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        auto m = Parse(CorpusText(c.entry));
        mimepp::Body &b = m->body();
        ASSERT_EQ(c.parts.size(), b.numBodyParts());
        for (size_t i = 0; i < c.parts.size(); ++i) {
            EXPECT_EQ(c.parts[i], Std(b.bodyPartAt(i).getString()));
        }
        // A new part after the joined delimiters still assembles as a part.
        auto part = mimepp::BodyPart::newBodyPart();
        part->setString("\r\nadded");
        part->parse();
        b.addBodyPart(std::move(part));
        m->assemble();
        EXPECT_EQ(c.parts.size() + 1, Parse(Std(m->getString()))->body().numBodyParts());
    }
}

TEST(Multipart, PartWithoutContentTypeInADigestIsAMessage)
{
    auto m = Parse(CorpusText("Digest"));
    mimepp::Body &b = m->body();
    ASSERT_EQ(2u, b.numBodyParts());
    const mimepp::Message *first = b.bodyPartAt(0).body().message();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("first", Std(const_cast<mimepp::Message *>(first)->headers().subject().getString()));
    EXPECT_EQ(nullptr, b.bodyPartAt(1).body().message());
    // Outside a digest the same part stays text.
    auto mixed = Parse("Content-Type: multipart/mixed; boundary=d\r\n\r\n--d\r\n\r\nFrom: a@b.c\r\n\r\n"
                       "x\r\n--d--\r\n");
    EXPECT_EQ(nullptr, mixed->body().bodyPartAt(0).body().message());
}

mimepp::Entity &FirstLeafOf(mimepp::Entity &e)
{
    mimepp::Body &b = e.body();
    if (b.numBodyParts() > 0) {
        return FirstLeafOf(b.bodyPartAt(0));
    }
    return b.message() ? FirstLeafOf(*b.message()) : e;
}

TEST(Multipart, ContainersShowTheirParsedTextUntilAssembled)
{
    // Containers hand their text to their parts when parsed and join it again when asked: a
    // change below them shows only after assemble(), as for any component.
    for (const char *entry : {"Nested", "EmbeddedMessage"}) {
        SCOPED_TRACE(entry);
        const std::string text = CorpusText(entry);
        auto m = Parse(text);
        FirstLeafOf(*m).body().setString("changed\r\n");
        EXPECT_EQ(text, Std(m->getString()));
        auto added = mimepp::BodyPart::newBodyPart();
        added->setString("\r\nadded");
        added->parse();
        m->body().addBodyPart(std::move(added));
        EXPECT_EQ(text, Std(m->getString()));
        m->assemble();
        const std::string assembled = Std(m->getString());
        EXPECT_NE(std::string::npos, assembled.find("changed\r\n"));
        EXPECT_NE(std::string::npos, assembled.find("added"));
        // A copy holds the whole text again.
        auto copy = Parse(text)->clone();
        EXPECT_EQ(text, Std(copy->getString()));
    }
}

TEST(Multipart, NestedParts)
{
    auto m = Parse(CorpusText("Nested"));
    mimepp::Body &outer = m->body();
    ASSERT_EQ(2u, outer.numBodyParts());
    mimepp::BodyPart &alt = outer.bodyPartAt(0);
    EXPECT_EQ("multipart/alternative", ContentTypeOf(alt));
    ASSERT_EQ(2u, alt.body().numBodyParts());
    EXPECT_EQ("text/calendar", ContentTypeOf(alt.body().bodyPartAt(1)));
    EXPECT_EQ("REQUEST", Std(alt.body().bodyPartAt(1).headers().contentType().findParameter("method")->value()));
    mimepp::BodyPart &pdf = outer.bodyPartAt(1);
    EXPECT_EQ(mimepp::DispositionType::kAttachment, pdf.headers().contentDisposition().asEnum());
    EXPECT_EQ("\xE2\x82\xAC.pdf", Std(pdf.headers().contentDisposition().filename()));
    EXPECT_EQ("a.pdf", Std(pdf.headers().contentType().name()));
    EXPECT_EQ("%PDF-1.4\n", Std(mimepp::Base64Decoder().decode(pdf.body().getString())));
}

TEST(Multipart, MissingCloseDelimiterLeavesTheLastPartRunningToTheEnd)
{
    auto m = Parse(CorpusText("MissingCloseDelimiter"));
    mimepp::Body &b = m->body();
    ASSERT_EQ(2u, b.numBodyParts());
    EXPECT_EQ("first", Std(b.bodyPartAt(0).body().getString()));
    EXPECT_EQ("last part runs to the end\r\n", Std(b.bodyPartAt(1).body().getString()));
    EXPECT_TRUE(b.epilogue().empty());
}

TEST(Multipart, OnlyWholeDelimiterLinesSplit)
{
    auto m = Parse(CorpusText("DelimiterPadding"));
    mimepp::Body &b = m->body();
    ASSERT_EQ(2u, b.numBodyParts());
    EXPECT_EQ("one\r\n--pX not a delimiter", Std(b.bodyPartAt(0).body().getString()));
    EXPECT_EQ("1", Std(b.bodyPartAt(0).headers().fieldBody("A").getString()));
    EXPECT_EQ("two", Std(b.bodyPartAt(1).body().getString()));
}

TEST(Multipart, WithoutDelimitersTheWholeBodyIsThePreamble)
{
    auto m = Parse(CorpusText("BoundaryNeverAppears"));
    EXPECT_EQ(0u, m->body().numBodyParts());
    EXPECT_EQ("no delimiter at all\r\n", Std(m->body().preamble()));
}

// The calendar repair: drop the calendar part, add an HTML copy of the plain part.
TEST(Multipart, RemovingAndAddingPartsChangesOnlyTheirBytes)
{
    const std::string text =
        "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
        "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nline one\r\nline two\r\n"
        "--alt\r\nContent-Type: text/calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"
        "--alt--\r\n";
    auto m = Parse(text);
    mimepp::Body &b = m->body();
    std::unique_ptr<mimepp::BodyPart> calendar = b.removeBodyPartAt(1);
    ASSERT_NE(nullptr, calendar);
    EXPECT_EQ(nullptr, calendar->parent());
    std::unique_ptr<mimepp::BodyPart> html = b.bodyPartAt(0).clone();
    std::string bodyText = Std(html->body().getString());
    for (size_t at; (at = bodyText.find('\n')) != std::string::npos;) {
        bodyText.replace(at, 1, "<br>");
    }
    html->body().setString(S(bodyText));
    html->headers().contentType().setSubtype("html");
    b.addBodyPart(std::move(html));
    m->assemble();
    EXPECT_EQ("Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
              "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nline one\r\nline two\r\n"
              "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\nline one\r<br>line two\r\n"
              "--alt--\r\n",
              Std(m->getString()));
    EXPECT_TRUE(MimeTest::CoversText(*m));
}

TEST(Multipart, ChangingADeepPartChangesOnlyItsBytes)
{
    std::string text = CorpusText("Nested");
    auto m = Parse(text);
    mimepp::BodyPart &plain = m->body().bodyPartAt(0).body().bodyPartAt(0);
    plain.body().setString("PLAIN");
    plain.headers().contentType().setSubtype("enriched");
    m->assemble();
    std::string expected = text;
    expected.replace(expected.find("text/plain\r\n\r\nplain"), 19, "text/enriched\r\n\r\nPLAIN");
    EXPECT_EQ(expected, Std(m->getString()));
}

TEST(Multipart, RemovingTheFirstPartAfterAnEmptyPreamble)
{
    auto m = Parse("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nA\r\n--b\r\n\r\nB\r\n--b--\r\n");
    m->body().removeBodyPartAt(0);
    m->assemble();
    EXPECT_EQ("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nB\r\n--b--\r\n", Std(m->getString()));
}

TEST(Multipart, ANewMultipartGetsTypeBoundaryAndDelimiters)
{
    mimepp::Message m;
    m.headers().subject().setString("new");
    for (const char *text : {"first", "second"}) {
        auto part = mimepp::BodyPart::newBodyPart();
        part->headers().contentType().setType("text");
        part->headers().contentType().setSubtype("plain");
        part->body().setString(text);
        m.body().addBodyPart(std::move(part));
    }
    m.assemble();
    std::string boundary = Std(m.headers().contentType().boundary());
    ASSERT_FALSE(boundary.empty());
    EXPECT_EQ("Subject: new\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" +
                  boundary + "\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--" + boundary +
                  "\r\nContent-Type: text/plain\r\n\r\nsecond\r\n--" + boundary + "--\r\n",
              Std(m.getString()));

    auto again = Parse(Std(m.getString()));
    ASSERT_EQ(2u, again->body().numBodyParts());
    EXPECT_EQ("second", Std(again->body().bodyPartAt(1).body().getString()));
}

TEST(Multipart, ContentTypeSetAsTextGetsABoundary)
{
    // A new top level copied from another message: fields copied, the type set as text.
    auto old = Parse("Subject: s\r\nTo: a@b.c\r\nContent-Type: text/calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\n");
    mimepp::Message m;
    auto calendar = mimepp::BodyPart::newBodyPart();
    for (size_t i = 0; i < old->headers().numFields(); ++i) {
        const mimepp::Field &f = old->headers().fieldAt(i);
        if (mimepp::Strncasecmp(f.fieldName(), "content-", 8) == 0) {
            calendar->headers().addField(f.clone());
        } else {
            m.headers().addField(f.clone());
        }
    }
    m.headers().contentType().setString("multipart/alternative");
    calendar->body().setString(old->body().getString());
    m.body().addBodyPart(std::move(calendar));
    m.assemble();

    auto again = Parse(Std(m.getString()));
    EXPECT_EQ("alternative", Std(again->headers().contentType().subtype()));
    EXPECT_EQ("s", Std(again->headers().subject().getString()));
    ASSERT_EQ(1u, again->body().numBodyParts());
    mimepp::BodyPart &part = again->body().bodyPartAt(0);
    EXPECT_EQ("REQUEST", Std(part.headers().contentType().findParameter("method")->value()));
    EXPECT_EQ("BEGIN:VCALENDAR\r\n", Std(part.body().getString()));
}

TEST(Multipart, BareLineFeedDelimitersForNewParts)
{
    auto m = Parse(CorpusText("BareLfMultipart"));
    auto part = mimepp::BodyPart::newBodyPart();
    part->body().setString("three");
    m->body().addBodyPart(std::move(part));
    m->assemble();
    std::string expected = CorpusText("BareLfMultipart");
    expected.insert(expected.find("\n--lf--"), "\n--lf\n\r\nthree");
    EXPECT_EQ(expected, Std(m->getString()));
}

TEST(Multipart, TextSetAfterRemovingThePartsReplacesThem)
{
    auto m = Parse(CorpusText("Multipart"));
    m->body().removeBodyPartAt(1);
    m->body().removeBodyPartAt(0);
    m->headers().contentType().setString("text/plain");
    m->body().setString("just text\r\n");
    m->assemble();
    EXPECT_EQ("MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\njust text\r\n", Std(m->getString()));
}

TEST(Multipart, CloneIsIndependent)
{
    auto m = Parse(CorpusText("Multipart"));
    std::unique_ptr<mimepp::BodyPart> copy = m->body().bodyPartAt(0).clone();
    copy->body().setString("changed");
    copy->assemble();
    m->assemble();
    EXPECT_EQ(CorpusText("Multipart"), Std(m->getString()));
    EXPECT_EQ("Content-Type: text/plain; charset=utf-8\r\n\r\nchanged", Std(copy->getString()));
}

TEST(EmbeddedMessage, Rfc822BodyIsAMessage)
{
    auto m = Parse(CorpusText("EmbeddedMessage"));
    mimepp::Message *inner = m->body().bodyPartAt(0).body().message();
    ASSERT_NE(nullptr, inner);
    EXPECT_EQ("inner", Std(inner->headers().subject().getString()));
    ASSERT_EQ(1u, inner->body().numBodyParts());
    EXPECT_EQ("inner body", Std(inner->body().bodyPartAt(0).body().getString()));

    inner->headers().subject().setString("changed");
    m->assemble();
    std::string expected = CorpusText("EmbeddedMessage");
    expected.replace(expected.find("Subject: inner"), 14, "Subject: changed");
    EXPECT_EQ(expected, Std(m->getString()));
}

TEST(EmbeddedMessage, EncodedRfc822BodyStaysText)
{
    auto m = Parse("Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\nU3ViamVjdDogeA==\r\n");
    EXPECT_EQ(nullptr, m->body().message());
}

// The draft repair: a quoted-printable PDF attachment re-encoded as base64.
TEST(Multipart, ReencodingAnAttachment)
{
    std::string pdf = "%PDF-1.4\r\n\xE2\xE3\xCF\xD3 binary = data\r\n";
    std::string qp = Std(mimepp::QuotedPrintableEncoder().encode(S(pdf)));
    std::string text = "Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n\r\nbody\r\n--x\r\n"
                       "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a.PDF\"\r\n"
                       "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + qp + "\r\n--x--\r\n";
    auto m = Parse(text);
    mimepp::BodyPart &part = m->body().bodyPartAt(1);
    mimepp::Headers &h = part.headers();
    ASSERT_EQ(mimepp::DispositionType::kAttachment, h.contentDisposition().asEnum());
    ASSERT_EQ(mimepp::TransferEncodingType::kQuotedPrintable, h.contentTransferEncoding().asEnum());
    ASSERT_EQ("a.PDF", Std(h.contentDisposition().filename()));
    mimepp::String raw = mimepp::QuotedPrintableDecoder().decode(part.body().getString());
    part.body().setString(mimepp::Base64Encoder().encode(raw));
    h.contentTransferEncoding().setString("base64");
    m->assemble();

    auto again = Parse(Std(m->getString()));
    mimepp::BodyPart &back = again->body().bodyPartAt(1);
    EXPECT_EQ(mimepp::TransferEncodingType::kBase64, back.headers().contentTransferEncoding().asEnum());
    EXPECT_EQ(pdf, Std(mimepp::Base64Decoder().decode(back.body().getString())));
    EXPECT_EQ("body", Std(again->body().bodyPartAt(0).body().getString()));
}

TEST(Multipart, LargeMessageParsesEveryPart)
{
    std::string text = "Content-Type: multipart/mixed; boundary=big\r\n\r\n";
    for (int i = 0; i < 2000; ++i) {
        text += "--big\r\nContent-Type: text/plain\r\n\r\n" + std::string(500, static_cast<char>('a' + i % 26)) + "\r\n";
    }
    text += "--big--\r\n";
    auto m = Parse(text);
    ASSERT_EQ(2000u, m->body().numBodyParts());
    EXPECT_EQ(std::string(500, 'z'), Std(m->body().bodyPartAt(25).body().getString()));
    MimeTest::TouchAll(*m);
    m->assemble();
    EXPECT_EQ(text, Std(m->getString()));
}

}  // namespace
