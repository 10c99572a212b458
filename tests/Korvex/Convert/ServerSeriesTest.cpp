// Server series written into appointments of the personal-folders stand-in, one case for each
// kind of rule whose dates the client's pattern once gave differently from the server: days that
// shorter months lack, 29 February, the week start, the n-th of a set of days, a start the change
// to daylight time skips, an end in UTC, an exclusion near midnight, yearly intervals, occurrences
// across a change, and a zone the mapping knows by another name.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapix.h>

#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Base/StringUtil.h"
#include "Convert/COutlookRecurrencePattern.h"
#include "Convert/KorvexToOLAppt.h"
#include "Convert/MapiSupConvertSup.h"
#include "Environment/OutlookEnvironment.h"
#include "Mapi/Appointment.h"
#include "Mapi/Appt.h"
#include "Mapi/Comp.h"
#include "Mapi/Inv.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/TimeZone.h"
#include "OneOffSupport.h"
#include "StoreTest.h"
#include "TestTime.h"

namespace Korvex::Test {
namespace server_series_test {

using Mail::RecurrenceType;

constexpr ULONG kUnchecked = 0xFFFFFFFF;

ULONGLONG Ticks(const FILETIME &time) { return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

// A date as the pattern counts it: minutes since 1601 at midnight.
ULONG Day(WORD year, WORD month, WORD day)
{
    return static_cast<ULONG>(Ticks(FileTimeOf(Time(year, month, day))) / 600000000ULL);
}

std::string Narrow(const wchar_t *text)
{
    const std::wstring wide = text ? text : L"";
    return std::string(wide.begin(), wide.end());
}

wchar_t *Copy(const wchar_t *text)
{
    wchar_t *copy = nullptr;
    Util::CopyString(copy, text);
    return copy;
}

// The zones of the cases, as the server defines them.
void DefineZone(Mail::TimeZone &zone)
{
    const std::wstring id = zone.GetId();
    if (id == L"America/New_York") {
        zone.SetStandardOffset(-300);
        zone.SetDaylightOffset(-240);
        zone.SetStandardStart(1, 0, 11, 2, 0, 0, 0);
        zone.SetDaylightStart(2, 0, 3, 2, 0, 0, 0);
    } else if (id == L"Asia/Tokyo") {
        zone.SetStandardOffset(540);
        zone.SetDaylightOffset(540);
    } else if (id == L"Asia/Kolkata") {
        zone.SetStandardOffset(330);
        zone.SetDaylightOffset(330);
    }
}

struct Case {
    const char *name;
    const wchar_t *zone;
    const wchar_t *start;  // wall-clock time of the zone; the series lasts an hour (as time runs)
    std::function<void(Mail::_Recurrence &)> rule;
    std::vector<const wchar_t *> excluded;
    // What the stored pattern holds (kUnchecked: not looked at).
    ULONG startDate;
    ULONG endDate;
    std::vector<ULONG> deleted;
    ULONG period = kUnchecked;
    ULONG firstDay = kUnchecked;
    ULONG startTime = kUnchecked;
    ULONG endTime = kUnchecked;
    const wchar_t *zoneName = nullptr;
    DWORD outlookFirstDay = kUnchecked;  // the user's calendar option during the case (none: Sunday)
};

class ServerSeries : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_store = OpenRegisteredStore();
        m_folder = NewFolder(Ipm(m_store).Get(), L"Calendar");
        ASSERT_NE(nullptr, Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_store));
    }

    void Check(const Case &c)
    {
        unsigned char major = 0, minor = 0;
        Util::GetOutlookVersion(major, minor);
        wchar_t calendar[96];
        swprintf(calendar, 96, L"Software\\Microsoft\\Office\\%d.%d\\Outlook\\Options\\Calendar", major, minor);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, calendar, L"FirstDOW");
        if (c.outlookFirstDay != kUnchecked) {
            RegSetKeyValueW(HKEY_CURRENT_USER, calendar, L"FirstDOW", REG_DWORD, &c.outlookFirstDay,
                            sizeof(c.outlookFirstDay));
        }
        std::unique_ptr<Mail::Appointment, void (*)(Mail::Appointment *)> item(
            Mail::Appointment::createAppointment(), [](Mail::Appointment *a) { a->destroy(); });
        item->SetId(L"7");
        item->SetUid(L"uid-7@example.com");
        Mail::Inv *inv = Mail::Inv::createInv();
        Mail::TimeZone *zone = inv->AddTimeZone(c.zone);
        DefineZone(*zone);
        Mail::Comp *comp = Mail::Comp::createComp();
        comp->SetIsNoBlob(TRUE);
        comp->SetIsOrganizer(TRUE);
        comp->SetSubject(L"Series");
        comp->SetStartDateString(c.start);
        comp->SetStartDateTimeZone(zone);
        comp->SetEndDateTimeZone(zone);
        comp->SetDuration(60);
        Mail::_Recurrence rule;
        c.rule(rule);
        comp->SetRecurrence(rule);
        for (const wchar_t *id : c.excluded) {
            comp->addExcludeNodeRecurId(Copy(id));
        }
        inv->addCompPart(comp);
        item->SetDefaultInv(inv);

