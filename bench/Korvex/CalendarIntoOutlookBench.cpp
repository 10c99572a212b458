// Server calendar items into Outlook: a daily series with 50, 100, 250 and 500 modified
// occurrences converted by KorvexToOLAppt into a new message of a store of the personal-folders
// stand-in, and the HTML clean-up of a 1 MB description with 500 to 5,000 styled spans. The cost
// per exception and the cost per span must each stay flat (within 2x from the smallest size to
// the largest).
#include "PstFixture.h"

#include <windows.h>
#include <mapix.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "Base/StringUtil.h"
#include "Convert/KorvexToOLAppt.h"
#include "Mapi/Appointment.h"
#include "Mapi/Comp.h"
#include "Mapi/Inv.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/TimeZone.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using KvxPlatform::ComPtr;
using namespace Korvex::Mail;

// Ascending, as the verdict divides the figure of the last size by that of the first; the same
// holds for the span counts.
constexpr int kSizes[] = {50, 100, 250, 500};
constexpr int kSpans[] = {500, 1000, 2500, 5000};
constexpr int kRounds = 3;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// "2024MMDDT0900" for day i of 2024 (days from January 1st).
std::wstring DayText(int day, int hour)
{
    // The fields are year, month, day of week, day: the third is ignored by SystemTimeToFileTime,
    // and the fourth is the 1st of January.
    SYSTEMTIME st{2024, 1, 0, 1, 0, 0, 0, 0};
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    // A FILETIME counts units of 100 ns, so one day is 24 * 3600 * 10,000,000 = 864,000,000,000 of
    // them. Adding days here leaves month ends and leap years to the system: day 59 is 20240229,
    // day 60 is 20240301, and day 499 falls in the next year, on 20250514.
    ULONGLONG ticks = ((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) +
                      static_cast<ULONGLONG>(day) * 864000000000ULL;
    ft = FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    FileTimeToSystemTime(&ft, &st);
    wchar_t text[32];
    // The hour is only written into the text and takes no part in the date arithmetic, so it has
    // to be from 0 to 23.
    swprintf(text, 32, L"%04u%02u%02uT%02u0000", st.wYear, st.wMonth, st.wDay, static_cast<unsigned>(hour));
    return text;
}

// Makes a 30-unit component starting at the given text and adds it to inv. The returned pointer is
// for further settings, such as the recurrence or the exception mark.
Comp *NewComp(const std::wstring &start, Inv &inv)
{
    Comp *comp = Comp::createComp();
    comp->SetIsNoBlob(TRUE);
    comp->SetSubject(L"Stand-up");
    comp->SetDesc(L"Daily notes");
    comp->SetStartDateString(start.c_str());
    comp->SetDuration(30);
    // An invitation that already has a time zone lends its first one, so no second UTC entry is
    // added; start and end share the same zone object.
    TimeZone *utc = inv.NumTimeZones() ? &inv.TimeZoneAt(0) : inv.AddTimeZone(L"UTC");
    comp->SetStartDateTimeZone(utc);
    comp->SetEndDateTimeZone(utc);
    inv.addCompPart(comp);
    return comp;
}

// A daily series of count + 10 occurrences whose first count occurrences are moved by an hour.
Appointment *MakeItem(int count)
{
    Appointment *item = Appointment::createAppointment();
    item->SetUid(L"bench-series@example.com");
    Inv *inv = Inv::createInv();
    Comp *comp = NewComp(DayText(0, 9), *inv);
    _Recurrence rule;
    rule.type = RecurrenceType::Daily;
    rule.first = 1;
    // Ten occurrences beyond the modified ones stay as the rule makes them: with a count of 50 the
    // series has 60, of which days 0 to 49 are moved.
    rule.endValue = count + 10;
    comp->SetRecurrence(rule);
    item->SetDefaultInv(inv);
    for (int i = 0; i < count; ++i) {
        Inv *exception = Inv::createInv();
        // The recurrence id names the original 09:00 slot, not the new time, since that is what
        // ties an exception to its occurrence. For i = 0 it is TZID=UTC:20240101T090000, while the
        // component starts at 20240101T100000.
        exception->SetRecurId((L"TZID=UTC:" + DayText(i, 9)).c_str());
        Comp *moved = NewComp(DayText(i, 10), *exception);
        moved->SetIsException(TRUE);
        item->addException(exception);
    }
    return item;
}

// Microseconds per exception of one conversion into a new message.
double Convert(IMAPIFolder *folder, IMsgStore *store, Appointment &item, int count, bool &right)
{
    double total = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Each round converts into a new message, so nothing written by an earlier round is there
        // to be updated or replaced. Its creation is left out of the time.
        ComPtr<IMessage> message;
        if (FAILED(folder->CreateMessage(nullptr, 0, message.Put()))) {
            right = false;
            return 0;
        }
        const auto start = Clock::now();
        KorvexToOLAppt converter;
        wchar_t *error = nullptr;
        wchar_t *warning = nullptr;
        AliasSet aliases;
        // Only a return of 1 without a warning counts as right. After a failure the && skips the
        // conversion in later rounds, so the time returned then means nothing and the caller has
        // to look at the flag.
        right = right && converter.ConvertAppt(store, nullptr, item, message.Get(), nullptr, nullptr,
                                               L"owner@example.com", &aliases, 0, &error, &warning) == 1 &&
                !warning;
        total += Seconds(start);
        Korvex::Util::SafeDelete(error);
        Korvex::Util::SafeDelete(warning);
    }
    // Total seconds to microseconds, per round, per exception: 0.015 s over 3 rounds of 50
    // exceptions is 100 us.
    return total * 1e6 / kRounds / count;
}

