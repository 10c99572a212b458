// Lines of the main and the summary log: prefixes, wrapping, truncation, the filter, encodings and
// the blank lines that mark a change of thread or a pause.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "LoggingFixture.h"
#include "Logging/TraceBuf.h"

namespace {

using namespace Korvex::Test;
using Korvex::Util::LoggerTestSeam;
namespace LogBits = Korvex::Util::LogBits;

// Ends in a space, so a pattern appends the opening bracket or bars directly after it.
const wchar_t kStamp[] = L"\\d{2}-\\d{2}-\\d{4} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} ";

// regex_match has to consume the whole line, so a stray character before or after the expected
// text fails the check. Tests that care only about a part of a line use find instead.
bool Matches(const std::wstring &line, const std::wstring &pattern)
{
    return std::regex_match(line, std::wregex(pattern));
}

// Puts a backslash before regex metacharacters so literal text can be joined to a pattern:
// "Run()]" becomes "Run\(\)\]". Braces are not in the set, so the text passed in must not contain
// them.
std::wstring Escaped(const std::wstring &text)
{
    std::wstring out;
    for (wchar_t c : text) {
        if (wcschr(L"[]()*.|\\?+^$", c)) {
            out += L'\\';
        }
        out += c;
    }
    return out;
}

class LogLineFormat : public LoggingTest {};

TEST_F(LogLineFormat, ACommentAtDepthOneCarriesTheStampTheIdentityAndOneTab)
{
    g_logger.SetThreadName(L"SYNCMAIN", 1, 0, 0, L"");
    {
        // The inner scope matters: the destructor of the block writes the "<...ms" line, and it
        // has to run before MainLines reads the file. Otherwise only three of the four expected
        // lines would be there.
        CLogBlock block(LogBits::AreaGeneral, LogBits::FnInternal, L"Korvex::Sync::Synchronizer::Run", L"");
        Comment(L"hello");
    }
    std::vector<std::wstring> lines = MainLines();
    // This is a pattern, not plain text, so its brackets are escaped by hand. The thread ID is
    // taken at run time because it differs on each run.
    const std::wstring identity = L"\\[OTH SYNCMAIN " + Hex4(GetCurrentThreadId()) + L"\\]";
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(L"", lines[0]);  // a call at depth 1 starts with an empty line
    EXPECT_TRUE(Matches(lines[1], kStamp + identity + L" >Synchronizer::Run")) << lines[1];
    EXPECT_TRUE(Matches(lines[2], kStamp + identity + L" \thello")) << lines[2];
    EXPECT_TRUE(Matches(lines[3], kStamp + identity + L" <\\d+ms")) << lines[3];
}

// One error is followed into both logs. The path is cut to its file name, the namespace is
// stripped and the number 42 lands after "#". The summary puts process and thread in front of the
// text, while the main log holds the same text under its own prefix.
TEST_F(LogLineFormat, SummaryLinesCarryTheProcessAndBars)
{
    g_logger.SetThreadName(L"SYNCMAIN", 1, 0, 0, L"");
    TraceVarArgs(true, true, 0, LogBits::Error, L"src\\Sync\\Synchronizer.cpp", L"Korvex::Sync::Synchronizer::Run", 42,
                 false)(L"sync failed %d", 7);
    const std::wstring text = L"### ERROR ### sync failed 7 @ Synchronizer.cpp#42[Synchronizer::Run()]";
    wchar_t pid[8];
    swprintf(pid, 8, L"%04X", static_cast<unsigned>(GetCurrentProcessId()));
    std::vector<std::wstring> summary = SummaryLines();
    // Stops the test here when nothing was written, since back() on an empty vector is undefined
    // behaviour.
    ASSERT_FALSE(summary.empty());
    EXPECT_TRUE(Matches(summary.back(), kStamp + std::wstring(L"\\|\\|\\|OTH ") + pid + L" SYNCMAIN " +
                                            Hex4(GetCurrentThreadId()) + L"\\|\\|\\| " + Escaped(text)))
        << summary.back();
    std::vector<std::wstring> main = MainTexts();
    ASSERT_FALSE(main.empty());
    EXPECT_EQ(text, main.back());  // depth 0: no indentation
}

TEST_F(LogLineFormat, HttpLinesEndTheirBracketWithAStar)
{
    // Pretty printing is switched off so that the markup stays in one piece and the bracket and
    // "<a>x</a>" can be found side by side on one line.
    Start({{L"PrettyPrint", 0}});
    TraceVarArgs(true, false, LogBits::AreaConn, LogBits::Http, nullptr, nullptr, 0, false)(L"<a>x</a>");
    Comment(L"plain");
    std::vector<std::wstring> lines = MainLines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::wstring::npos, lines[0].find(L"]*<a>x</a>")) << lines[0];
    EXPECT_NE(std::wstring::npos, lines[1].find(L"] plain")) << lines[1];
}

