// The client's listing of a recurring appointment's occurrences from its recurrence blob.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Recurrence.h"
#include "TestSeed.h"

namespace {

using KvxClient::RecurrenceSeries;

constexpr ULONG kDay = 1440;

ULONG Minute(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0)
{
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    st.wMinute = minute;
    FILETIME time{};
    SystemTimeToFileTime(&st, &time);
    return RecurrenceSeries::MinutesOf(time);
}

// A blob as the store keeps one: the pattern, its lists, then the appointment's part.
struct Blob {
    WORD frequency = 0x200B;
    WORD patternType = 1;
    ULONG period = 1;
    std::vector<ULONG> specific{0x02};  // Monday
    ULONG endType = 0x2021;
    ULONG occurrences = 0;
    ULONG firstDow = 1;
    std::vector<ULONG> deleted;
    ULONG start = Minute(2024, 1, 8);
    ULONG end = Minute(2035, 12, 31);
    ULONG startOffset = 9 * 60;

    std::vector<BYTE> Bytes() const
    {
        std::vector<BYTE> out;
        auto put = [&](auto value) {
            const BYTE *p = reinterpret_cast<const BYTE *>(&value);
            out.insert(out.end(), p, p + sizeof value);
        };
        put(WORD(0x3004));
        put(WORD(0x3004));
        put(frequency);
        put(patternType);
        put(WORD(0));
        put(ULONG(start));
        put(period);
        put(ULONG(0));
        for (ULONG v : specific) {
            put(v);
        }
        put(endType);
        put(occurrences);
        put(firstDow);
        put(ULONG(deleted.size()));
        for (ULONG v : deleted) {
            put(v);
        }
        put(ULONG(deleted.size()));
        for (ULONG v : deleted) {
            put(v);
        }
        put(start);
        put(end);
        put(ULONG(0x3006));
        put(ULONG(0x3009));
        put(startOffset);
        put(ULONG(startOffset + 60));
        put(WORD(0));
        return out;
    }
};

std::vector<std::wstring> Texts(const std::vector<ULONG> &starts)
{
    std::vector<std::wstring> texts;
    for (ULONG start : starts) {
        texts.push_back(RecurrenceSeries::MinuteText(start));
    }
    return texts;
}

struct ListingCase {
    const char *name;
    Blob blob;
    ULONG from;
    std::vector<std::wstring> expected;
};

TEST(ClientRecurrence, ListsTheNextOccurrencesOfEachKindOfSeries)
{
    Blob weekly;
    Blob skipped;
    skipped.deleted = {Minute(2026, 12, 21)};
    Blob counted;
    counted.endType = 0x2022;
    counted.occurrences = 3;
    counted.end = Minute(2024, 1, 22);
    Blob daily;
    daily.frequency = 0x200A;
    daily.patternType = 0;
    daily.period = 2 * kDay;
    daily.specific = {};
    Blob monthly;
    monthly.frequency = 0x200C;
    monthly.patternType = 2;
    monthly.specific = {31};
    monthly.start = Minute(2024, 1, 31);
    Blob twoDays;  // Tuesdays and Thursdays every other week, weeks starting on Sunday
    twoDays.period = 2;
    twoDays.specific = {0x14};
    twoDays.firstDow = 0;
    twoDays.start = Minute(2024, 1, 2);
    const ListingCase cases[] = {
        {"weekly", weekly, Minute(2026, 12, 19, 12), {L"2026-12-21 09:00", L"2026-12-28 09:00", L"2027-01-04 09:00"}},
        {"deleted occurrence", skipped, Minute(2026, 12, 19), {L"2026-12-28 09:00", L"2027-01-04 09:00", L"2027-01-11 09:00"}},
        {"same day, later", weekly, Minute(2026, 12, 21, 8, 59), {L"2026-12-21 09:00", L"2026-12-28 09:00", L"2027-01-04 09:00"}},
        {"ended after three", counted, Minute(2024, 1, 9), {L"2024-01-15 09:00", L"2024-01-22 09:00"}},
        {"ended by date", weekly, Minute(2035, 12, 25), {L"2035-12-31 09:00"}},
        {"every other day", daily, Minute(2024, 1, 9), {L"2024-01-10 09:00", L"2024-01-12 09:00", L"2024-01-14 09:00"}},
        {"day 31 in short months", monthly, Minute(2024, 2, 1), {L"2024-02-29 09:00", L"2024-03-31 09:00", L"2024-04-30 09:00"}},
        {"every other week, two days", twoDays, Minute(2024, 1, 3), {L"2024-01-04 09:00", L"2024-01-16 09:00", L"2024-01-18 09:00"}},
    };
    for (const ListingCase &c : cases) {
        RecurrenceSeries series;
        ASSERT_TRUE(series.Parse(c.blob.Bytes())) << c.name << ": " << std::string(series.Error().begin(), series.Error().end());
        EXPECT_EQ(c.expected, Texts(series.Next(c.from, 3))) << c.name;
    }
}

TEST(ClientRecurrence, DescribesTheRule)
{
    RecurrenceSeries series;
    ASSERT_TRUE(series.Parse(Blob().Bytes()));
    EXPECT_EQ(L"weekly, every 1 week(s) on Mo, from 2024-01-08, until 2035-12-31", series.Describe());
}

TEST(ClientRecurrence, RefusesDamagedBlobsWithAReason)
{
    Blob noDays;
    noDays.specific = {0};
    Blob backwards;
    backwards.end = Minute(2023, 1, 1);
    const std::vector<BYTE> good = Blob().Bytes();
    std::vector<BYTE> huge = good;
    const ULONG many = 0x7FFFFFFF;
    std::memcpy(huge.data() + 38, &many, sizeof many);  // the deleted count
    const std::vector<std::vector<BYTE>> blobs = {
        {}, std::vector<BYTE>(good.begin(), good.begin() + 30), noDays.Bytes(), backwards.Bytes(), huge};
    for (const auto &blob : blobs) {
        RecurrenceSeries series;
        EXPECT_FALSE(series.Parse(blob)) << blob.size();
        EXPECT_FALSE(series.Error().empty());
    }
}

// Cut, flipped and random blobs are refused or listed within bounds, never read past their end.
TEST(ClientRecurrence, SurvivesFuzzedBlobs)
{
    std::mt19937 random(Korvex::Test::TestSeed(75));
    const std::vector<BYTE> good = Blob().Bytes();
    for (int round = 0; round < 3000; ++round) {
        std::vector<BYTE> blob = good;
        if (round % 3 == 0) {
            blob.resize(random() % (good.size() + 1));
        }
        for (int flips = random() % 4; flips >= 0; --flips) {
            if (!blob.empty()) {
                blob[random() % blob.size()] ^= static_cast<BYTE>(1u << (random() % 8));
            }
        }
        RecurrenceSeries series;
        if (series.Parse(blob)) {
            EXPECT_LE(series.Next(Minute(2026, 1, 1), 3).size(), 3u);
            EXPECT_FALSE(series.Describe().empty());
        }
    }
}

}  // namespace
