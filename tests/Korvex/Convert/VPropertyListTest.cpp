// Content lines parsed and written back: names, parameters (quoted or not) and raw values as
// written, continuation lines, the line ends met in practice, the lines that fail, text that must
// not be written to, and a bounded fuzz of parse and write.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Convert/VPropertyList.h"
#include "TestSeed.h"

namespace Korvex::Test::VPropertyListTest {

using IcalVcard::VParameter;
using IcalVcard::VProperty;
using IcalVcard::VPropertyList;

// Feeds content lines to VProperty and VPropertyList, then checks what they hold and what they
// write. The usual path is to parse a text, look at names, parameters and values, write the
// result, and compare it with the input or parse it again. RawValue and Written turn two
// output-argument calls into return values, and ExpectSameProperty compares a property with its
// reread copy in the fuzz test. Each test builds its own objects, so their order does not matter.
std::string RawValue(const VProperty &property)
{
    std::string text;
    property.Value().GetText(text);
    return text;
}

std::string Written(const VProperty &property)
{
    std::string text;
    // The flag asks for folding. Short lines still come back in one piece and without a line end,
    // so they can be compared with their input.
    property.ToString(true, text);
    return text;
}

// The name, the parameters and the value bytes of two properties agree.
void ExpectSameProperty(const VProperty &expected, const VProperty &actual)
{
    EXPECT_EQ(expected.Name(), actual.Name());
    EXPECT_EQ(RawValue(expected), RawValue(actual));
    // Fatal, because the loop indexes both lists by the size of the first. It returns from this
    // function alone, so a caller that loops has to check for the failure itself.
    ASSERT_EQ(expected.Parameters().size(), actual.Parameters().size()) << expected.Name();
    for (std::size_t i = 0; i < expected.Parameters().size(); ++i) {
        const VParameter &a = expected.Parameters()[i];
        const VParameter &b = actual.Parameters()[i];
        EXPECT_EQ(a.Name(), b.Name());
        EXPECT_EQ(a.Value(), b.Value());
        EXPECT_EQ(a.IsQuoted(), b.IsQuoted()) << a.Name();
    }
}

TEST(VPropertyList, AnAttendeeWithAQuotedNameReadsAndWritesBackTheSame)
{
    // The quoted name holds a ';' and a ':', which outside quotes would end the parameter and the
    // parameter section.
    const char line[] = "ATTENDEE;CN=\"Doe; Ann: x\";ROLE=REQ-PARTICIPANT:mailto:ann@x.test";
    VProperty attendee;
    ASSERT_EQ(S_OK, attendee.Parse(line));
    EXPECT_EQ("ATTENDEE", attendee.Name());
    ASSERT_EQ(2u, attendee.Parameters().size());
    EXPECT_EQ("CN", attendee.Parameters()[0].Name());
    EXPECT_EQ("Doe; Ann: x", attendee.Parameters()[0].Value());
    EXPECT_TRUE(attendee.Parameters()[0].IsQuoted());
    EXPECT_EQ("ROLE", attendee.Parameters()[1].Name());
    EXPECT_EQ("REQ-PARTICIPANT", attendee.Parameters()[1].Value());
    EXPECT_FALSE(attendee.Parameters()[1].IsQuoted());
    EXPECT_EQ("mailto:ann@x.test", RawValue(attendee));
    // A parsed value is raw and is written as it came, unlike the built NOTE value further down,
    // which gets escaped.
    EXPECT_TRUE(attendee.Value().IsRaw());
    EXPECT_EQ(line, Written(attendee));
}

TEST(VPropertyList, LinesReadBackAsWritten)
{
    const char *const lines[] = {
        "DESCRIPTION:a\\, b\\; c\\nd",         // escapes stay
        "X-A;X-B;X-C=1:v",                    // bare parameters
        "x-lower;Cn=Mixed:Case",              // no case folding
        "DTSTART;TZID=\"Europe/Berlin\":20240305T090000",
        "N:Ames;Zoe;;;",                      // separators stay
        "NOTE;CN=\"\":quoted empty",          // an empty quoted value keeps its quotes
        "X;A=\"q\"x\"q\":odd quotes",         // inner quotes stay
        ":no name",
        "EMPTY:",
        "A;;B:empty parameter",
        "URL:http://x.test/a:b;c",            // the first ':' outside quotes ends the parameters
        "X-UTF8;CN=Zo\xC3\xAB:Zo\xC3\xAB",
    };
    for (const char *line : lines) {
        VProperty property;
        ASSERT_EQ(S_OK, property.Parse(line)) << line;
        EXPECT_EQ(line, Written(property));
    }
}

TEST(VPropertyList, LinesWithoutTheirColonFail)
{
    const char *const lines[] = {
        "NOCOLON",
        "ATTENDEE;CN=Ann",                // parameters up to the end of the line
        "ATTENDEE;CN=\"Ann:x.test",       // unbalanced quotes run to the end
        "ATTENDEE;CN=\"Ann\";",
        "",
    };
    for (const char *line : lines) {
        // Filled beforehand, so the checks show that a failed parse clears the old name and keeps
        // no parameters, not even CN from ATTENDEE;CN=Ann.
        VProperty property("X", "kept");
        EXPECT_EQ(E_FAIL, property.Parse(line)) << line;
        EXPECT_EQ("", property.Name()) << line;
        EXPECT_TRUE(property.Parameters().empty()) << line;
    }
}

TEST(VPropertyList, AParameterIsReadUpToTheNextSeparatorOutsideQuotes)
{
    VProperty property;
    const std::string line = ";A=\"x;y\";B";
    // The cursor enters on the ';' before a parameter and leaves on the next separator or at the
    // end. The ';' at 5 is quoted, so the first call goes from 0 to 8 and the second from 8 to 10,
    // the size.
    std::size_t cursor = 0;
    EXPECT_EQ(S_OK, property.ParseParameter(line, cursor));
    EXPECT_EQ(8u, cursor);
    EXPECT_EQ(S_OK, property.ParseParameter(line, cursor));
    EXPECT_EQ(line.size(), cursor);
    EXPECT_EQ(E_FAIL, property.ParseParameter(line, cursor));  // not on a ';'
    ASSERT_EQ(2u, property.Parameters().size());
    EXPECT_EQ("x;y", property.Parameters()[0].Value());
    EXPECT_EQ("B", property.Parameters()[1].Name());
    EXPECT_EQ("", property.Parameters()[1].Value());
}

TEST(VPropertyList, BuiltPropertiesWriteTheirParametersInOrder)
{
    VProperty key("KEY", "AAEC", "X509");
    key.AddParameter("ENCODING", "b");
    key.AddParameter("ENCODING", "b");  // duplicates stay
    // The third argument asks for quotes. Without them the ':' in a:b would end the parameters
    // when the line is read back.
    key.AddParameter("X-Q", "a:b", true);
    EXPECT_EQ("KEY;X509;ENCODING=b;ENCODING=b;X-Q=\"a:b\":AAEC", Written(key));
    VProperty note("NOTE", "a;b");
    EXPECT_FALSE(note.Value().IsRaw());
    EXPECT_EQ("NOTE:a\\;b", Written(note));
}

TEST(VPropertyList, AnyLineEndSeparatesLinesAndBlanksContinueThem)
{
    struct Case {
        const char *text;
        std::vector<std::string> names;
        std::vector<std::string> values;
    };
    // A run of line ends yields no empty properties. A continuation loses its line end and one
    // blank: of the two spaces before "two" one stays, and the tab before "three" goes, which
    // gives "one twothree".
    const Case cases[] = {
        {"A:1\r\nB:2\r\n", {"A", "B"}, {"1", "2"}},
        {"A:1\nB:2", {"A", "B"}, {"1", "2"}},
        {"A:1\rB:2\r", {"A", "B"}, {"1", "2"}},
        {"\r\n\r\nA:1\n\r\n\rB:2\r\n\r\n", {"A", "B"}, {"1", "2"}},
        {"DESCRIPTION:one\r\n  two\r\n\tthree\r\nB:2", {"DESCRIPTION", "B"}, {"one twothree", "2"}},
        {"A:1\r\n \r\nB:2", {"A", "B"}, {"1", "2"}},
        // A continuation first starts the first line.
        {" A:1\r\nB:2", {"A", "B"}, {"1", "2"}},
        {"", {}, {}},
    };
    for (const Case &c : cases) {
        VPropertyList list;
        ASSERT_EQ(S_OK, list.Parse(c.text)) << c.text;
        ASSERT_EQ(c.names.size(), list.Properties().size()) << c.text;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(c.names[i], list.Properties()[i].Name()) << c.text;
            EXPECT_EQ(c.values[i], RawValue(list.Properties()[i])) << c.text;
        }
    }
}

