// Time zones of calendar items: their rules, the Windows and Outlook records made from them, the
// zone definition blob both ways (with blobs cut and damaged anywhere), and the date of the change
// to daylight time.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapicode.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Convert/ZoneFileTime.h"
#include "GuardedBytes.h"
#include "LogCapture.h"
#include "Mapi/TimeZone.h"
#include "Base/StringUtil.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace {

using Mail::TimeZone;
using Util::LogBits::Error;
using Util::LogBits::General;

// Standard time from the first Sunday of November 2:00, daylight time from the second Sunday of
// March 2:00.
void MakePacific(TimeZone &zone)
{
    // Offsets are minutes of local time minus UTC, so -480 is eight hours behind. The arguments of
    // a start rule are week, day of week (0 is Sunday), month, hour, minute, second and day of
    // month.
    zone.SetId(L"Pacific Standard Time");
    zone.SetStandardOffset(-480);
    zone.SetDaylightOffset(-420);
    zone.SetStandardStart(1, 0, 11, 2, 0, 0, 0);
    zone.SetDaylightStart(2, 0, 3, 2, 0, 0, 0);
}

// MakeOLTimeZoneProp hands over an array that the caller frees with delete[]. On failure it leaves
// null and 0, which gives an empty vector here besides the recorded failure.
std::vector<BYTE> Blob(const TimeZone &zone)
{
    BYTE *bytes = nullptr;
    ULONG size = 0;
    EXPECT_TRUE(zone.MakeOLTimeZoneProp(&bytes, &size));
    std::vector<BYTE> blob(bytes, bytes + size);
    delete[] bytes;
    return blob;
}

struct Parsed {
    HRESULT hr = E_FAIL;
    TimeZone::OlkTimeZone record{};
    std::wstring keyName;
    // Kept apart from keyName because an empty name and no name at all would both leave keyName
    // empty.
    bool hasKeyName = false;
};

Parsed Parse(const std::vector<BYTE> &blob)
{
    GuardedBytes guarded(blob);
    Parsed parsed;
    // Starts as an invalid non-null pointer, so the parser has to set it itself on every path. If
    // it returned early without writing null, hasKeyName would be true and the copy below would
    // read from address 1.
    wchar_t *keyName = reinterpret_cast<wchar_t *>(1);
    parsed.hr = TimeZone::ParseOLTimeZoneProp(guarded.Data(), guarded.Size(), parsed.record, &keyName);
    parsed.hasKeyName = keyName != nullptr;
    if (keyName) {
        parsed.keyName = keyName;
        Util::SafeDelete(keyName);
    }
    return parsed;
}