        ComPtr<IMessage> message = SavedMessage(m_folder.Get(), L"IPM.Appointment");
        OneOffSupport oneOffs;
        MapiSupConvertSup support(&oneOffs);
        Mail::AliasSet aliases;
        Mail::KorvexToOLAppt converter;
        wchar_t *error = nullptr;
        wchar_t *warning = nullptr;
        const int ok = converter.ConvertAppt(m_store, nullptr, *item, message.Get(), nullptr, &support,
                                             L"olga@example.com", &aliases, 0, &error, &warning);
        EXPECT_EQ(1, ok) << Narrow(error);
        EXPECT_EQ(nullptr, warning) << Narrow(warning);
        Util::SafeDelete(error);
        Util::SafeDelete(warning);

        Mapi::Appt appt(message.Get(), m_store);
        Mapi::COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
        ASSERT_EQ(S_OK, pattern.LoadRecurrence(nullptr, nullptr, FALSE));
        EXPECT_EQ(c.startDate, pattern.GetStartDateTime());
        EXPECT_EQ(c.endDate, pattern.GetEndDate());
        std::vector<ULONG> deleted;
        for (ULONG i = 0; i < pattern.GetExceptionCount(); ++i) {
            EXPECT_EQ(nullptr, pattern.GetException(static_cast<long>(i)));
            deleted.push_back(pattern.GetExceptionOriginalDate(static_cast<long>(i)));
        }
        EXPECT_EQ(c.deleted, deleted);
        for (const auto &[want, got] : {std::pair{c.period, pattern.GetPeriod()},
                                        {c.firstDay, pattern.GetFirstDayOfWeek()},
                                        {c.startTime, pattern.GetStartTime()}, {c.endTime, pattern.GetEndTime()}}) {
            if (want != kUnchecked) {
                EXPECT_EQ(want, got);
            }
        }
        if (c.zoneName) {
            Mail::TimeZone::OlkTimeZone start{}, end{};
            wchar_t *startId = nullptr, *endId = nullptr;
            ASSERT_EQ(S_OK, appt.GetStartAndEndTimezones(start, &startId, end, &endId));
            Util::SafeDelete(startId);
            Util::SafeDelete(endId);
            const std::vector<BYTE> blob = Binary(
                message.Get(), Mapi::NAMED_PROP(Mapi::NamedProps::PidLidAppointmentTimeZoneDefinitionStartDisplay,
                                                PT_BINARY, Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_store)));
            wchar_t *key = nullptr;
            ASSERT_EQ(S_OK, Mail::TimeZone::ParseOLTimeZoneProp(blob.data(), static_cast<ULONG>(blob.size()), start, &key));
            EXPECT_STREQ(c.zoneName, key);
            Util::SafeDelete(key);
        }
    }

    IMsgStore *m_store = nullptr;
    ComPtr<IMAPIFolder> m_folder;
};

void Monthly(Mail::_Recurrence &r, int day, int count)
{
    r.type = RecurrenceType::MonthlyByDay;
    r.first = 1;
    r.second = day;
    r.endValue = count;
}

