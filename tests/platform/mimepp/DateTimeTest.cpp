// Dates: current and obsolete forms, zones, writing, and Received stamps.
#include <gtest/gtest.h>

#include "MimeTestSupport.h"

namespace {

using MimeTest::S;
using MimeTest::Std;

struct DateCase {
    const char *label;
    std::string text;
    bool valid;
    int year, month, day, hour, minute, second, zone;
    long long unix;
};

class DateParse : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateParse, Values)
{
    const DateCase &c = GetParam();
    mimepp::DateTime d;
    d.setString(S(c.text));
    d.parse();
    ASSERT_EQ(c.valid, d.isValid());
    if (!c.valid) {
        EXPECT_EQ(0, d.asUnixTime());
        return;
    }
    EXPECT_EQ(c.year, d.year());
    EXPECT_EQ(c.month, d.month());
    EXPECT_EQ(c.day, d.day());
    EXPECT_EQ(c.hour, d.hour());
    EXPECT_EQ(c.minute, d.minute());
    EXPECT_EQ(c.second, d.second());
    EXPECT_EQ(c.zone, d.zone());
    EXPECT_EQ(c.unix, d.asUnixTime());
}

const DateCase kDateCases[] = {
    {"Current", "Fri, 21 Nov 1997 09:55:06 -0600", true, 1997, 11, 21, 9, 55, 6, -360, 880127706},
    {"NoDayName", "21 Nov 1997 09:55:06 +0000", true, 1997, 11, 21, 9, 55, 6, 0, 880106106},
    {"TwoDigitYear", "Fri, 21 Nov 97 09:55:06 GMT", true, 1997, 11, 21, 9, 55, 6, 0, 880106106},
    {"TwoDigitYearBefore1950", "Thu, 13 Feb 69 23:32:54 -0330", true, 1969, 2, 13, 23, 32, 54, -210, -27723426},
    {"TwoDigitYearAfter2000", "Mon, 1 Jan 01 00:00 EST", true, 2001, 1, 1, 0, 0, 0, -300, 978325200},
    {"ThreeDigitYear", "1 Jan 101 00:00:00 +0000", true, 2001, 1, 1, 0, 0, 0, 0, 978307200},
    {"ObsoleteWhiteSpaceAndComments",
     "Thu,\r\n     13\r\n       Feb\r\n         1969\r\n     23:32\r\n              -0330 (Newfoundland Time)",
     true, 1969, 2, 13, 23, 32, 0, -210, -27723480},
    {"CommentAfterZone", "Tue, 1 Jul 2003 10:52:37 +0200 (CEST)", true, 2003, 7, 1, 10, 52, 37, 120, 1057049557},
    {"ZoneNamePdt", "1 Jan 2001 12:00:00 PDT", true, 2001, 1, 1, 12, 0, 0, -420, 978375600},
    {"MilitaryZoneIsUtc", "1 Jan 2001 00:00:00 A", true, 2001, 1, 1, 0, 0, 0, 0, 978307200},
    {"MissingZoneIsUtc", "1 Jan 2001 00:00:00", true, 2001, 1, 1, 0, 0, 0, 0, 978307200},
    {"FullNames", "Monday, 1 January 2001 00:00:00 +0000", true, 2001, 1, 1, 0, 0, 0, 0, 978307200},
    {"Dashes", "21-Nov-1997 09:55:06 +0000", true, 1997, 11, 21, 9, 55, 6, 0, 880106106},
    {"LowerCase", "fri, 21 nov 1997 09:55:06 -0600", true, 1997, 11, 21, 9, 55, 6, -360, 880127706},
    {"LeapDay", "Sat, 29 Feb 2020 12:00:00 +0000", true, 2020, 2, 29, 12, 0, 0, 0, 1582977600},
    {"BeforeEpoch", "15 Jun 1960 08:30:00 +0000", true, 1960, 6, 15, 8, 30, 0, 0, -301246200},
    {"NotALeapYear", "29 Feb 2021 12:00:00 +0000", false, 0, 0, 0, 0, 0, 0, 0, 0},
    {"DayOutOfRange", "32 Jan 2001 00:00:00 +0000", false, 0, 0, 0, 0, 0, 0, 0, 0},
    {"HourOutOfRange", "1 Jan 2001 24:00:00 +0000", false, 0, 0, 0, 0, 0, 0, 0, 0},
    {"BadZone", "1 Jan 2001 00:00:00 +01", false, 0, 0, 0, 0, 0, 0, 0, 0},
    {"NoMonth", "1 Foo 2001 00:00:00 +0000", false, 0, 0, 0, 0, 0, 0, 0, 0},
    {"NoTime", "1 Jan 2001", false, 0, 0, 0, 0, 0, 0, 0, 0},
    {"Garbage", "yesterday at noon", false, 0, 0, 0, 0, 0, 0, 0, 0},
    {"Empty", "", false, 0, 0, 0, 0, 0, 0, 0, 0},
};

std::string DateName(const ::testing::TestParamInfo<DateCase> &info)
{
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Cases, DateParse, ::testing::ValuesIn(kDateCases), DateName);

TEST(DateTime, WritesTheCurrentForm)
{
    struct {
        long long unix;
        int zone;
        const char *text;
    } cases[] = {
        {880127706, -360, "Fri, 21 Nov 1997 09:55:06 -0600"},
        {1057049557, 120, "Tue, 1 Jul 2003 10:52:37 +0200"},
        {0, 0, "Thu, 1 Jan 1970 00:00:00 +0000"},
        {-301246200, 0, "Wed, 15 Jun 1960 08:30:00 +0000"},
        {1582977600, 330, "Sat, 29 Feb 2020 17:30:00 +0530"},
    };
    for (const auto &c : cases) {
        mimepp::DateTime d;
        d.setUnixTime(c.unix, c.zone);
        d.assemble();
        EXPECT_EQ(c.text, Std(d.getString()));
        mimepp::DateTime back;
        back.setString(d.getString());
        back.parse();
        EXPECT_EQ(c.unix, back.asUnixTime()) << c.text;
    }
}

TEST(DateTime, SetValuesChecksRanges)
{
    mimepp::DateTime d;
    d.setValues(2024, 2, 30, 0, 0, 0, 0);
    EXPECT_FALSE(d.isValid());
    d.setValues(2024, 2, 29, 23, 59, 59, -120);
    EXPECT_TRUE(d.isValid());
    EXPECT_EQ(4, d.dayOfTheWeek());  // a Thursday
    d.assemble();
    EXPECT_EQ("Thu, 29 Feb 2024 23:59:59 -0200", Std(d.getString()));
}

TEST(Stamp, DateOfAReceivedField)
{
    mimepp::Stamp s;
    s.setString("from mail.example.com (mail [192.0.2.1])\r\n by mx.example.org with ESMTP id 123;\r\n"
                " Tue, 1 Jul 2003 10:52:37 +0200");
    s.parse();
    EXPECT_TRUE(s.date().isValid());
    EXPECT_EQ(1057049557, s.date().asUnixTime());

    mimepp::Stamp none;
    none.setString("from a by b");
    none.parse();
    EXPECT_FALSE(none.date().isValid());
}

TEST(Stamp, ChangedDateReplacesTheTextAfterTheSemicolon)
{
    auto m = MimeTest::Parse("Received: from a by b; Tue, 1 Jul 2003 10:52:37 +0200\r\n\r\n");
    m->headers().received().date().setUnixTime(0, 0);
    m->assemble();
    EXPECT_EQ("Received: from a by b; Thu, 1 Jan 1970 00:00:00 +0000\r\n\r\n", Std(m->getString()));
}

}  // namespace