// Compares the records bit for bit, year fields included, so both sides have to start zeroed, as
// the callers' records do.
bool Same(const TimeZone::OlkTimeZone &a, const TimeZone::OlkTimeZone &b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// A rule block of a blob for the year, its lBias the year (so that it can be recognised).
std::vector<BYTE> Rule(WORD year)
{
    // For 2007 (0x07D7) the bytes D7 07 go to offset 6, the rule's year, and to offset 22, the low
    // half of lBias. Bytes 2 to 5 stay 0, where a written blob has 3E 00 02 00, and the parser is
    // expected to accept the rule all the same.
    std::vector<BYTE> rule(TimeZone::cbRule, 0);
    rule[0] = 0x02;
    rule[1] = 0x01;
    rule[6] = static_cast<BYTE>(year);
    rule[7] = static_cast<BYTE>(year >> 8);
    rule[22] = static_cast<BYTE>(year);
    rule[23] = static_cast<BYTE>(year >> 8);
    return rule;
}

// The header of a blob with the key name, followed by the rules.
std::vector<BYTE> BlobWithRules(const std::wstring &name, const std::vector<std::vector<BYTE>> &rules)
{
    // The header size leaves out its own first four bytes: two for the flags, two for the
    // character count, two per character and two for the rule count make 2 * chars + 6. For "Name"
    // that is 14, and the rules begin at byte 18.
    const WORD chars = static_cast<WORD>(name.size());
    std::vector<BYTE> blob = {0x02, 0x01, static_cast<BYTE>(2 * chars + 6), static_cast<BYTE>((2 * chars + 6) >> 8),
                              0x02, 0x00, static_cast<BYTE>(chars),         static_cast<BYTE>(chars >> 8)};
    for (wchar_t c : name) {
        blob.push_back(static_cast<BYTE>(c));
        blob.push_back(static_cast<BYTE>(c >> 8));
    }
    // Only the low byte of the rule count is written, so the helper suits lists of up to 255
    // rules.
    blob.push_back(static_cast<BYTE>(rules.size()));
    blob.push_back(0);
    for (const std::vector<BYTE> &rule : rules) {
        blob.insert(blob.end(), rule.begin(), rule.end());
    }
    return blob;
}

struct WeekCase {
    int week;
    int dayOfMonth;
    WORD stored;
};

TEST(TimeZone, RulesStoreTheirWeekAndGiveTheDayInMonthForm)
{
    // The day of month counts only when the week is 0: days 1 to 7 give week 1, 8 gives 2, 15
    // gives 3, and 29 and 31 give 5. In the last case week 5 wins although day 20 would give 3. A
    // week of -1 is stored as 5, the last one.
    const WeekCase cases[] = {{0, 1, 1}, {0, 7, 1}, {0, 8, 2}, {0, 15, 3}, {0, 29, 5}, {0, 31, 5},
                              {-1, 0, 5}, {2, 0, 2}, {5, 20, 5}};
    for (const WeekCase &c : cases) {
        TimeZone zone;
        zone.SetStandardStart(c.week, 0, 10, 3, 0, 0, c.dayOfMonth);
        zone.SetDaylightStart(c.week, 6, 3, 2, 30, 15, c.dayOfMonth);
        SYSTEMTIME standard{};
        SYSTEMTIME daylight{};
        zone.GetStandardStart(standard);
        zone.GetDaylightStart(daylight);
        EXPECT_EQ(c.stored, standard.wDay) << c.week << " " << c.dayOfMonth;
        EXPECT_EQ(c.stored, daylight.wDay) << c.week << " " << c.dayOfMonth;
        // Year 0 is what marks a SYSTEMTIME as a day-in-month rule, where wDay holds the week and
        // not a date.
        EXPECT_EQ(0, daylight.wYear);
        EXPECT_EQ(3, daylight.wMonth);
        EXPECT_EQ(6, daylight.wDayOfWeek);
        EXPECT_EQ(2, daylight.wHour);
        EXPECT_EQ(30, daylight.wMinute);
        EXPECT_EQ(15, daylight.wSecond);
        EXPECT_EQ(0, daylight.wMilliseconds);
    }
}

TEST(TimeZone, RecordsCarryTheNegatedOffsetsAndTheRules)
{
    TimeZone zone;
    zone.SetStandardOffset(-300);
    zone.SetDaylightOffset(-240);
    // The 45 seconds are there to show that they are dropped from the records, although
    // GetDaylightStart in the test above gives its seconds back.
    zone.SetStandardStart(1, 0, 11, 2, 0, 45, 0);
    zone.SetDaylightStart(2, 0, 3, 2, 0, 45, 0);
    EXPECT_TRUE(zone.HasTransition());

    TIME_ZONE_INFORMATION info{};
    // A marker that PopulateTimeZoneInfo has to clear, since the zone has no id.
    info.StandardName[0] = L'x';
    EXPECT_TRUE(zone.PopulateTimeZoneInfo(info));
    // Windows counts the bias as UTC minus local time, hence the changed sign. The daylight bias
    // is relative to it: 240 - 300 = -60.
    EXPECT_EQ(300, info.Bias);
    EXPECT_EQ(0, info.StandardBias);
    EXPECT_EQ(-60, info.DaylightBias);
    EXPECT_EQ(L'\0', info.StandardName[0]);
    EXPECT_EQ(11, info.StandardDate.wMonth);
    EXPECT_EQ(1, info.StandardDate.wDay);
    EXPECT_EQ(0, info.StandardDate.wSecond);  // seconds are not carried
    EXPECT_EQ(3, info.DaylightDate.wMonth);
    EXPECT_EQ(2, info.DaylightDate.wDay);

    TimeZone::OlkTimeZone olk{};
    TimeZone::_TZI tzi{};
    zone.PopulateTimeZoneInfo(olk);
    zone.PopulateTimeZoneInfo(tzi);
    EXPECT_EQ(300, olk.lBias);
    EXPECT_EQ(-60, olk.lDaylightBias);
    EXPECT_EQ(0, olk.wStandardYear);
    EXPECT_EQ(0, std::memcmp(&olk.stStandardDate, &info.StandardDate, sizeof(SYSTEMTIME)));
    EXPECT_EQ(0, std::memcmp(&tzi.DaylightDate, &info.DaylightDate, sizeof(SYSTEMTIME)));
    EXPECT_EQ(300, tzi.Bias);
    EXPECT_EQ(-60, tzi.DaylightBias);
}

TEST(TimeZone, AZoneWithBothOffsetsZeroIsUtcWithoutTransitions)
{
    TimeZone zone(L"UTC");
    // The rules are set but the offsets stay at 0, and then even the transition dates must be left
    // out. The whole record is compared with a zeroed one for that reason.
    zone.SetStandardStart(5, 0, 10, 3, 0, 0, 0);
    zone.SetDaylightStart(5, 0, 3, 2, 0, 0, 0);
    TIME_ZONE_INFORMATION info{};
    zone.PopulateTimeZoneInfo(info);
    const TIME_ZONE_INFORMATION zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &info, sizeof(info)));
}