TEST(VPropertyList, AFailingLineStopsTheParseAndKeepsTheLinesBefore)
{
    VPropertyList list;
    list.Add(VProperty("PRODID", "-//x"));
    // Lines are added one at a time: PRODID was there, BEGIN and UID are read, NOCOLON stops the
    // parse and END is not reached, which leaves three.
    EXPECT_EQ(E_FAIL, list.Parse("BEGIN:VEVENT\r\nUID:1\r\nNOCOLON\r\nEND:VEVENT\r\n"));
    ASSERT_EQ(3u, list.Properties().size());  // appended to what was there
    EXPECT_EQ("PRODID", list.Properties()[0].Name());
    EXPECT_EQ("UID", list.Properties()[2].Name());
    // The last line fails as well as any other.
    VPropertyList last;
    EXPECT_EQ(E_FAIL, last.Parse("A:1\r\nB;X=1"));
    EXPECT_EQ(1u, last.Properties().size());
}

TEST(VPropertyList, NulBytesAreDataInACountedText)
{
    // The length is needed because the literal holds NULs: seven bytes through the first CRLF,
    // then eight. Without it the string would end after A:x.
    const std::string text("A:x\0y\r\nB\0;P=\0:z", 15);
    VPropertyList list;
    ASSERT_EQ(S_OK, list.Parse(std::string_view(text)));
    ASSERT_EQ(2u, list.Properties().size());
    EXPECT_EQ(std::string("x\0y", 3), RawValue(list.Properties()[0]));
    EXPECT_EQ(std::string("B\0", 2), list.Properties()[1].Name());
    std::string written;
    // Each line gets a CRLF, even the last, which had none, so 15 bytes become 17.
    list.ToText(true, "", "", written);
    EXPECT_EQ(std::string("A:x\0y\r\nB\0;P=\0:z\r\n", 17), written);
    // A terminated text ends at its first NUL.
    VPropertyList terminated;
    ASSERT_EQ(S_OK, terminated.Parse(text.c_str()));
    ASSERT_EQ(1u, terminated.Properties().size());
    EXPECT_EQ("x", RawValue(terminated.Properties()[0]));
    // The cast selects the overload for terminated text, where a null pointer parses successfully.
    EXPECT_EQ(S_OK, terminated.Parse(static_cast<const char *>(nullptr)));
}

