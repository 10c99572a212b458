// Header blocks: fields in order, typed access, changes, and where fields end.
#include <gtest/gtest.h>

#include "MimeTestSupport.h"

namespace {

using MimeTest::Parse;
using MimeTest::S;
using MimeTest::Std;

const char kMessage[] =
    "Received: from a by b; Tue, 1 Jul 2003 10:52:37 +0200\r\n"
    "From: Alice <alice@example.com>\r\n"
    "To: Bob <bob@example.org>, carol@example.net\r\n"
    "Cc: dave@example.com\r\n"
    "Subject:Hello there\r\n"
    "Content-Type: text/plain; charset=\"utf-8\"\r\n"
    "\r\n"
    "body\r\n";

TEST(Headers, FieldsInOrderWithNamesAndBodies)
{
    auto m = Parse(kMessage);
    const mimepp::Headers &h = m->headers();
    ASSERT_EQ(6u, h.numFields());
    const char *names[] = {"Received", "From", "To", "Cc", "Subject", "Content-Type"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(names[i], Std(h.fieldAt(i).fieldName()));
    }
    EXPECT_EQ("Hello there", Std(h.fieldAt(4).fieldBody().getString()));
    EXPECT_EQ("Subject:Hello there\r\n", Std(h.fieldAt(4).getString()));
}

TEST(Headers, AnMboxEnvelopeLineIsSkippedAsAHeaderLine)
{
    const std::string text = "From alice@example.com Thu Jan  1 00:00:00 2004\r\nFrom: Alice <alice@example.com>\r\n"
                             "Subject: mbox\r\nContent-Type: multipart/mixed; boundary=mb\r\n\r\n--mb\r\n\r\n"
                             "body\r\n--mb--\r\n";
    auto m = Parse(text);
    mimepp::Headers &h = m->headers();
    ASSERT_EQ(4u, h.numFields());
    EXPECT_EQ("From alice@example.com Thu Jan  1 00:00:00 2004", Std(h.fieldAt(0).fieldName()));
    EXPECT_EQ("", Std(h.fieldAt(0).fieldBody().getString()));
    EXPECT_EQ("alice@example.com", Std(h.from().mailboxAt(0).localPart()) + "@" + Std(h.from().mailboxAt(0).domain()));
    EXPECT_EQ("mbox", Std(h.subject().getString()));
    EXPECT_EQ(1u, m->body().numBodyParts());
    // "From " only at the very start, and a "From :" field stays a field.
    EXPECT_EQ(1u, Parse("X: 1\r\nFrom a@b Thu Jan  1 00:00:00 2004\r\n\r\n")->headers().numFields());
    auto obsolete = Parse("From : a@b.c\r\n\r\nx");
    EXPECT_EQ("From", Std(obsolete->headers().fieldAt(0).fieldName()));
}

TEST(Headers, LookupIgnoresCase)
{
    auto m = Parse(kMessage);
    mimepp::Headers &h = m->headers();
    EXPECT_TRUE(h.hasField("subject"));
    EXPECT_TRUE(h.hasField("CONTENT-TYPE"));
    EXPECT_FALSE(h.hasField("Bcc"));
    ASSERT_NE(nullptr, h.findField("cc"));
    EXPECT_EQ("dave@example.com", Std(h.findField("cc")->fieldBody().getString()));
    EXPECT_EQ(nullptr, h.findField("X-None"));
    EXPECT_EQ("Hello there", Std(h.fieldBody("SUBJECT").getString()));
}

TEST(Headers, TypedAccess)
{
    auto m = Parse(kMessage);
    mimepp::Headers &h = m->headers();
    EXPECT_EQ(mimepp::MediaType::kText, h.contentType().typeAsEnum());
    EXPECT_EQ("plain", Std(h.contentType().subtype()));
    EXPECT_EQ("utf-8", Std(h.contentType().findParameter("charset")->value()));
    EXPECT_EQ("Hello there", Std(h.subject().textUtf8()));
    ASSERT_EQ(1u, h.from().numMailboxes());
    EXPECT_EQ("alice", Std(h.from().mailboxAt(0).localPart()));
    EXPECT_EQ(2u, h.to().numAddresses());
    EXPECT_EQ(1u, h.cc().numAddresses());
    EXPECT_EQ(1057049557, h.received().date().asUnixTime());
}

TEST(Headers, ReadingAnAbsentFieldChangesNothing)
{
    auto m = Parse(kMessage);
    mimepp::Headers &h = m->headers();
    EXPECT_EQ(0u, h.bcc().numAddresses());
    EXPECT_EQ(mimepp::TransferEncodingType::kNull, h.contentTransferEncoding().asEnum());
    EXPECT_EQ(mimepp::DispositionType::kNull, h.contentDisposition().asEnum());
    EXPECT_FALSE(h.date().isValid());
    EXPECT_TRUE(h.messageId().getString().empty());
    EXPECT_TRUE(h.fieldBody("X-Absent").getString().empty());
    EXPECT_FALSE(m->isModified());
    EXPECT_EQ(6u, h.numFields());
    m->assemble();
    EXPECT_EQ(kMessage, Std(m->getString()));
}

TEST(Headers, SettingAnAbsentFieldAddsItAtTheEnd)
{
    auto m = Parse(kMessage);
    m->headers().contentTransferEncoding().fromEnum(mimepp::TransferEncodingType::kBase64);
    auto bcc = std::make_unique<mimepp::Mailbox>();
    bcc->setLocalPart("eve");
    bcc->setDomain("example.com");
    m->headers().bcc().addAddress(std::move(bcc));
    m->assemble();
    std::string expected = kMessage;
    expected.insert(expected.find("\r\n\r\n") + 2,
                    "Content-Transfer-Encoding: base64\r\nBcc: eve@example.com\r\n");
    EXPECT_EQ(expected, Std(m->getString()));
}

TEST(Headers, ChangingOneFieldKeepsTheOthersAndItsOwnSpacing)
{
    auto m = Parse(kMessage);
    m->headers().subject().setString("Changed");
    m->assemble();
    std::string expected = kMessage;
    expected.replace(expected.find("Hello there"), 11, "Changed");
    EXPECT_EQ(expected, Std(m->getString()));
}

TEST(Headers, AddAndRemoveFields)
{
    auto m = Parse(kMessage);
    mimepp::Headers &h = m->headers();
    h.addField(std::make_unique<mimepp::Field>("X-Priority", "1"));
    std::unique_ptr<mimepp::Field> removed = h.removeFieldAt(3);
    ASSERT_NE(nullptr, removed);
    EXPECT_EQ("Cc", Std(removed->fieldName()));
    EXPECT_EQ(nullptr, h.removeFieldAt(99));
    m->assemble();
    std::string expected = kMessage;
    expected.erase(expected.find("Cc: "), 22);
    expected.insert(expected.find("\r\n\r\n") + 2, "X-Priority: 1\r\n");
    EXPECT_EQ(expected, Std(m->getString()));
}

TEST(Headers, FieldEndOffsets)
{
    auto m = Parse(kMessage);
    const std::string text = kMessage;
    const mimepp::Headers &h = m->headers();
    size_t toEnd = text.find("Cc:");
    EXPECT_EQ(toEnd, h.fieldEndOffset("To"));
    EXPECT_EQ(toEnd, h.fieldEndOffset(2));
    EXPECT_EQ(text.find("Subject:"), h.fieldEndOffset("cc"));
    EXPECT_EQ(text.find("\r\n\r\n") + 2, h.fieldEndOffset("Content-Type"));
    EXPECT_EQ(mimepp::String::npos, h.fieldEndOffset("Bcc"));
}

TEST(Headers, FieldEndOffsetsInNestedPartsAreMessagePositions)
{
    std::string text =
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
        "Content-ID: <x@y>\r\n\r\none\r\n--b--\r\n";
    auto m = Parse(text);
    const mimepp::Headers &h = m->body().bodyPartAt(0).headers();
    EXPECT_EQ(text.find("Content-ID"), h.fieldEndOffset("Content-Type"));
    EXPECT_EQ(text.find("\r\n\r\none"), h.fieldEndOffset("content-id") - 2);
}

// The upload repair: a Bcc field built here and inserted after To, found again on parsing.
TEST(Headers, InsertingAnAssembledFieldAtAFieldEnd)
{
    auto m = Parse(kMessage);
    mimepp::Field bcc("Bcc");
    auto &list = static_cast<mimepp::AddressList &>(bcc.fieldBody());
    auto mailbox = std::make_unique<mimepp::Mailbox>();
    mailbox->setLocalPart("eve");
    mailbox->setDomain("example.com");
    mailbox->setDisplayNameUtf8("Eve \xC3\x85sa");
    list.addAddress(std::move(mailbox));
    bcc.assemble();
    EXPECT_EQ("Bcc: =?UTF-8?B?RXZlIMOFc2E=?= <eve@example.com>\r\n", Std(bcc.getString()));

    std::string text = kMessage;
    text.insert(m->headers().fieldEndOffset("To"), Std(bcc.getString()));
    auto again = Parse(text);
    ASSERT_EQ(7u, again->headers().numFields());
    EXPECT_EQ("Bcc", Std(again->headers().fieldAt(3).fieldName()));
    EXPECT_EQ("Eve \xC3\x85sa",
              Std(static_cast<mimepp::Mailbox &>(again->headers().bcc().addressAt(0)).displayNameUtf8()));
    EXPECT_EQ(2u, again->headers().to().numAddresses());
}

TEST(Headers, LineBreaksInABodyCannotStartNewFields)
{
    auto m = Parse(kMessage);
    m->headers().subject().setString("Hi\r\nBcc: spy@evil.example\r\n\r\nInjected body");
    m->assemble();
    auto again = Parse(Std(m->getString()));
    EXPECT_FALSE(again->headers().hasField("Bcc"));
    EXPECT_EQ("body\r\n", Std(again->body().getString()));
    EXPECT_EQ("Hi Bcc: spy@evil.example Injected body", Std(again->headers().subject().textUtf8()));
}

TEST(Headers, RenamingAFieldGivesItTheTypedBodyOfItsNewName)
{
    auto m = Parse("X-Old: a@b.c, d@e.f\r\n\r\n");
    mimepp::Field &f = m->headers().fieldAt(0);
    f.setFieldName("Cc");
    EXPECT_EQ(2u, m->headers().cc().numAddresses());
    m->assemble();
    EXPECT_EQ("Cc: a@b.c, d@e.f\r\n\r\n", Std(m->getString()));
}

TEST(Headers, ThreadTopicFromTheSubjectField)
{
    // The upload repair repeats the Subject line under the name Thread-Topic, encoded words included.
    std::string text = "From: a@b.c\r\nSubject: =?utf-8?q?Caf=C3=A9?=\r\nTo: d@e.f\r\n\r\nx";
    auto m = Parse(text);
    const mimepp::Field *subject = m->headers().findField("Subject");
    ASSERT_NE(nullptr, subject);
    std::string line = Std(subject->getString());
    line.replace(0, 7, "Thread-Topic");
    text.insert(m->headers().fieldEndOffset("Subject"), line);
    auto again = Parse(text);
    EXPECT_EQ("Caf\xC3\xA9", Std(static_cast<mimepp::Text &>(again->headers().fieldBody("Thread-Topic")).textUtf8()));
    EXPECT_EQ(4u, again->headers().numFields());
}

TEST(Headers, LongAddressListsAreFoldedWhenBuilt)
{
    mimepp::Message m;
    for (int i = 0; i < 10; ++i) {
        auto mb = std::make_unique<mimepp::Mailbox>();
        mb->setLocalPart(S("recipient" + std::to_string(i)));
        mb->setDomain("example.com");
        m.headers().to().addAddress(std::move(mb));
    }
    m.assemble();
    std::string text = Std(m.getString());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        ASSERT_NE(std::string::npos, end);
        EXPECT_LE(end - start, 78u);
        start = end + 2;
    }
    auto again = Parse(text);
    EXPECT_EQ(10u, again->headers().to().numAddresses());
    EXPECT_EQ("recipient9", Std(static_cast<mimepp::Mailbox &>(again->headers().to().addressAt(9)).localPart()));
}

}  // namespace