TEST(TimeZone, InitializeReadsEachRecordAndCopiesAnotherZone)
{
    TimeZone pacific;
    MakePacific(pacific);
    TimeZone::OlkTimeZone olk{};
    pacific.PopulateTimeZoneInfo(olk);
    // These two values must not survive the way through the zone. They are set back to 0 below
    // because the record made from the zone holds 0 in both places.
    olk.lStandardBias = 99;  // never read
    olk.wStandardYear = 2020;

    TimeZone fromOlk;
    fromOlk.Initialize(olk, L"from record");
    EXPECT_STREQ(L"from record", fromOlk.GetId());
    EXPECT_EQ(-480, fromOlk.GetStandardOffset());
    EXPECT_EQ(-420, fromOlk.GetDaylightOffset());
    TimeZone::OlkTimeZone again{};
    fromOlk.PopulateTimeZoneInfo(again);
    olk.lStandardBias = 0;
    olk.wStandardYear = 0;
    EXPECT_TRUE(Same(olk, again));

    TIME_ZONE_INFORMATION tokyo{};
    tokyo.Bias = -540;
    // The record has a daylight bias but no daylight date. The date decides: the daylight offset
    // becomes 0 and not 540 + 60 = 600.
    tokyo.DaylightBias = -60;
    wcscpy(tokyo.StandardName, L"Tokyo Standard Time");
    TimeZone fromInfo(L"old id");
    // An earlier rule on the target, which Initialize must erase and not merely leave unused.
    fromInfo.SetDaylightStart(2, 0, 3, 2, 0, 0, 0);
    fromInfo.Initialize(tokyo);
    EXPECT_STREQ(L"Tokyo Standard Time", fromInfo.GetId());
    EXPECT_EQ(540, fromInfo.GetStandardOffset());
    EXPECT_EQ(0, fromInfo.GetDaylightOffset());  // no daylight date: no daylight time
    EXPECT_FALSE(fromInfo.HasTransition());
    SYSTEMTIME daylight{};
    fromInfo.GetDaylightStart(daylight);
    EXPECT_EQ(0, daylight.wMonth);
    EXPECT_EQ(0, daylight.wDay);

    TimeZone copy(L"to be replaced");
    copy.Initialize(pacific);
    // The source is changed after the copy, so a copy that shared the id or the offsets with it
    // would show the new values.
    pacific.SetId(L"changed");
    pacific.SetStandardOffset(0);
    EXPECT_STREQ(L"Pacific Standard Time", copy.GetId());
    EXPECT_EQ(-480, copy.GetStandardOffset());
    TimeZone::OlkTimeZone copied{};
    copy.PopulateTimeZoneInfo(copied);
    EXPECT_TRUE(Same(olk, copied));

    TimeZone none(L"x");
    TimeZone idless;
    none.Initialize(idless);
    // Copying a zone without an id also takes over the missing id; the old "x" must not remain.
    EXPECT_EQ(nullptr, none.GetId());
}

