// Function blocks (entry and exit lines, repeated parameters, prolonged calls, indentation) and
// the layout of HTTP text one tag per line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoggingFixture.h"

namespace {

using namespace Korvex::Test;
using Korvex::Util::LoggerTestSeam;
namespace LogBits = Korvex::Util::LogBits;

// Checks what CLogBlock writes when a function block is entered and left, and how HTTP text is
// split into lines. The fixture freezes the logger's clock, so a block takes 0ms unless a test
// advances it. Blocks are opened in inner scopes because the exit line comes from the destructor,
// and the log is compared only after that. Call depth and tag indent are state of the shared
// g_logger and shift whatever is written next.
class LogBlock : public LoggingTest {
protected:
    void SetUp() override
    {
        // Comes before the base set-up, so nothing logged from there on sees a running clock.
        LoggerTestSeam::FreezeClock(true);
        LoggingTest::SetUp();
    }
};

TEST_F(LogBlock, EntryAndExitLinesShowTheNameTheParametersAndTheTime)
{
    struct Case {
        DWORD fnLevel;
        const wchar_t *params;
        std::vector<std::wstring> texts;
    };
    // The API level and the IUnknown level both put an A before the arrow. Korvex::Mapi:: is cut
    // from the name, and empty parameters leave out the brackets.
    const Case cases[] = {
        {LogBits::FnInternal, L"id=7", {L">Folder::Open[id=7]", L"<0ms"}},
        {LogBits::FnAPI, L"id=7", {L"A>Folder::Open[id=7]", L"A<0ms"}},
        {LogBits::FnIUnknown | LogBits::FnInternal, L"", {L"A>Folder::Open", L"A<0ms"}},
    };
    for (const Case &c : cases) {
        Start({{L"DetailFnIUnknown", 1}});
        { CLogBlock block(LogBits::AreaMAPI, c.fnLevel, L"Korvex::Mapi::Folder::Open", c.params); }
        std::vector<std::wstring> lines = MainLines();
        // An empty line, the entry and the exit. MainTexts leaves out the empty line, hence two
        // texts for each case.
        ASSERT_EQ(3u, lines.size());
        EXPECT_EQ(L"", lines[0]);
        EXPECT_EQ(c.texts, MainTexts());
    }
}

TEST_F(LogBlock, RepeatedParametersArePrintedOnTheFirstAndTheTwelfthCall)
{
    for (int call = 1; call <= 12; ++call) {
        CLogBlock block(LogBits::AreaMAPI, LogBits::FnInternal, L"Read", L"row=1");
    }
    { CLogBlock block(LogBits::AreaMAPI, LogBits::FnInternal, L"Read", L"row=2"); }
    { CLogBlock block(LogBits::AreaMAPI, LogBits::FnInternal, L"Read", L"row=2"); }
    std::vector<std::wstring> entries;
    size_t emptyLines = 0;
    for (const std::wstring &line : MainLines()) {
        if (line.empty()) {
            ++emptyLines;
        } else if (AfterPrefix(line)[0] == L'>') {
            entries.push_back(AfterPrefix(line));
        }
    }
    // Fourteen entries: twelve calls with row=1 and two with row=2. Parameters appear at index 0
    // and 11, the first and twelfth call, and at 12, where they change; the repeat at 13 is bare
    // again.
    std::vector<std::wstring> expected(14, L">Read");
    expected[0] = L">Read[row=1]";
    expected[11] = L">Read[row=1]";
    expected[12] = L">Read[row=2]";
    EXPECT_EQ(expected, entries);
    // Only calls that print their parameters open with an empty line.
    EXPECT_EQ(3u, emptyLines);
}

TEST_F(LogBlock, CallsOverTenSecondsAreMarkedProlonged)
{
    struct Case {
        DWORD ms;
        const wchar_t *exit;
    };
    // Exactly 10000 ms is still an ordinary call; one millisecond more adds the mark. The time
    // turns into seconds, with decimals only where needed: 10001 ms reads 10.001s.
    const Case cases[] = {{10000, L"<10s"}, {10001, L"<10.001s ## PROLONGED ##"}};
    for (const Case &c : cases) {
        Start({});
        {
            CLogBlock block(LogBits::AreaSync, LogBits::FnInternal, L"Sync", L"");
            LoggerTestSeam::AdvanceClock(c.ms);
        }
        std::vector<std::wstring> texts = MainTexts();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(c.exit, texts.back());
    }
}

TEST_F(LogBlock, AnExitFarBelowItsEntryRepeatsTheNameAndTheParameters)
{
    struct Case {
        int enclosed;
        const wchar_t *params;
        const wchar_t *exit;
    };
    // The limit lies between 19 and 20 enclosed lines. Without parameters the name is repeated
    // without brackets.
    const Case cases[] = {
        {19, L"p=1", L"<0ms"},
        {20, L"p=1", L"<Work[p=1] 0ms"},
        {20, L"", L"<Work 0ms"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.enclosed << " lines");
        Start({});
        {
            CLogBlock block(LogBits::AreaSync, LogBits::FnInternal, L"Work", c.params);
            for (int i = 0; i < c.enclosed; ++i) {
                Comment(L"inside");
            }
        }
        std::vector<std::wstring> texts = MainTexts();
        // The enclosed lines plus one entry and one exit, so 21 or 22.
        ASSERT_EQ(static_cast<size_t>(c.enclosed) + 2, texts.size());
        EXPECT_EQ(c.exit, texts.back());
    }
}

TEST_F(LogBlock, NestedBlocksAreIndentedByTheirDepth)
{
    {
        CLogBlock outer(LogBits::AreaSync, LogBits::FnInternal, L"Outer", L"");
        Comment(L"one");
        {
            CLogBlock inner(LogBits::AreaSync, LogBits::FnInternal, L"Inner", L"");
            Comment(L"two");
            EXPECT_EQ(2u, g_logger.GetCallDepth());
        }
    }
    EXPECT_EQ(0u, g_logger.GetCallDepth());
    // Entry and exit are written at the depth outside their block, comments at the depth inside
    // it. So "two", inside both blocks, gets two tabs, while the lines of Inner get one.
    EXPECT_EQ((std::vector<std::wstring>{L">Outer", L"\tone", L"\t>Inner", L"\t\ttwo", L"\t<0ms", L"<0ms"}),
              MainTexts());
}

TEST_F(LogBlock, BlocksThatDoNotLogStillCountTheirDepth)
{
    {
        // Neither block writes a line, the first for having no area, the second for its level, yet
        // the comment inside them is indented by two tabs.
        CLogBlock silentArea(0, LogBits::FnInternal, L"NoArea", L"");
        CLogBlock silentLevel(LogBits::AreaSync, LogBits::FnDetailed, L"Detailed", L"");
        Comment(L"deep");
        EXPECT_EQ(2u, g_logger.GetCallDepth());
    }
    EXPECT_EQ((std::vector<std::wstring>{L"\t\tdeep"}), MainTexts());
}

TEST_F(LogBlock, LoggingSwitchedOffInsideABlockWritesNoExitButRestoresTheDepth)
{
    {
        CLogBlock block(LogBits::AreaSync, LogBits::FnInternal, L"Work", L"");
        // The destructor now runs with logging off. It must still take back the depth, or later
        // lines would stay one tab too far in.
        g_logger.EnableLogging(0);
    }
    EXPECT_EQ(0u, g_logger.GetCallDepth());
    g_logger.EnableLogging(1);
    EXPECT_EQ((std::vector<std::wstring>{L">Work"}), MainTexts());
}

TEST_F(LogBlock, HttpTextIsLaidOutOneTagPerLine)
{
    struct Case {
        const char *name;
        const wchar_t *body;
        std::vector<std::wstring> texts;
    };
    // Text stands one step deeper than its tag. Declarations and self-closing tags do not deepen
    // the indent, and white space between tags disappears, but the space after "POST /x" is kept.
    const Case cases[] = {
        {"nested", L"<a><b>x</b></a>", {L"<a>", L"\t<b>", L"\t\tx", L"\t</b>", L"</a>"}},
        {"self-closing and declaration", L"<?xml version=\"1.0\"?><a><c/></a>",
         {L"<?xml version=\"1.0\"?>", L"<a>", L"\t<c/>", L"</a>"}},
        {"line breaks between tags", L"<a>\r\n  <b>y</b>\r\n</a>", {L"<a>", L"\t<b>", L"\t\ty", L"\t</b>", L"</a>"}},
        {"text before the first tag", L"POST /x <a/>", {L"POST /x ", L"<a/>"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Start({{L"PrettyPrint", 1}});
        // The indent outlives a single call, so each case sets it back to zero first.
        g_logger.ResetPrettyPrintTagIndent();
        TraceVarArgs(true, false, LogBits::AreaConn, LogBits::Http, nullptr, nullptr, 0, false)(L"%s", c.body);
        EXPECT_EQ(c.texts, MainTexts());
        // The mark after the prefix must be on each line made from the body, not just on the
        // first.
        for (const std::wstring &line : MainLines()) {
            EXPECT_NE(std::wstring::npos, line.find(L"]*")) << line;
        }
    }
}

TEST_F(LogBlock, TheTagIndentStaysUntilItIsReset)
{
    Start({{L"PrettyPrint", 1}});
    // The tag is never closed, so the indent stays at one and also moves the ordinary comment that
    // follows.
    TraceVarArgs(true, false, LogBits::AreaConn, LogBits::Http, nullptr, nullptr, 0, false)(L"<open>");
    Comment(L"after an open tag");
    g_logger.ResetPrettyPrintTagIndent();
    Comment(L"after the reset");
    EXPECT_EQ((std::vector<std::wstring>{L"<open>", L"\tafter an open tag", L"after the reset"}), MainTexts());
}

}  // namespace
