// Content-line text: folding at 75 bytes, the two escapes, non-ASCII detection, and a value's text
// from its components.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Convert/ContentLine.h"
#include "Convert/VStructuredValue.h"

namespace Korvex::Test::ContentLineTest {

// The physical lines of a folded text.
std::vector<std::string> PhysicalLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return lines;
        }
        start = end + 2;
    }
}

// Bytes that show their position, so a misplaced split is visible.
std::string CountingLine(std::size_t size)
{
    std::string line;
    for (std::size_t i = 0; i < size; ++i) {
        line += static_cast<char>('0' + i % 10);
    }
    return line;
}

TEST(ContentLine, LongLinesFoldAt75BytesThenPiecesOf74)
{
    struct Case {
        std::size_t size;
        std::vector<std::size_t> pieces;  // the bytes of each physical line after its leading space
    };
    const Case cases[] = {
        {0, {0}},
        {1, {1}},
        {75, {75}},
        {76, {75, 1}},
        {149, {75, 74}},
        {150, {75, 74, 1}},
        {224, {75, 74, 74, 1}},
    };
    for (const Case &c : cases) {
        const std::string line = CountingLine(c.size);
        const std::string folded = IcalVcard::FoldLine(line);
        const std::vector<std::string> lines = PhysicalLines(folded);
        ASSERT_EQ(c.pieces.size(), lines.size()) << c.size;
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LE(lines[i].size(), IcalVcard::kMaxLineBytes) << c.size;
            const std::string piece = i == 0 ? lines[i] : lines[i].substr(1);
            if (i > 0) {
                EXPECT_EQ(' ', lines[i][0]) << c.size;
            }
            EXPECT_EQ(c.pieces[i], piece.size()) << c.size << " piece " << i;
            joined += piece;
        }
        EXPECT_EQ(line, joined) << c.size;
    }
}

TEST(ContentLine, LineBreaksInsideALineContinueIt)
{
    struct Case {
        const char *line;
        const char *folded;
    };
    const Case cases[] = {
        {"NOTE:a\r\nb", "NOTE:a\r\n b"},
        {"NOTE:a\nb", "NOTE:a\r\n b"},
        {"NOTE:a\rb", "NOTE:a\r\n b"},
        {"NOTE:a\r\n\r\n\nb", "NOTE:a\r\n b"},
        {"NOTE:a\r\n", "NOTE:a"},
        {"NOTE:a\n\r\n", "NOTE:a"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.folded, IcalVcard::FoldLine(c.line)) << c.line;
    }
    // The count starts again on the line after a break.
    const std::string line = CountingLine(70) + "\n" + CountingLine(80);
    const std::vector<std::string> lines = PhysicalLines(IcalVcard::FoldLine(line));
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(70u, lines[0].size());
    EXPECT_EQ(75u, lines[1].size());
    EXPECT_EQ(7u, lines[2].size());
}

TEST(ContentLine, EscapesMarkSeparatorsAndBackslashes)
{
    const std::string note = "a,b;c\\d\r\ne\rf\ng";
    EXPECT_EQ("a\\,b\\;c\\\\d\\ne" "f\\ng", IcalVcard::EscapeText(note));
    EXPECT_EQ("a\\,b\\;c\\\\d\r\ne\rf\ng", IcalVcard::EscapeTextKeepLines(note));
    EXPECT_EQ("", IcalVcard::EscapeText(""));
    // Other bytes, UTF-8 and NUL included, pass as they are.
    const std::string bytes("Zo\xC3\xAB\0:\"", 7);
    EXPECT_EQ(bytes, IcalVcard::EscapeText(bytes));
    EXPECT_EQ(bytes, IcalVcard::EscapeTextKeepLines(bytes));
}

TEST(ContentLine, NonAsciiMeansAByteOf0x80OrAbove)
{
    EXPECT_FALSE(IcalVcard::HasNonAscii(""));
    EXPECT_FALSE(IcalVcard::HasNonAscii("Zoe Ames \x7F"));
    EXPECT_TRUE(IcalVcard::HasNonAscii("Zo\xC3\xAB"));
    EXPECT_TRUE(IcalVcard::HasNonAscii("\x80"));
    EXPECT_TRUE(IcalVcard::HasNonAscii("\xFF"));
}

TEST(ContentLine, AValuesTextSeparatesOnlyComponentsThatHoldStrings)
{
    IcalVcard::VStructuredValue value;
    std::string text = "stale";
    value.ToString(true, text);
    EXPECT_EQ("", text);
    value.GetText(text);
    EXPECT_EQ("", text);

    value.AddComponent("Ames");
    value.AddComponent("");
    value.AddComponent("a;b");
    value.ToString(true, text);
    EXPECT_EQ("Ames;;a\\;b", text);
    value.GetText(text);
    EXPECT_EQ("Ames", text);

    // A raw value is written as stored.
    value.SetText(true, "a;b,c\\n");
    value.ToString(true, text);
    EXPECT_EQ("a;b,c\\n", text);
    EXPECT_TRUE(value.IsRaw());
    value.SetValue("x,y");
    value.ToString(false, text);
    EXPECT_EQ("x\\,y", text);
    EXPECT_FALSE(value.IsRaw());
    ASSERT_EQ(1u, value.Components().size());
}

}  // namespace Korvex::Test::ContentLineTest