TEST(TimeZoneBlob, PacificStandardTimeIsWrittenByteForByte)
{
    TimeZone zone;
    MakePacific(zone);
    const std::vector<BYTE> blob = Blob(zone);
    // The 118 bytes are 8 of header start, 42 for the 21 characters of the name, 2 for the rule
    // count and 66 for one rule.
    ASSERT_EQ(118u, blob.size());
    // 0x15 is the 21 characters, and 0x30 is 48 = 2 * 21 + 6, the header size without its first
    // four bytes.
    const std::vector<BYTE> head = {0x02, 0x01, 0x30, 0x00, 0x02, 0x00, 0x15, 0x00};
    EXPECT_EQ(head, std::vector<BYTE>(blob.begin(), blob.begin() + 8));
    EXPECT_EQ(L'P', blob[8]);
    EXPECT_EQ(L'e', blob[48]);
    EXPECT_EQ((std::vector<BYTE>{0x01, 0x00}), std::vector<BYTE>(blob.begin() + 50, blob.begin() + 52));
    // 0x3E is 62, the rule's 66 bytes without its first four, and 0x0641 is the year 1601.
    const std::vector<BYTE> rule = {0x02, 0x01, 0x3E, 0x00, 0x02, 0x00, 0x41, 0x06};
    EXPECT_EQ(rule, std::vector<BYTE>(blob.begin() + 52, blob.begin() + 60));
    EXPECT_EQ(std::vector<BYTE>(14, 0), std::vector<BYTE>(blob.begin() + 60, blob.begin() + 74));
    // The three biases follow each other as little-endian longs: 480, 0 and -60 (0xFFFFFFC4).
    EXPECT_EQ((std::vector<BYTE>{0xE0, 0x01, 0x00, 0x00}), std::vector<BYTE>(blob.begin() + 74, blob.begin() + 78));
    EXPECT_EQ((std::vector<BYTE>{0, 0, 0, 0}), std::vector<BYTE>(blob.begin() + 78, blob.begin() + 82));
    EXPECT_EQ((std::vector<BYTE>{0xC4, 0xFF, 0xFF, 0xFF}), std::vector<BYTE>(blob.begin() + 82, blob.begin() + 86));
    // The standard date starts at byte 86 with its year, so the month is at 88, the week at 92 and
    // the hour at 94. The daylight date starts 16 bytes later, at 102.
    EXPECT_EQ(0x0B, blob[88]);
    EXPECT_EQ(0x01, blob[92]);  // first week
    EXPECT_EQ(0x02, blob[94]);  // 2:00
    EXPECT_EQ(0x03, blob[104]);
    EXPECT_EQ(0x02, blob[108]);  // second week

    const Parsed parsed = Parse(blob);
    EXPECT_EQ(S_OK, parsed.hr);
    EXPECT_EQ(L"Pacific Standard Time", parsed.keyName);
    TimeZone::OlkTimeZone expected{};
    zone.PopulateTimeZoneInfo(expected);
    EXPECT_TRUE(Same(expected, parsed.record));
}

