// Times for tests: a SYSTEMTIME from its fields, and the FILETIME of one (a time that does not
// convert fails the test and gives 0).
//   FILETIME noon = FileTimeOf(Time(2024, 7, 15, 12));
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

namespace Korvex::Test {

inline SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0,
                       WORD ms = 0)
{
    SYSTEMTIME time{};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    time.wMilliseconds = ms;
    return time;
}

inline FILETIME FileTimeOf(const SYSTEMTIME &time)
{
    FILETIME fileTime{};
    EXPECT_TRUE(SystemTimeToFileTime(&time, &fileTime));
    return fileTime;
}

}  // namespace Korvex::Test
