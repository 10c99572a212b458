// The log statement front end: what a statement hands to the sink.
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "Logging/TraceVarArgs.h"

namespace {

using Korvex::Test::LogCapture;
using Korvex::Util::LogLine;
using Korvex::Util::LogSink;

struct ShapeCase {
    const char *name;
    bool toMain;
    bool toSummary;
    DWORD area;
    DWORD level;
    const wchar_t *source;
    const wchar_t *function;
    int line;
};

const ShapeCase kShapes[] = {
    {"error", true, true, 0, 0x8000, L"src\\Util\\X.cpp", L"X::Run", 12},
    {"warning", true, true, 0, 0x4000, L"src\\Util\\X.cpp", L"X::Run", 13},
    {"comment", true, false, 0x100, 0x2000, nullptr, nullptr, 0},
    {"summary", false, true, 0x100, 0x2000, nullptr, nullptr, 0},
};

TEST(TraceVarArgs, StatementsReachTheSinkWithTheirShape)
{
    for (const ShapeCase &shape : kShapes) {
        SCOPED_TRACE(shape.name);
        LogCapture capture;
        TraceVarArgs(shape.toMain, shape.toSummary, shape.area, shape.level, shape.source, shape.function, shape.line,
                     false)(L"%s/%hs/%d/%X", L"wide", "narrow", -7, 0xABu);
        std::vector<LogLine> lines = capture.Lines();
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(shape.toMain, lines[0].toMain);
        EXPECT_EQ(shape.toSummary, lines[0].toSummary);
        EXPECT_EQ(shape.area, lines[0].area);
        EXPECT_EQ(shape.level, lines[0].level);
        EXPECT_EQ(shape.source ? shape.source : L"", lines[0].sourceFile);
        EXPECT_EQ(shape.function ? shape.function : L"", lines[0].function);
        EXPECT_EQ(shape.line, lines[0].line);
        EXPECT_EQ(L"wide/narrow/-7/AB", lines[0].text);
    }
}

TEST(TraceVarArgs, AMessageTooLongIsCutWithTheMark)
{
    LogCapture capture;
    std::wstring longText(70000, L'x');
    TraceVarArgs(true, false, 0x100, 0x2000, nullptr, nullptr, 0, false)(L"%s", longText.c_str());
    std::vector<LogLine> lines = capture.Lines();
    ASSERT_EQ(1u, lines.size());
    ASSERT_EQ(65400u, lines[0].text.size());
    EXPECT_EQ(L"***TRUNCATED***", lines[0].text.substr(65385));
    EXPECT_EQ(std::wstring(65385, L'x'), lines[0].text.substr(0, 65385));
}

}  // namespace