// The text lies on a read-only page: a parse that wrote into it would crash.
TEST(VPropertyList, TheTextIsOnlyRead)
{
    const char text[] = "BEGIN:VCALENDAR\r\nATTENDEE;CN=\"Ann\";RSVP=TRUE:mailto:ann@x.test\r\n DESCRIPTION\r\nEND:VCALENDAR";
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    char *page = static_cast<char *>(VirtualAlloc(nullptr, info.dwPageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(nullptr, page);
    // Copies the closing NUL too, since the pointer overload finds the end of the text by it.
    memcpy(page, text, sizeof text);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(page, info.dwPageSize, PAGE_READONLY, &old));
    VPropertyList list;
    EXPECT_EQ(S_OK, list.Parse(static_cast<const char *>(page)));
    EXPECT_EQ(0, memcmp(page, text, sizeof text));
    // Released before the properties are read, so the list has to hold its own bytes by now.
    VirtualFree(page, 0, MEM_RELEASE);
    ASSERT_EQ(3u, list.Properties().size());
    EXPECT_EQ("mailto:ann@x.testDESCRIPTION", RawValue(list.Properties()[1]));
}

TEST(VPropertyList, AOneMegabyteLineReadsAndFoldsBackWhole)
{
    std::string value(1 << 20, 'v');
    // Marks every 997th byte. As 997 leaves 9 when divided by 26, the marks run a, j, s, b and so
    // on, which helps to expose a piece lost or moved by folding.
    for (std::size_t i = 0; i < value.size(); i += 997) {
        value[i] = static_cast<char>('a' + i % 26);
    }
    const std::string line = "X-BIG:" + value;
    VPropertyList list;
    ASSERT_EQ(S_OK, list.Parse(line));
    ASSERT_EQ(1u, list.Properties().size());
    EXPECT_EQ(value, RawValue(list.Properties()[0]));
    std::string written;
    list.ToText(true, "", "", written);
    VPropertyList again;
    ASSERT_EQ(S_OK, again.Parse(written));
    ASSERT_EQ(1u, again.Properties().size());
    EXPECT_EQ(value, RawValue(again.Properties()[0]));
}

TEST(VPropertyList, TextHasTheHeaderEachLineAndTheTrailer)
{
    VPropertyList list;
    ASSERT_EQ(S_OK, list.Parse("UID:1\r\nSUMMARY:Lunch"));
    std::string text;
    list.ToText(true, "BEGIN:VEVENT\r\n", "END:VEVENT\r\n", text);
    EXPECT_EQ("BEGIN:VEVENT\r\nUID:1\r\nSUMMARY:Lunch\r\nEND:VEVENT\r\n", text);
    // Reuses the text of the call before: the output replaces what the string held and is not
    // appended.
    list.ToVCard(false, text);
    EXPECT_EQ("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:1\r\nSUMMARY:Lunch\r\nEND:VCARD\r\n", text);
    VPropertyList empty;
    empty.ToVCard(true, text);
    EXPECT_EQ("BEGIN:VCARD\r\nVERSION:3.0\r\nEND:VCARD\r\n", text);
}

// Random texts from the bytes that matter to the syntax: no crash, and every property that parses
// is written back (folded) as a line that reads as the same name, parameters and value bytes.
TEST(VPropertyList, FuzzedTextsParseAndWriteBackTheirProperties)
{
    // An array, not a string literal, so sizeof counts the 16 bytes listed without a closing NUL
    // and the picks run from 0 to 15.
    static const char kAlphabet[] = {'A', 'b', ';', ':', '=', '"', ',', '\\', ' ', '\t', '\r', '\n', '\0', '\xC3', '\xAB', 'x'};
    std::mt19937 random(TestSeed(46));
    std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 1);
    std::uniform_int_distribution<int> length(0, 300);
    std::size_t parsed = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int size = length(random);
        for (int i = 0; i < size; ++i) {
            text += kAlphabet[pick(random)];
        }
        VPropertyList list;
        // The result does not matter here: a line without its ':' stops the parse, but the
        // properties read before it stay and are checked.
        list.Parse(text);
        for (const VProperty &property : list.Properties()) {
            VPropertyList reread;
            ASSERT_EQ(S_OK, reread.Parse(Written(property))) << round;
            ASSERT_EQ(1u, reread.Properties().size()) << round;
            // A name can begin with a blank only from a text that began with two.
            if (!property.Name().empty() && (property.Name()[0] == ' ' || property.Name()[0] == '\t')) {
                continue;
            }
            ExpectSameProperty(property, reread.Properties()[0]);
            ++parsed;
        }
        // A fatal failure in ExpectSameProperty ends that helper but not this loop.
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
    // Guards the test itself: if hardly any text parsed, the loop would compare almost nothing and
    // still pass.
    EXPECT_GT(parsed, 1000u);
}

}  // namespace Korvex::Test::VPropertyListTest
