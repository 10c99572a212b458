// The product headers at the head of a downloaded message and the JSON metas of a zip download:
// what counts (only the server's leading block), line ends of every kind, metas that are no
// JSON or carry values of the wrong kind, and a bounded fuzz over both readers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "SaxHandlers/KorvexHeaders.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace {

using Sync::SaxHandlers::GetKorvexHeadersFromJSON;
using Sync::SaxHandlers::JsonMetaId;
using Sync::SaxHandlers::JsonTagNamesToHeaderForm;
using Sync::SaxHandlers::KorvexHeaders;
using Sync::SaxHandlers::ParseSomeKorvexHeaders;

// Checks two readers that fill the same KorvexHeaders: one scans the raw head of a message, the
// other takes the JSON meta of a zip entry and brings its values into the header's form. The head
// reader returns 1 to keep the message and 0 to ignore it, while the meta reader tells whether the
// text was a JSON object. Parse calls the head reader with the primary store and the ordinary
// edition as defaults, so a case names just what it varies. The last case runs damaged input
// through both readers and the id lookup.
int Parse(const std::string &head, KorvexHeaders &out, bool primary = true, bool bes = false)
{
    return ParseSomeKorvexHeaders(head.data(), head.size(), primary, bes, out);
}

TEST(KorvexHeaders, TheLeadingBlockGivesTheValuesWithoutTheirLineEnds)
{
    struct Case {
        const char *name;
        std::string eol;
    };
    // One head is built with both line ends, so a carriage return left in a value or a last letter
    // cut off shows up in one of the two.
    for (const Case &c : {Case{"crlf", "\r\n"}, Case{"lf", "\n"}}) {
        SCOPED_TRACE(c.name);
        const std::string head = "X-Korvex-Tags: 64,65" + c.eol + "X-Korvex-Tag-Names: Work,Home" + c.eol +
                                 "X-Korvex-Conv: -300" + c.eol + "X-Korvex-Received: 1700000000000" + c.eol +
                                 "X-Korvex-Flags: uf" + c.eol + "Return-Path: <ann@x.test>" + c.eol +
                                 "From: ann@x.test" + c.eol + c.eol + "body" + c.eol;
        KorvexHeaders out;
        EXPECT_EQ(1, Parse(head, out));
        EXPECT_EQ("64,65", out.tags);
        EXPECT_EQ("Work,Home", out.tagNames);  // the last name keeps its last letter on LF-only MIME
        EXPECT_EQ("-300", out.conversation);
        EXPECT_EQ("1700000000000", out.received);
        EXPECT_EQ("uf", out.flags);
        EXPECT_TRUE(out.returnPath);
        EXPECT_FALSE(out.antivirus);
        EXPECT_TRUE(out.intendedFor.empty());
    }
}