// A line holds at most 200 characters. CR LF counts as one break, but LF CR as two, so "a\n\rb"
// gains an empty line in the middle. With 200 characters followed by LF, the wrap has already
// closed the full line and the break then closes an empty one. A break at the very end adds no
// line.
TEST_F(LogLineFormat, LongTextAndLineBreaksWrapIntoLines)
{
    struct Case {
        const char *name;
        std::wstring text;
        std::vector<std::wstring> lines;
    };
    const Case cases[] = {
        {"200 characters", std::wstring(200, L'x'), {std::wstring(200, L'x')}},
        {"201 characters", std::wstring(201, L'x'), {std::wstring(200, L'x'), L"x"}},
        {"CR LF is one break", L"a\r\nb", {L"a", L"b"}},
        {"LF CR is two", L"a\n\rb", {L"a", L"", L"b"}},
        {"two LFs give an empty line", L"a\n\nb", {L"a", L"", L"b"}},
        {"a break at the end", L"a\n", {L"a"}},
        {"a break after 200", std::wstring(200, L'y') + L"\nz", {std::wstring(200, L'y'), L"", L"z"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The texts are compared as a whole, so each case needs a freshly started log; lines left
        // from the previous case would fail it.
        Start({});
        Comment(c.text.c_str());
        EXPECT_EQ(c.lines, MainTexts());
    }
}

TEST_F(LogLineFormat, AMessageTooLongIsCutWithTheMark)
{
    std::wstring text(70000, L'x');
    Comment(text.c_str());
    std::wstring joined;
    std::vector<std::wstring> texts = MainTexts();
    for (const std::wstring &line : texts) {
        joined += line;
    }
    // The limit of 65400 is a multiple of 200, so the cut message fills exactly 327 lines with no
    // shorter one at the end.
    EXPECT_EQ(65400u / 200u, texts.size());
    ASSERT_EQ(65400u, joined.size());
    // The mark counts towards the limit: 65385 characters of the message plus the 15 of the mark
    // make 65400. The mark therefore replaces text and does not lengthen the message.
    EXPECT_EQ(std::wstring(65385, L'x') + L"***TRUNCATED***", joined);
}

TEST_F(LogLineFormat, FilesAreUtf8WithAByteOrderMarkAndCrLf)
{
    // Covers UTF-8 sequences of two, three and four bytes. The last character is a surrogate pair
    // in the 16-bit wchar_t of Windows, and both halves have to end up in a single four-byte
    // sequence.
    Comment(L"Gr\u00FC\u00DFe \u20AC \U0001F600");
    std::string bytes = ReadFileBytes(MainLogPath());
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ("\xEF\xBB\xBF", bytes.substr(0, 3));
    // The search starts behind the mark at the front, so a second one, as from writing it again
    // with a later message, would be found.
    EXPECT_EQ(std::string::npos, bytes.find("\xEF\xBB\xBF", 3));
    for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
        // Guards the index below: a line feed at byte 0 would make at - 1 wrap round to the
        // largest size_t.
        ASSERT_GT(at, 0u);
        EXPECT_EQ('\r', bytes[at - 1]) << "at byte " << at;
    }
    // The literal is split after \x9F because a hex escape takes in as many hex digits as follow,
    // and the "e" would become part of it.
    EXPECT_NE(std::string::npos, bytes.find("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80\r\n"));
    std::vector<std::wstring> header = ReadLogLines(MainLogPath());
    ASSERT_GE(header.size(), 4u);
    EXPECT_EQ(L"|||", header[0]);
    // rfind with position 0 can match only at the start of the string, so a result of 0 means that
    // the line begins with this text.
    EXPECT_EQ(0u, header[1].rfind(L"|||Korvex Connector for Outlook ", 0)) << header[1];
    EXPECT_NE(std::wstring::npos, header[2].find(L"|||Built:          "));
    EXPECT_NE(std::wstring::npos, header[3].find(L"|||Client Path:    "));
}

TEST_F(LogLineFormat, EnabledCountsOnlyItsLowestBitAndErrorsAlwaysReachTheSummary)
{
    struct Case {
        DWORD enabled;
        bool commentsWritten;
    };
    // 2 is binary 10 and has its lowest bit clear, so it counts as off; 3 is binary 11 and counts
    // as on.
    const Case cases[] = {{0, false}, {1, true}, {2, false}, {3, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "Enabled " << c.enabled);
        Start({{L"Enabled", c.enabled}});
        // The result is exactly 0 or 1, not the stored setting: with 3 configured it is 1.
        EXPECT_EQ(c.commentsWritten ? 1 : 0, g_logger.IsLoggingEnabledW());
        Comment(L"a comment");
        TraceVarArgs(true, true, 0, LogBits::Error, L"x.cpp", L"F", 1, false)(L"an error");
        std::vector<std::wstring> main = MainTexts();
        // Stays empty for 0 and 2: with logging off even the error is kept out of the main log,
        // and the summary is the only place that shows it.
        std::vector<std::wstring> expected;
        if (c.commentsWritten) {
            expected = {L"a comment", L"### ERROR ### an error @ x.cpp#1[F()]"};
        }
        EXPECT_EQ(expected, main);
        std::vector<std::wstring> summary = SummaryLines();
        ASSERT_FALSE(summary.empty());
        EXPECT_EQ(L"### ERROR ### an error @ x.cpp#1[F()]", AfterSummaryPrefix(summary.back()));
    }
}

// Area and level are checked separately and both have to pass. Zero passes, and of several bits
// one enabled bit is enough: AreaSAX alone is dropped, but together with AreaSync the comment is
// written.
TEST_F(LogLineFormat, TheFilterPassesEnabledBitsAndZero)
{
    struct Case {
        const char *name;
        DWORD area;
        DWORD level;
        bool written;
    };
    // The catalogue's defaults: AreaSAX and DetailCmntRows are off.
    const Case cases[] = {
        {"general comment", LogBits::AreaGeneral, LogBits::General, true},
        {"area 0", 0, LogBits::General, true},
        {"level 0", LogBits::AreaGeneral, 0, true},
        {"area off", LogBits::AreaSAX, LogBits::General, false},
        {"level off", LogBits::AreaGeneral, LogBits::Rows, false},
        {"one of two areas on", LogBits::AreaSAX | LogBits::AreaSync, LogBits::General, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Start({});
        Comment(L"text", c.area, c.level);
        EXPECT_EQ(c.written ? 1u : 0u, MainTexts().size());
    }
}

TEST_F(LogLineFormat, SuppressionDepthLimitAndUnregisteredThreadsSilenceComments)
{
    // With a limit of 1 the outer block is still written, while the inner one at depth 2
    // disappears together with the comment inside it.
    Start({{L"MaxCallDepth", 1}});
    g_logger.DisableLoggingForThisThread();
    Comment(L"suppressed");
    g_logger.EnableLoggingForThisThread();
    {
        // Destructors run in reverse order, so the inner block leaves silently first and the outer
        // one then writes its "<" line. That makes three texts in all, counting the final comment.
        CLogBlock outer(LogBits::AreaGeneral, LogBits::FnInternal, L"Outer", L"");
        CLogBlock inner(LogBits::AreaGeneral, LogBits::FnInternal, L"Inner", L"");
        Comment(L"too deep");
    }
    // This thread does not call AddThread, so its comment is dropped. The join makes sure the
    // attempt is over before the file is read.
    std::thread([] { Comment(L"never registered"); }).join();
    Comment(L"written");
    std::vector<std::wstring> texts = MainTexts();
    ASSERT_EQ(3u, texts.size());
    EXPECT_EQ(L">Outer", texts[0]);
    EXPECT_EQ(L"<", texts[1].substr(0, 1));
    EXPECT_EQ(L"written", texts[2]);
}

// Unlike a comment, an error gets through without AddThread. The thread has set no name either,
// yet its line carries a numbered one.
TEST_F(LogLineFormat, ErrorsOfAnUnregisteredThreadAreKept)
{
    std::thread([] { TraceVarArgs(true, true, 0, LogBits::Error, L"x.cpp", L"F", 3, false)(L"from a new thread"); })
        .join();
    std::vector<std::wstring> summary = SummaryLines();
    ASSERT_FALSE(summary.empty());
    EXPECT_NE(std::wstring::npos, summary.back().find(L"THR00002"));
    EXPECT_NE(std::wstring::npos, summary.back().find(L"from a new thread"));
}

TEST_F(LogLineFormat, AChangeOfThreadIsMarkedWithAnEmptyLine)
{
    Comment(L"first");
    std::thread([] {
        // Without this registration the comment on the next line would be dropped and there would
        // be no change of thread to mark.
        g_logger.AddThread();
        Comment(L"second");
        TraceVarArgs(true, true, 0, LogBits::Warning, L"x.cpp", L"F", 1, false)(L"warned");
    }).join();
    // Comes from another thread than the line before it, yet gets no empty line in the main log.
    // The comment "third" does get one, because the last recorded writer is still the thread of
    // "second".
    TraceVarArgs(true, true, 0, LogBits::Warning, L"x.cpp", L"F", 2, false)(L"warned again");
    Comment(L"third");
    std::vector<std::wstring> lines = MainLines();
    ASSERT_EQ(7u, lines.size());
    EXPECT_NE(std::wstring::npos, lines[0].find(L"] first"));
    EXPECT_EQ(L"", lines[1]);
    EXPECT_NE(std::wstring::npos, lines[2].find(L"] second"));
    // Summary lines change nothing in the main log's record of its last writer.
    EXPECT_NE(std::wstring::npos, lines[3].find(L"warned @"));
    EXPECT_NE(std::wstring::npos, lines[4].find(L"warned again"));
    EXPECT_EQ(L"", lines[5]);
    EXPECT_NE(std::wstring::npos, lines[6].find(L"] third"));
    std::vector<std::wstring> summary = SummaryLines();
    ASSERT_EQ(3u, summary.size());
    EXPECT_NE(std::wstring::npos, summary[0].find(L"warned @"));
    // The summary keeps its own record of the last writer and marks the change with bars where the
    // main log has an empty line.
    EXPECT_EQ(L"|||", summary[1]);
    EXPECT_NE(std::wstring::npos, summary[2].find(L"warned again"));
}

TEST_F(LogLineFormat, APauseOfTheThreadIsMarkedWithItsLength)
{
    struct Case {
        DWORD idleMs;
        size_t emptyLines;
        const wchar_t *marker;
    };
    // The cases sit on the thresholds: 999 ms leaves no trace, 1000 ms gives a marker and one
    // empty line. A fraction is shown only when there is one, and from a minute on the seconds are
    // written even when zero.
    const Case cases[] = {
        {999, 0, nullptr},       {1000, 1, L"[+1s]"},   {9999, 1, L"[+9.999s]"}, {10000, 2, L"[+10s]"},
        {20000, 3, L"[+20s]"},   {60000, 4, L"[+1m 0s]"}, {120000, 5, L"[+2m 0s]"}, {240000, 6, L"[+4m 0s]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.idleMs << " ms");
        Start({});
        // With the clock frozen only AdvanceClock moves it, so the pause is exact; real time
        // passing could push 999 ms over the threshold.
        LoggerTestSeam::FreezeClock(true);
        Comment(L"before");
        LoggerTestSeam::AdvanceClock(c.idleMs);
        Comment(L"after");
        LoggerTestSeam::FreezeClock(false);
        std::vector<std::wstring> lines = MainLines();
        // The two comments, the marker if there is one, and the empty lines. For 10000 ms that is
        // 2 + 2 + 1 = 5: "before", "[+10s]", two empty lines, "after".
        ASSERT_EQ(2u + c.emptyLines + (c.marker ? 1u : 0u), lines.size());
        if (c.marker) {
            EXPECT_EQ(c.marker, AfterPrefix(lines[1]));
        }
        for (size_t i = 0; i < c.emptyLines; ++i) {
            EXPECT_EQ(L"", lines[2 + i]);
        }
        EXPECT_EQ(L"after", AfterPrefix(lines.back()));
    }
}

TEST_F(LogLineFormat, NamespacesOfTheSystemAreStrippedFromFunctionNames)
{
    struct Case {
        const wchar_t *name;
        const wchar_t *stripped;
    };
    // Connection and ConnectionMgr lose their class name along with the namespace, while
    // UserSession from the same namespace keeps it. Korvex::Util is not stripped, so such names
    // stay complete.
    const Case cases[] = {
        {L"Korvex::Store::Wrappers::IMAPITableWrapperImpl::QueryRows", L"IMAPITableWrapperImpl::QueryRows"},
        {L"Korvex::Store::StoreContext::Init", L"StoreContext::Init"},
        {L"Korvex::Mail::Appointment::Load", L"Appointment::Load"},
        {L"korvex::mapi::Folder::Open", L"Folder::Open"},
        {L"Korvex::Rpc::Connection::Send", L"Send"},
        {L"Korvex::Rpc::ConnectionMgr::DisconnectAll", L"DisconnectAll"},
        {L"Korvex::Rpc::UserSession::AuthToken", L"UserSession::AuthToken"},
        {L"Korvex::Sync::SaxHandlers::ItemHandler::Start", L"ItemHandler::Start"},
        {L"Korvex::Sync::Synchronizer::Run", L"Synchronizer::Run"},
        {L"Korvex::Util::RegUtil::QueryValue", L"Korvex::Util::RegUtil::QueryValue"},
        {L"Run", L"Run"},
    };
    for (const Case &c : cases) {
        // StripNamespace changes the pointer it is given, so it gets a copy; the one in the table
        // is const.
        const wchar_t *name = c.name;
        KVXLogging::StripNamespace(name);
        EXPECT_STREQ(c.stripped, name);
    }
    const wchar_t *none = nullptr;
    KVXLogging::StripNamespace(none);
    EXPECT_EQ(nullptr, none);
}

TEST_F(LogLineFormat, RawUtf8BuffersAreConvertedOrReported)
{
    const std::string body = "<m>\xC3\xA4</m>";
    TraceBuf(LogBits::AreaConn, LogBits::General)(body.data(), body.size());
    // \xC3 opens a two-byte sequence, but "(" cannot continue one. The conversion fails and the
    // log gets the error text in place of the buffer.
    const std::string broken = "a\xC3(";
    TraceBuf(LogBits::AreaConn, LogBits::General)(broken.data(), broken.size());
    // A null buffer writes nothing even with a length of 4, which is why only two texts are
    // expected below.
    TraceBuf(LogBits::AreaConn, LogBits::General)(nullptr, 4);
    std::vector<std::wstring> texts = MainTexts();
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ(L"<m>\u00E4</m>", texts[0]);
    EXPECT_EQ(L"Failed to append to log buffer. ERROR_NO_UNICODE_TRANSLATION", texts[1]);
}

TEST_F(LogLineFormat, CopiesGoToTheDebuggerOnlyWhenAsked)
{
    // Nothing to read back here without a debugger; the switch must not disturb the file.
    Start({{L"LogToDbgWin", 1}});
    Comment(L"both");
    EXPECT_EQ(std::vector<std::wstring>{L"both"}, MainTexts());
    // Shows that the setting was taken over; without this the check of the file would also pass
    // with the switch off.
    EXPECT_EQ(1, g_logger.LogToDbgWin());
}

}  // namespace