TEST(TimeZoneBlob, TheKeyNameIsAnyLengthTheBlobFieldsHold)
{
    TimeZone idless;
    // 76 is the size without a name: 8 + 2 + 66.
    EXPECT_EQ(76u, Blob(idless).size());
    EXPECT_EQ(S_OK, Parse(Blob(idless)).hr);
    EXPECT_EQ(L"", Parse(Blob(idless)).keyName);

    // The header size is a 16-bit field and sets the limit: 32764 characters give 2 * 32764 + 6 =
    // 65534. One more gives 65536, which no longer fits, so the blob must be refused and not
    // written with a wrapped size.
    const std::wstring longest((0xFFFF - 6) / 2, L'k');
    TimeZone longZone(longest.c_str());
    const std::vector<BYTE> blob = Blob(longZone);
    EXPECT_EQ(76u + 2 * longest.size(), blob.size());
    EXPECT_EQ(longest, Parse(blob).keyName);

    const std::wstring tooLong = longest + L"k";
    TimeZone tooLongZone(tooLong.c_str());
    // Markers again: a refused zone must set the pointer to null and the size to 0, so that a
    // caller can neither free nor read them.
    BYTE *bytes = reinterpret_cast<BYTE *>(1);
    ULONG size = 5;
    EXPECT_FALSE(tooLongZone.MakeOLTimeZoneProp(&bytes, &size));
    EXPECT_EQ(nullptr, bytes);
    EXPECT_EQ(0u, size);
}

TEST(TimeZoneBlob, TheLastRuleNotInTheFutureWins)
{
    LogCapture log;
    const Parsed parsed = Parse(BlobWithRules(L"Mixed", {Rule(2000), Rule(2007), Rule(9999)}));
    EXPECT_EQ(S_OK, parsed.hr);
    // Each rule carries its year as its bias, so the bias tells which one was chosen. 9999 is
    // passed over as a future year, and the later of the other two wins. The skipped rule is
    // logged under General and is no error.
    EXPECT_EQ(2007, parsed.record.lBias);
    EXPECT_EQ(0, parsed.record.wStandardYear);
    EXPECT_EQ(L"Mixed", parsed.keyName);
    EXPECT_EQ(1u, log.Count(General, L"TZRule for 'Mixed'is in the future, wYear=9999"));
    EXPECT_EQ(0u, log.Errors());

    // cRules is not read: every whole rule block counts.
    std::vector<BYTE> blob = BlobWithRules(L"Count", {Rule(2000), Rule(2010)});
    // The low byte of the rule count: 8 bytes of header start plus two for each of the five
    // characters of "Count". It now says 1 although two rules follow.
    blob[8 + 10] = 1;
    EXPECT_EQ(2010, Parse(blob).record.lBias);
}

struct BadBlob {
    const char *what;
    std::vector<BYTE> blob;
    HRESULT hr;
    const wchar_t *error;  // the error line, or null for none
};