TEST_F(ServerSeries, EachRuleKeepsTheServersDates)
{
    const Case cases[] = {
        {"a day that shorter months lack is no occurrence there", L"UTC", L"20240131T090000",
         [](Mail::_Recurrence &r) { Monthly(r, 31, 3); }, {}, Day(2024, 1, 31), Day(2024, 5, 31),
         {Day(2024, 2, 29), Day(2024, 4, 30)}},
        {"the day the start implies", L"UTC", L"20240130T090000", [](Mail::_Recurrence &r) { Monthly(r, 0, 2); }, {},
         Day(2024, 1, 30), Day(2024, 3, 30), {Day(2024, 2, 29)}},
        {"29 February every four years, an exclusion found", L"UTC", L"20240229T090000",
         [](Mail::_Recurrence &r) {
             r.type = RecurrenceType::YearlyByDay;
             r.first = 29;
             r.second = 2;
             r.endValue = 3;
         },
         {L"TZID=UTC:20280229T090000"}, Day(2024, 2, 29), Day(2032, 2, 29), {Day(2028, 2, 29)}, 48},
        {"every two years", L"UTC", L"20240315T090000",
         [](Mail::_Recurrence &r) {
             r.type = RecurrenceType::YearlyByDay;
             r.first = 15;
             r.second = 3;
             r.yearInterval = 2;
             r.endValue = 3;
         },
         {}, Day(2024, 3, 15), Day(2028, 3, 15), {}, 24},
        {"weeks start on Monday when the rule names no day", L"UTC", L"20240107T090000",
         [](Mail::_Recurrence &r) {
             r.type = RecurrenceType::Weekly;
             r.first = 2;
             r.second = 0x03;  // Sunday and Monday
             r.endValue = 4;
         },
         {}, Day(2024, 1, 7), Day(2024, 1, 29), {}, 2, 1},
        {"weeks start on the rule's day, whatever the user's option", L"UTC", L"20240107T090000",
         [](Mail::_Recurrence &r) {
             r.type = RecurrenceType::Weekly;
             r.first = 2;
             r.second = 0x03;
             r.weekStart = 0;
             r.endValue = 4;
         },
         {}, Day(2024, 1, 7), Day(2024, 1, 22), {}, 2, 0, kUnchecked, kUnchecked, nullptr, 1},
        {"the second weekday is the second matching day", L"UTC", L"20240102T090000",
         [](Mail::_Recurrence &r) {
             r.type = RecurrenceType::MonthlyByWeekday;
             r.first = 1;
             r.second = 2;
             r.third = 62;
             r.endValue = 3;
         },
         {}, Day(2024, 1, 2), Day(2024, 3, 4), {}},
        {"a start the change to daylight time skips keeps its wall-clock time", L"America/New_York",
         L"20240310T023000",
         [](Mail::_Recurrence &r) {
             r.type = RecurrenceType::Weekly;
             r.first = 1;
             r.second = 0x01;
             r.endValue = 2;
         },
         {}, Day(2024, 3, 10), Day(2024, 3, 17), {}, kUnchecked, kUnchecked, 150, 210},
        {"an occurrence across the change lasts as long as the server's", L"America/New_York", L"20240310T013000",
         [](Mail::_Recurrence &r) {
             r.type = RecurrenceType::Daily;
             r.first = 1;
             r.endValue = 2;
         },
         {}, Day(2024, 3, 10), Day(2024, 3, 11), {}, kUnchecked, kUnchecked, 90, 150},
        {"an end in UTC is read in the series' zone", L"Asia/Tokyo", L"20240101T050000",
         [](Mail::_Recurrence &r) {
             r.type = RecurrenceType::Daily;
             r.first = 1;
             r.untilFlag = TRUE;
             r.until = FileTimeOf(Time(2024, 1, 3, 20));  // 4 January, 05:00 in Tokyo
             r.untilUtc = TRUE;
         },
         {}, Day(2024, 1, 1), Day(2024, 1, 4), {}},
        {"an exclusion shortly after midnight is read in its zone", L"America/New_York", L"20240102T003000",
         [](Mail::_Recurrence &r) {
             r.type = RecurrenceType::Daily;
             r.first = 1;
             r.endValue = 3;
         },
         {L"TZID=America/New_York:20240103T003000"}, Day(2024, 1, 2), Day(2024, 1, 4), {Day(2024, 1, 3)}},
        {"a renamed zone gets the client's zone name", L"Asia/Kolkata", L"20240102T090000",
         [](Mail::_Recurrence &r) {
             r.type = RecurrenceType::Daily;
             r.first = 1;
             r.endValue = 2;
         },
         {}, Day(2024, 1, 2), Day(2024, 1, 3), {}, kUnchecked, kUnchecked, kUnchecked, kUnchecked,
         L"India Standard Time"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Check(c);
    }
}

}  // namespace server_series_test
}  // namespace Korvex::Test