// Microseconds per span of the clean-up of a 1 MB description.
double CleanUp(int spans, bool &right)
{
    const std::wstring span = L"<span style=\"color: rgb(10, 20, 30);\">x</span>";
    // Each span gets an equal share of 1,048,576 characters, so the text keeps its length while
    // the number of spans grows. For 500 spans the share is 2,097: 46 for the span and 2,051 dots;
    // for 5,000 it is 209, with 163 dots.
    const size_t filler = (1u << 20) / spans;
    std::wstring html;
    for (int i = 0; i < spans; ++i) {
        html += span;
        // The comparison guards the unsigned subtraction, which would wrap to a huge count if the
        // share were smaller than the span.
        html.append(filler > span.size() ? filler - span.size() : 0, L'.');
    }
    double total = 0;
    for (int round = 0; round < kRounds; ++round) {
        // The clean-up edits its argument in place, so each round needs a fresh copy; it is made
        // before the clock starts.
        std::wstring copy = html;
        const auto start = Clock::now();
        KorvexToOL::CleanUpCalendarHTML(copy);
        total += Seconds(start);
        right = right && copy.find(L"<span") == std::wstring::npos;
    }
    return total * 1e6 / kRounds / spans;
}

}  // namespace

int wmain()
{
    if (FAILED(MAPIInitialize(nullptr))) {
        return 1;
    }
    Korvex::Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    int result = 1;
    {
        Korvex::Test::TempDir dir;
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(dir / L"bench.kdb");
        if (FAILED(logon.hr)) {
            std::printf("logon failed\n");
            return 1;
        }
        IMsgStore *store = logon.store.Get();
        Korvex::Mapi::NamedPropsManager::SetNamedProps(store);
        LPSPropValue ipm = nullptr;
        ULONG type = 0;
        ComPtr<IMAPIFolder> folder;
        HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &ipm);
        // Without the subtree's entry id the folder stays empty, ok becomes false, both loops stop
        // at once and the exit code remains 1.
        if (ipm) {
            store->OpenEntry(ipm->Value.bin.cb, reinterpret_cast<LPENTRYID>(ipm->Value.bin.lpb), nullptr, MAPI_MODIFY,
                             &type, reinterpret_cast<LPUNKNOWN *>(folder.Put()));
            MAPIFreeBuffer(ipm);
        }
        bool ok = folder.Get() != nullptr;
        double firstConvert = 0, lastConvert = 0;
        for (const int count : kSizes) {
            if (!ok) {
                break;
            }
            Appointment *item = MakeItem(count);
            bool right = true;
            // The time is thrown away, but the flag is shared with the measured call, so a wrong
            // conversion here fails the size too.
            Convert(folder.Get(), store, *item, count, right);  // warms the store's caches
            const double convert = Convert(folder.Get(), store, *item, count, right);
            item->destroy();
            std::printf("%3d exceptions: ConvertAppt %.1f us per exception%s\n", count, convert,
                        right ? "" : " (WRONG RESULT)");
            ok = right;
            firstConvert = firstConvert ? firstConvert : convert;
            lastConvert = convert;
        }
        double firstSpan = 0, lastSpan = 0;
        for (const int spans : kSpans) {
            if (!ok) {
                break;
            }
            bool right = true;
            const double perSpan = CleanUp(spans, right);
            std::printf("%4d spans in 1 MB: CleanUpCalendarHTML %.2f us per span%s\n", spans, perSpan,
                        right ? "" : " (WRONG RESULT)");
            ok = right;
            firstSpan = firstSpan ? firstSpan : perSpan;
            lastSpan = perSpan;
        }
        // Reached with ok set only when every size of both loops ran and gave the right result, so
        // both ratios compare the smallest size with the largest.
        if (ok) {
            const double convertRatio = lastConvert / firstConvert;
            const double spanRatio = lastSpan / firstSpan;
            // Both costs have to hold: 1.4 per exception with 2.3 per span is not flat and gives
            // exit code 2.
            const bool flat = convertRatio <= 2 && spanRatio <= 2;
            std::printf("ratio largest/smallest: per exception %.2f, per span %.2f (%s)\n", convertRatio, spanRatio,
                        flat ? "flat" : "NOT FLAT");
            result = flat ? 0 : 2;
        }
    }
    Korvex::Mapi::NamedPropsManager::Cleanup();
    MAPIUninitialize();
    return result;
}