TEST(TimeZoneBlob, BlobsWithoutAUsableRuleAreNotFound)
{
    std::vector<BYTE> longName = BlobWithRules(L"Name", {Rule(2000)});
    // 60 characters are 120 bytes, the cbKeyName of the expected error line.
    longName[6] = 60;  // more characters than the blob holds
    std::vector<BYTE> farHeader = BlobWithRules(L"Name", {Rule(2000)});
    // The stored size becomes 240. The error line shows 244 because the parser adds the first four
    // bytes, which is also why an empty blob is reported with wCbHeader=4.
    farHeader[2] = 0xF0;
    std::vector<BYTE> shortRule = BlobWithRules(L"Name", {Rule(2000)});
    // One byte short of its 66, the only rule no longer counts as a rule. That is not found
    // without an error line, whereas a header that ends exactly at the end of the blob is logged
    // as an error.
    shortRule.resize(shortRule.size() - 1);
    const BadBlob cases[] = {
        {"empty", {}, MAPI_E_NOT_FOUND, L"Parse error: wCbHeader=4, cbSize=0"},
        {"versions only", {0x02, 0x01}, MAPI_E_NOT_FOUND, L"Parse error: wCbHeader=4, cbSize=2"},
        {"name longer than the blob", longName, MAPI_E_NOT_FOUND, L"Parse error: cbKeyName=120, cbRemaining="},
        {"header past the end", farHeader, MAPI_E_NOT_FOUND, L"Parse error: wCbHeader=244, cbSize="},
        {"no whole rule", shortRule, MAPI_E_NOT_FOUND, nullptr},
        {"no rule", BlobWithRules(L"Name", {}), MAPI_E_NOT_FOUND, L"Parse error: wCbHeader=18, cbSize=18"},
        {"only future rules", BlobWithRules(L"Name", {Rule(9000), Rule(9999)}), MAPI_E_NOT_FOUND, nullptr},
    };
    for (const BadBlob &c : cases) {
        // A new capture for each case, so that the counts below are those of one blob.
        LogCapture log;
        const Parsed parsed = Parse(c.blob);
        EXPECT_EQ(c.hr, parsed.hr) << c.what;
        // No name may come back with a failure, even where the name itself could be read, as in
        // the case with only future rules.
        EXPECT_FALSE(parsed.hasKeyName) << c.what;
        EXPECT_EQ(c.error ? 1u : 0u, log.Errors()) << c.what;
        if (c.error) {
            EXPECT_EQ(1u, log.Count(Error, c.error)) << c.what;
        }
    }
}

TEST(TimeZoneBlob, EveryCutOfABlobIsReadWithinItsBytes)
{
    TimeZone zone;
    MakePacific(zone);
    const std::vector<BYTE> blob = Blob(zone);
    // Stops at 117 of 118 bytes. The blob has a single rule at its end, so each cut loses it and
    // the answer is the same for all sizes.
    for (size_t size = 0; size < blob.size(); ++size) {
        const Parsed parsed = Parse(std::vector<BYTE>(blob.begin(), blob.begin() + size));
        EXPECT_EQ(MAPI_E_NOT_FOUND, parsed.hr) << size;
        EXPECT_FALSE(parsed.hasKeyName) << size;
    }
    TimeZone::OlkTimeZone record{};
    // A null blob is not found whatever size is given with it, and the pointer for the key name
    // may be null too.
    EXPECT_EQ(MAPI_E_NOT_FOUND, TimeZone::ParseOLTimeZoneProp(nullptr, 100, record, nullptr));
}

// Damaged blobs never read past their end and answer S_OK with a key name, or not found without.
TEST(TimeZoneBlob, DamagedBlobsAreReadSafely)
{
    const std::vector<BYTE> valid = BlobWithRules(L"Pacific", {Rule(1601), Rule(2007)});
    std::mt19937 random(TestSeed(20240315));
    LogCapture quiet;
    for (int round = 0; round < 1000; ++round) {
        std::vector<BYTE> blob = valid;
        // One to four bytes get random values. In about a third of the rounds the blob is also
        // cut, possibly down to nothing.
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            blob[random() % blob.size()] = static_cast<BYTE>(random());
        }
        if (random() % 3 == 0) {
            blob.resize(random() % blob.size());
        }
        const Parsed parsed = Parse(blob);
        ASSERT_TRUE(parsed.hr == S_OK || parsed.hr == MAPI_E_NOT_FOUND) << round;
        // The caller frees the name when there is one, so a name must come back exactly when the
        // result is S_OK.
        EXPECT_EQ(parsed.hr == S_OK, parsed.hasKeyName) << round;
    }
}

struct DstCase {
    int week;
    int dayOfWeek;
    int month;
    int hour;
    int year;
    BOOL ok;
    WORD day;
};