TEST(KorvexHeaders, OnlyTheServersBlockCanNameTheAddresseeOrTheScan)
{
    // Return-Path comes last because it closes the block. The second case below moves the
    // addressee and the scan line behind it, and both must then go unread.
    const std::string block = "X-Korvex-Flags: u\r\nX-Korvex-Calendar-Intended-For: boss@x.test\r\n"
                              "x-antivirus: AVG for E-mail\r\nReturn-Path: <a@x.test>\r\n";
    struct Case {
        const char *name;
        std::string head;
        std::string intendedFor;
        bool antivirus;
    };
    const Case cases[] = {
        {"in the leading block", block + "Subject: s\r\n\r\nbody", "boss@x.test", true},
        {"among the message's own headers",
         "X-Korvex-Flags: u\r\nReturn-Path: <a@x.test>\r\nX-Korvex-Calendar-Intended-For: boss@x.test\r\n"
         "x-antivirus: AVG for E-mail\r\n\r\nbody",
         "", false},
        {"in the body", "Subject: s\r\n\r\nX-Korvex-Calendar-Intended-For: boss@x.test\r\nx-antivirus: AVG for E-mail",
         "", false},
        {"with an empty value", "X-Korvex-Calendar-Intended-For: \r\nSubject: s\r\n", "", false},
        {"on LF-only MIME", "X-Korvex-Calendar-Intended-For: boss@x.test\nSubject: s\n", "boss@x.test", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KorvexHeaders out;
        // A named addressee does not drop the message here, because Parse leaves the BES edition
        // off.
        EXPECT_EQ(1, Parse(c.head, out));
        EXPECT_EQ(c.intendedFor, out.intendedFor);
        EXPECT_EQ(c.antivirus, out.antivirus);
    }
}

// An x at any place in the flags drops the message, so "ux" gives 0 like "x". In the fourth case
// the x stands after the Subject line, outside the leading block, and the message is kept. The
// last two cases differ in the edition alone: the same addressee gives 0 for BES and 1 otherwise.
TEST(KorvexHeaders, FlagsWithAnXIgnoreTheMessageAndTheBesEditionIgnoresCalendarMessagesForOthers)
{
    struct Case {
        std::string head;
        bool bes;
        int expected;
    };
    const Case cases[] = {
        {"X-Korvex-Flags: x\r\n", false, 0},
        {"X-Korvex-Flags: ux\r\n", false, 0},
        {"X-Korvex-Flags: u?\r\n", false, 1},  // unknown letters are no reason to drop it
        {"X-Korvex-Flags: u\r\nSubject: s\r\nX-Korvex-Flags: x\r\n", false, 1},
        {"X-Korvex-Calendar-Intended-For: boss@x.test\r\n", true, 0},
        {"X-Korvex-Calendar-Intended-For: boss@x.test\r\n", false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head);
        KorvexHeaders out;
        EXPECT_EQ(c.expected, Parse(c.head, out, true, c.bes));
    }
}

// Return-Path ends the scan and is still noted, so the tags after it stay empty. In the second
// head From ends the scan first, and the Return-Path below it is not seen. Product lines without a
// value leave their texts empty and do not drop the message.
TEST(KorvexHeaders, TheScanStopsAtTheFirstOtherLineButSeesItsReturnPath)
{
    KorvexHeaders out;
    EXPECT_EQ(1, Parse("X-Korvex-Conv: 5\r\nReturn-Path: <a@x>\r\nX-Korvex-Tags: 64\r\n", out));
    EXPECT_EQ("5", out.conversation);
    EXPECT_TRUE(out.returnPath);
    EXPECT_TRUE(out.tags.empty());
    KorvexHeaders later;
    EXPECT_EQ(1, Parse("From: a@x\r\nReturn-Path: <a@x>\r\n", later));
    EXPECT_FALSE(later.returnPath);
    KorvexHeaders empty;
    EXPECT_EQ(1, Parse("X-Korvex-Tags: \r\nX-Korvex-Flags: \r\n", empty));
    EXPECT_TRUE(empty.tags.empty());
    EXPECT_TRUE(empty.flags.empty());
}

TEST(KorvexHeaders, TheShareFlagIsABodySearchOfThePrimaryStore)
{
    // The share type stands past the blank line, where the scan for product lines has long stopped
    // at Subject, so it takes a search of its own to find it.
    const std::string head = "Subject: s\r\n\r\n--b\r\nContent-Type: xml/x-korvex-share\r\n";
    KorvexHeaders primary;
    KorvexHeaders delegate;
    Parse(head, primary, true);
    Parse(head, delegate, false);
    EXPECT_TRUE(primary.share);
    EXPECT_FALSE(delegate.share);
}

TEST(KorvexHeaders, HeadsOfOddShapesGiveNothingAndNeverRunPastTheirEnd)
{
    // The last head needs the explicit length of 20, or the string would end at its leading NUL.
    // That NUL makes the line no product line, so the x behind it is not read as a flag and the
    // head is kept. The run of 6144 letters has no line end at all.
    const std::string cases[] = {
        "",
        "\r\r\r\r",
        "\n\n\n",
        "Subject: no product lines\r\n\r\n",
        std::string(6144, 'X'),
        "X-Korvex-Tags: 64\r\n" + std::string("\0X-Korvex-Flags: x\r\n", 20),
    };
    for (const std::string &head : cases) {
        KorvexHeaders out;
        EXPECT_EQ(1, Parse(head, out)) << head.substr(0, 40);
        EXPECT_TRUE(out.flags.empty());
    }
    // 6 KB of product lines: every value read once, the first one kept.
    std::string many;
    while (many.size() < 6144) {
        // Each line carries the size before it was added, so the first value is 0 and all later
        // ones differ. Reading "0" afterwards proves that repeated lines do not replace the first.
        many += "X-Korvex-Tags: " + std::to_string(many.size()) + "\r\n";
    }
    KorvexHeaders out;
    EXPECT_EQ(1, Parse(many, out));
    EXPECT_EQ("0", out.tags);
    // A null pointer with a length other than zero must be answered with 1 and not be read.
    EXPECT_EQ(1, ParseSomeKorvexHeaders(nullptr, 10, true, false, out));
}

// The conversation comes from parent_id, here -300, and not from id. The date gains three zeros,
// from 1700000000 to 1700000000000, to match the received header.
TEST(KorvexHeaders, TheMetaGivesTheFiveTextsInTheHeaderForm)
{
    KorvexHeaders out;
    ASSERT_TRUE(GetKorvexHeadersFromJSON(
        R"({"parent_id":-300,"id":5,"FlagStr":"uf","TagStr":"64,65","TagNames":"Work:Home","date":1700000000})", out));
    EXPECT_EQ("uf", out.flags);
    EXPECT_EQ("64,65", out.tags);
    EXPECT_EQ("Work,Home", out.tagNames);
    EXPECT_EQ("-300", out.conversation);
    EXPECT_EQ("1700000000000", out.received);
    struct Case {
        const char *json;
        const char *header;
    };
    // A colon separates names in the meta and a comma does in the header. A comma inside a name
    // therefore gains a backslash, so a,b:c becomes a\,b,c, while an escaped colon loses its own,
    // so a\:b:c becomes a:b,c. Quotes and backslashes are escaped too.
    const Case names[] = {
        {"a:b", "a,b"},
        {"a,b:c", "a\\,b,c"},
        {"a\\:b:c", "a:b,c"},
        {"q\"x", "q\\\"x"},
        {"back\\slash", "back\\\\slash"},
        {"", ""},
    };
    for (const Case &c : names) {
        EXPECT_EQ(c.header, JsonTagNamesToHeaderForm(c.json)) << c.json;
    }
}

// The parsed flag is about the text as a whole: an array or an empty text gives false, but an
// object whose values have the wrong kind still gives true, and those values are passed over. A
// fractional date counts as the wrong kind, and a leading comment does not hinder the reader.
TEST(KorvexHeaders, MetasThatAreNoJsonOrHoldValuesOfTheWrongKindChangeNothing)
{
    struct Case {
        const char *meta;
        bool parsed;
    };
    const Case cases[] = {
        {"not json", false},
        {"[1,2]", false},
        {"", false},
        {R"({"date":"yesterday","parent_id":1e30,"FlagStr":5})", true},
        {R"({"date":1.5})", true},
        {"// a comment\n{\"TagStr\":\"64\"}", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.meta);
        KorvexHeaders out;
        // Set beforehand to show that neither a failed parse nor a numeric FlagStr clears or
        // overwrites what the caller already holds.
        out.flags = "kept";
        EXPECT_EQ(c.parsed, GetKorvexHeadersFromJSON(c.meta, out));
        EXPECT_EQ("kept", out.flags);
        EXPECT_TRUE(out.received.empty());
        EXPECT_TRUE(out.conversation.empty());
    }
}

// Zero and negative ids are valid, so the return value and not the id tells whether one was found.
// A quoted "5" is not converted. 4294967296 is 2 to the 32nd and must be refused, since cutting it
// to 32 bits would give a believable 0.
TEST(KorvexHeaders, TheMetaIdIsAnIntegerThatFitsOrNone)
{
    struct Case {
        const char *meta;
        bool found;
        long id;
    };
    const Case cases[] = {
        {R"({"id":5})", true, 5},     {R"({"id":0})", true, 0},        {R"({"id":-5})", true, -5},
        {R"({"id":"5"})", false, 0},  {R"({"id":1e30})", false, 0},    {R"({"x":1})", false, 0},
        {"garbage", false, 0},        {R"({"id":4294967296})", false, 0},
    };
    for (const Case &c : cases) {
        long id = 0;
        EXPECT_EQ(c.found, JsonMetaId(c.meta, id)) << c.meta;
        // Without a find the case makes no demand on the content of id.
        if (c.found) {
            EXPECT_EQ(c.id, id) << c.meta;
        }
    }
}

// Bounded fuzz: mutated heads and metas never crash a reader, values never run over a line, and a
// head is dropped only for an "x" in its flags.
TEST(KorvexHeaders, MutatedHeadsAndMetasGiveClearResults)
{
    const std::string head = "X-Korvex-Tags: 64\r\nX-Korvex-Tag-Names: Work\r\nX-Korvex-Conv: 5\r\n"
                             "X-Korvex-Flags: u\r\nX-Korvex-Calendar-Intended-For: b@x\r\n"
                             "x-antivirus: AVG for E-mail\r\nReturn-Path: <a@x>\r\nSubject: s\r\n\r\nbody";
    const std::string meta = R"({"parent_id":-5,"id":5,"FlagStr":"u","TagStr":"64","TagNames":"a\\:b:c","date":17})";
    std::mt19937 random(TestSeed(68));
    // The escaped NUL at the end is meant to be drawn. The sizeof(alphabet) - 1 below leaves out
    // just the terminator that the compiler adds, which keeps this one in range.
    const char alphabet[] = "\r\n:,\\\"{}[]x-0123456789 Xx\0";
    // Takes the text by value, so each round starts again from the intact head or meta. It makes
    // one to eight edits that replace, erase up to four characters or insert one. Erasing can use
    // up the text, hence the check for empty before the remainder by its size.
    auto mutate = [&](std::string text) {
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = random() % text.size();
            switch (random() % 3) {
            case 0:
                text[at] = alphabet[random() % (sizeof(alphabet) - 1)];
                break;
            case 1:
                text.erase(at, 1 + random() % 4);
                break;
            default:
                text.insert(at, 1, alphabet[random() % (sizeof(alphabet) - 1)]);
                break;
            }
        }
        return text;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::string mutated = mutate(head);
        KorvexHeaders out;
        const int keep = ParseSomeKorvexHeaders(mutated.data(), mutated.size(), true, false, out);
        // Holds in both directions: an x in the flags must drop the head, and nothing else may.
        // The addressee in the head cannot interfere, because the BES edition is off in this call.
        EXPECT_EQ(keep == 0, out.flags.find('x') != std::string::npos) << mutated;
        for (const std::string *value :
             {&out.tags, &out.tagNames, &out.conversation, &out.received, &out.flags, &out.intendedFor}) {
            // A line feed inside a value would mean that the reader ran on into the next line.
            ASSERT_EQ(std::string::npos, value->find('\n')) << mutated;
        }
        const std::string mutatedMeta = mutate(meta);
        KorvexHeaders fromMeta;
        // The results go unchecked because a damaged meta may or may not still parse; what counts
        // is that both calls return.
        GetKorvexHeadersFromJSON(mutatedMeta, fromMeta);
        long id = 0;
        JsonMetaId(mutatedMeta, id);
    }
}

}  // namespace
}  // namespace Korvex::Test
