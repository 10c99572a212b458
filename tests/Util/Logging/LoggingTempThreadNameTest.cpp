// A temporary thread name for a scope, and the name given back after it.
#include <gtest/gtest.h>

#include <thread>

#include "Logging/CLoggingTempThreadName.h"
#include "LoggingFixture.h"

namespace Korvex::Test {
namespace {

class LoggingTempThreadName : public LoggingTest {};

TEST_F(LoggingTempThreadName, TheThreadIsRenamedForTheScopeAndGetsItsNameBack)
{
    g_logger.SetThreadName(L"SPLRTHRD", 1, 0, 0, L"");
    {
        CLoggingTempThreadName temporary(1, L"MSPLOGON", 0);
        EXPECT_EQ(1, g_logger.IsThreadName(L"MSPLOGON"));
        Comment(L"said while logging on");
        {
            CLoggingTempThreadName inner(1, L"ABPRPREC", 0);
            EXPECT_EQ(1, g_logger.IsThreadName(L"ABPRPREC"));
        }
        EXPECT_EQ(1, g_logger.IsThreadName(L"MSPLOGON"));
    }
    EXPECT_EQ(1, g_logger.IsThreadName(L"SPLRTHRD"));
    bool found = false;
    for (const std::wstring &line : MainLines()) {
        if (line.find(L"said while logging on") != std::wstring::npos) {
            found = line.find(L"MSPLOGON") != std::wstring::npos;
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(LoggingTempThreadName, AnInactiveGuardChangesNothing)
{
    g_logger.SetThreadName(L"SYNCMAIN", 1, 0, 0, L"");
    {
        CLoggingTempThreadName temporary(0, L"MSPLOGON", 0);
        EXPECT_EQ(1, g_logger.IsThreadName(L"SYNCMAIN"));
    }
    EXPECT_EQ(1, g_logger.IsThreadName(L"SYNCMAIN"));
}

TEST_F(LoggingTempThreadName, AThreadWithoutARecordGetsItsDefaultNameBack)
{
    std::thread([] {
        {
            CLoggingTempThreadName temporary(1, L"BSCFGSYN", 0);
            EXPECT_EQ(1, g_logger.IsThreadName(L"BSCFGSYN"));
        }
        EXPECT_EQ(0, g_logger.IsThreadName(L"BSCFGSYN"));
        Comment(L"back under the default name");
    }).join();
    bool found = false;
    for (const std::wstring &line : MainLines()) {
        if (line.find(L"back under the default name") != std::wstring::npos) {
            found = line.find(L" THR") != std::wstring::npos;
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace Korvex::Test