TEST(TimeZone, TheChangeToDaylightTimeFallsOnItsRealDay)
{
    // Week 5 means the last such day, whether the month has four or five: March 2024 has Sundays
    // on 3, 10, 17, 24 and 31 and gives 31, February 2024 has Fridays on 2, 9, 16 and 23 and gives
    // 23.
    const DstCase cases[] = {
        {5, 0, 10, 3, 2025, TRUE, 26},  // last Sunday of October
        {1, 0, 11, 2, 2026, TRUE, 1},   // first Sunday of November
        {2, 0, 3, 2, 2024, TRUE, 10},   // second Sunday of March
        {5, 0, 3, 2, 2024, TRUE, 31},   // a month with five Sundays
        {5, 5, 2, 2, 2024, TRUE, 23},   // last Friday of a February with four
        {4, 6, 2, 0, 2025, TRUE, 22},
        {0, 0, 3, 2, 2024, FALSE, 0},   // no week
        {6, 0, 3, 2, 2024, FALSE, 0},
        {2, 7, 3, 2, 2024, FALSE, 0},   // no such day of week
        {2, 0, 13, 2, 2024, FALSE, 0},  // no such month
        {2, 0, 3, 25, 2024, FALSE, 0},  // no such hour
    };
    for (const DstCase &c : cases) {
        TimeZone zone;
        // The setter takes values out of range without complaint. It is GetNormalizeDstStartDate
        // that has to refuse them.
        zone.SetDaylightStart(c.week, c.dayOfWeek, c.month, c.hour, 0, 0, 0);
        SYSTEMTIME date{};
        EXPECT_EQ(c.ok, zone.GetNormalizeDstStartDate(date, c.year)) << c.week << "/" << c.month << "/" << c.year;
        if (c.ok) {
            EXPECT_EQ(c.year, date.wYear);
            EXPECT_EQ(c.month, date.wMonth);
            EXPECT_EQ(c.day, date.wDay);
            EXPECT_EQ(c.dayOfWeek, date.wDayOfWeek);
            EXPECT_EQ(c.hour, date.wHour);
            EXPECT_EQ(0, date.wMinute);
        }
    }
}

TEST(TimeZone, UtcTimesBecomeLocalTimesOfAnItemZone)
{
    TimeZone pacific;
    MakePacific(pacific);
    SYSTEMTIME july{2024, 7, 0, 15, 12, 0, 0, 0};
    SYSTEMTIME january{2024, 1, 0, 15, 12, 0, 0, 0};
    // Noon UTC is 5:00 in July, with the daylight offset of -420 minutes, and 4:00 in January with
    // -480. Both stay on the same day, so the day can be compared as well.
    const struct {
        SYSTEMTIME utc;
        WORD localHour;
    } cases[] = {{july, 5}, {january, 4}};
    for (const auto &c : cases) {
        FILETIME time{};
        SystemTimeToFileTime(&c.utc, &time);
        Mapi::UTCFileTimeToZoneLocal(&time, &pacific);
        SYSTEMTIME local{};
        FileTimeToSystemTime(&time, &local);
        EXPECT_EQ(c.localHour, local.wHour);
        EXPECT_EQ(c.utc.wDay, local.wDay);
    }

    // Without a zone: the machine's, as Windows reports it.
    FILETIME time{};
    SystemTimeToFileTime(&july, &time);
    // Both functions convert in place, so the expected value needs its own copy of the UTC time.
    FILETIME expected = time;
    Mapi::UTCFileTimeToTzLocal(&expected, nullptr);
    Mapi::UTCFileTimeToZoneLocal(&time, nullptr);
    EXPECT_EQ(expected.dwLowDateTime, time.dwLowDateTime);
    EXPECT_EQ(expected.dwHighDateTime, time.dwHighDateTime);
}

}  // namespace
}  // namespace Korvex::Test
