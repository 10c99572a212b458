// Parsing and assembling keep every byte of well-formed and malformed messages.
#include <gtest/gtest.h>

#include "MimeTestSupport.h"

namespace {

using MimeTest::Corpus;
using MimeTest::CorpusEntry;
using MimeTest::Parse;
using MimeTest::Std;

// Each corpus entry runs through all the TEST_P bodies below, so a message added to Corpus() must
// satisfy every one of them.
class RoundTrip : public ::testing::TestWithParam<CorpusEntry> {};

TEST_P(RoundTrip, AssembleAfterParseGivesTheSameBytes)
{
    auto message = Parse(GetParam().text);
    // Nothing was changed since parsing, so this covers assembling an unmodified tree; the
    // rebuilding of touched containers has its own test below.
    message->assemble();
    EXPECT_EQ(GetParam().text, Std(message->getString()));
}

TEST_P(RoundTrip, PartsCoverTheTextExactly)
{
    auto message = Parse(GetParam().text);
    EXPECT_TRUE(MimeTest::CoversText(*message));
}

TEST_P(RoundTrip, RebuildingEveryContainerGivesTheSameBytes)
{
    auto message = Parse(GetParam().text);
    MimeTest::TouchAll(*message);
    // Without this check the test could pass for the wrong reason: an unmodified message may
    // simply hand back its old text.
    ASSERT_TRUE(message->isModified());
    message->assemble();
    EXPECT_EQ(GetParam().text, Std(message->getString()));
    EXPECT_TRUE(MimeTest::CoversText(*message));
}

TEST_P(RoundTrip, CloneAssemblesToTheSameBytes)
{
    auto message = Parse(GetParam().text);
    auto copy = message->clone();
    // The original is destroyed before the copy is used, so a copy that still leaned on its parts
    // would not get through the steps below.
    message.reset();
    MimeTest::TouchAll(*copy);
    copy->assemble();
    EXPECT_EQ(GetParam().text, Std(copy->getString()));
}

TEST_P(RoundTrip, FieldEndOffsetsPointPastEachField)
{
    auto message = Parse(GetParam().text);
    const std::string &text = GetParam().text;
    const mimepp::Headers &headers = message->headers();
    for (size_t i = 0; i < headers.numFields(); ++i) {
        std::string field = Std(headers.fieldAt(i).getString());
        size_t end = headers.fieldEndOffset(i);
        // Offsets count from the start of the message and a field fills the bytes from end - size
        // up to end. This must hold before the subtraction below, which would wrap around in
        // size_t.
        ASSERT_GE(end, field.size());
        EXPECT_EQ(field, text.substr(end - field.size(), field.size())) << "field " << i;
    }
    // An index one past the last field answers npos.
    EXPECT_EQ(mimepp::String::npos, headers.fieldEndOffset(headers.numFields()));
}

std::string CaseName(const ::testing::TestParamInfo<CorpusEntry> &info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, RoundTrip, ::testing::ValuesIn(Corpus()), CaseName);

// What the parser makes of the malformed cases.
TEST(Structure, HeaderWithoutColonEndsTheHeaderBlock)
{
    auto message = Parse("From: a@b.c\r\nThis line is no header\r\nSubject: x\r\n\r\nbody\r\n");
    // The colonless line starts the body and is not lost, and the "Subject: x" after it is body
    // text, not a second field.
    ASSERT_EQ(1u, message->headers().numFields());
    EXPECT_EQ("This line is no header\r\nSubject: x\r\n\r\nbody\r\n", Std(message->body().getString()));
}

TEST(Structure, BareLineFeedsSeparateHeadersAndBody)
{
    auto message = Parse("From: a@b.c\nSubject: s\n\nbody\n");
    ASSERT_EQ(2u, message->headers().numFields());
    EXPECT_EQ("s", Std(message->headers().subject().getString()));
    EXPECT_EQ("body\n", Std(message->body().getString()));
}

TEST(Structure, FoldedFieldKeepsItsContinuationLines)
{
    auto message = Parse("Subject: a\r\n b\r\n\tc\r\nTo: x@y\r\n\r\n");
    ASSERT_EQ(2u, message->headers().numFields());
    EXPECT_EQ("a\r\n b\r\n\tc", Std(message->headers().subject().getString()));
    // Unfolding removes the line ends but keeps the blank or tab that follows each of them.
    EXPECT_EQ("a b\tc", Std(message->headers().subject().textUtf8()));
}

TEST(Structure, TruncatedHeaderBlockParses)
{
    // The converters parse only the first bytes of a message: the last field may be cut.
    std::string text = "From: a@b.c\r\nTo: d@e.f\r\nSubject: cut he";
    auto message = Parse(text);
    ASSERT_EQ(3u, message->headers().numFields());
    EXPECT_EQ("cut he", Std(message->headers().subject().getString()));
    // The cut field has no line end, so its end offset is the length of the text: 13 + 11 + 15 =
    // 39.
    EXPECT_EQ(text.size(), message->headers().fieldEndOffset("Subject"));
}

TEST(Structure, OverlongLinesStayWhole)
{
    std::string value(3000, 'x');
    auto message = Parse("X-Long: " + value + "\r\n\r\n" + value);
    EXPECT_EQ(value, Std(message->headers().fieldBody("X-Long").getString()));
    EXPECT_EQ(value, Std(message->body().getString()));
}

TEST(Structure, DeepNestingStopsBeingParsedButKeepsItsBytes)
{
    std::string text;
    for (int i = 0; i < 100; ++i) {
        text += "Content-Type: message/rfc822\r\n\r\n";
    }
    text += "Subject: bottom\r\n\r\nend";
    auto message = Parse(text);
    int depth = 0;
    const mimepp::Entity *e = message.get();
    // Walks down until a body holds no parsed message. Of the 100 nested header blocks the
    // outermost belongs to the root and 40 more are parsed below it; the other 59 and the bottom
    // message remain plain body text, which the final comparison shows to be intact.
    while (e->body().message()) {
        e = e->body().message();
        ++depth;
    }
    EXPECT_EQ(40, depth);
    MimeTest::TouchAll(*message);
    message->assemble();
    EXPECT_EQ(text, Std(message->getString()));
}

}  // namespace
