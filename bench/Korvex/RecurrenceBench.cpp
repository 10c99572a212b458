// A daily series with 50, 100, 250 and 500 modified occurrences (subject and location overridden,
// each with its embedded message, none with a body of its own) in a store of the personal-folders
// stand-in: SaveRecurrence + LoadRecurrence on a new access object, and ConvertAppt of the whole
// series. The cost per exception of each must stay flat (within 2x from 50 to 500).
#include "PstFixture.h"

#include <windows.h>
#include <mapix.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "Convert/COutlookRecurrenceException.h"
#include "Convert/COutlookRecurrencePattern.h"
#include "Convert/OLToKorvexAppt.h"
#include "Convert/OlkEnums.h"
#include "Mapi/Appointment.h"
#include "Mapi/Appt.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/TimeZone.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Korvex::Mapi::Appt;
using Korvex::Mapi::COutlookRecurrenceException;
using Korvex::Mapi::COutlookRecurrencePattern;
using KvxPlatform::ComPtr;

// Ascending order matters: wmain compares the last size with the first.
constexpr int kSizes[] = {50, 100, 250, 500};
// Each measurement is the mean of this many passes.
constexpr int kRounds = 3;
// FILETIME counts in units of 100 ns: 86,400 s times 10,000,000.
constexpr ULONGLONG kTicksPerDay = 864000000000ULL;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// 2024-01-01 09:00 UTC plus whole days.
FILETIME DayAt(int day, int hour)
{
    // The third field is the day of the week, which SystemTimeToFileTime ignores; the fourth is
    // the day of the month.
    SYSTEMTIME st{2024, 1, 0, 1, static_cast<WORD>(hour), 0, 0, 0};
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    // Joins the two halves into one 64-bit number, so that adding days carries from the low half
    // into the high one.
    const ULONGLONG ticks = ((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) +
                            static_cast<ULONGLONG>(day) * kTicksPerDay;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The cast only satisfies the non-const field of SPropValue; the text is passed to SetProps as
// input and stays the caller's.
bool SetText(IMAPIProp *object, ULONG tag, const wchar_t *text)
{
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = const_cast<wchar_t *>(text);
    return SUCCEEDED(object->SetProps(1, &value, nullptr));
}

// A saved daily series of count + 10 occurrences whose first count occurrences are modified.
ComPtr<IMessage> MakeSeries(IMAPIFolder *folder, IMsgStore *store, int count, Korvex::Mail::TimeZone &utc)
{
    ComPtr<IMessage> message;
    if (FAILED(folder->CreateMessage(nullptr, 0, message.Put())) ||
        !SetText(message.Get(), PR_MESSAGE_CLASS_W, L"IPM.Appointment") ||
        !SetText(message.Get(), PR_SUBJECT_W, L"Stand-up") || !SetText(message.Get(), PR_BODY_W, L"Daily notes") ||
        FAILED(message->SaveChanges(KEEP_OPEN_READWRITE))) {
        return {};
    }
    Appt appt(message.Get(), store);
    // Held by reference, so that the settings below reach the pattern inside appt and not a copy
    // of it.
    COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
    pattern.SetOutlookRecurrencePatternTZ(utc);
    pattern.SetRecurrenceType(Olk::olRecursDaily);
    pattern.SetStartDateTime(DayAt(0, 9));
    pattern.SetEndDateTime(DayAt(0, 10));
    // Ten occurrences stay unmodified at the end of the series: with a count of 50 there are 60,
    // and days 50 to 59 keep the series' own values.
    pattern.SetOccurrences(static_cast<ULONG>(count + 10));
    for (int i = 0; i < count; ++i) {
        int deleted = 0;
        // An occurrence is looked up by its original start, so the time must be the 09:00 the
        // series was given. No record for it means the series is unusable, and the whole build is
        // given up.
        COutlookRecurrenceException *record = pattern.GetOccurrence(DayAt(i, 9), &deleted);
        if (!record) {
            return {};
        }
        const std::wstring subject = L"Stand-up " + std::to_wstring(i);
        // The subject is written twice, here into the exception's record in the pattern and below
        // into the embedded message, and both get the same text.
        record->SetSubject(subject.c_str());
        record->SetLocation(L"Room 4");
        ComPtr<IMessage> occurrence;
        ComPtr<IAttach> attachment;
        // Opens the embedded message and the attachment that holds it. Both are needed later,
        // since each is saved separately.
        if (FAILED(record->OpenAppointment(message.Get(), occurrence.Put(), attachment.Put()))) {
            return {};
        }
        Appt exception(occurrence.Get(), store, record, attachment.Get(), message.Get());
        exception.SetSubject(const_cast<wchar_t *>(subject.c_str()));
        // Start and end stay where the series puts them, so the exceptions differ in subject and
        // location but not in time.
        FILETIME start = DayAt(i, 9);
        FILETIME end = DayAt(i, 10);
        exception.SetStartTime(&start, &utc);
        exception.SetEndTime(&end, &utc);
        // Saving goes from the inside out: the embedded message, then its attachment, and after
        // the loop the pattern and the series message. An outer object saved first would miss what
        // the inner ones still hold.
        if (FAILED(occurrence->SaveChanges(KEEP_OPEN_READWRITE)) || FAILED(attachment->SaveChanges(KEEP_OPEN_READWRITE))) {
            return {};
        }
    }
    if (FAILED(pattern.SaveRecurrence()) || FAILED(message->SaveChanges(KEEP_OPEN_READWRITE))) {
        return {};
    }
    return message;
}

// Microseconds per exception of one load and save of the pattern through a new access object.
double LoadAndSave(IMessage *message, IMsgStore *store, int count, bool &right)
{
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
        // A new object for each round, so no pattern loaded in an earlier round can be reused.
        Appt appt(message, store);
        COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
        // Once right is false, the && skips the work of the remaining rounds. The time is then
        // meaningless, and the caller must look at right before using it.
        right = right && pattern.LoadRecurrence(nullptr, nullptr, FALSE) == S_OK &&
                pattern.GetExceptionCount() == static_cast<ULONG>(count) && pattern.SaveRecurrence() == S_OK;
    }
    // 0.03 s for 3 rounds over 50 exceptions comes to 200 microseconds per exception.
    return Seconds(start) * 1e6 / kRounds / count;
}

// Microseconds per exception of one conversion of the series.
double Convert(IMessage *message, IMsgStore *store, int count, bool &right)
{
    wchar_t owner[] = L"Owner";
    wchar_t email[] = L"owner@example.com";
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
        Appt appt(message, store);
        // Creating and destroying the item is part of the measured time, as each conversion needs
        // a fresh one.
        Korvex::Mail::Appointment *item = Korvex::Mail::Appointment::createAppointment();
        Korvex::Mail::OLToKorvexAppt converter(nullptr);
        // The item is tested before it is dereferenced. The number of exceptions must match too,
        // so a conversion that drops some cannot count as a fast one.
        right = right && item && converter.ConvertAppt(nullptr, store, appt, *item, owner, email) == S_OK &&
                item->NumExceptions() == count;
        // Reached after a failed conversion as well, so the item is given back in either case.
        if (item) {
            item->destroy();
        }
    }
    return Seconds(start) * 1e6 / kRounds / count;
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
        // Must outlive the logon, whose store file lies in this directory; being declared first,
        // it is destroyed last.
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
        // Without the entry id the folder stays empty, ok starts as false and the exit code
        // remains 1.
        if (ipm) {
            store->OpenEntry(ipm->Value.bin.cb, reinterpret_cast<LPENTRYID>(ipm->Value.bin.lpb), nullptr, MAPI_MODIFY,
                             &type, reinterpret_cast<LPUNKNOWN *>(folder.Put()));
            MAPIFreeBuffer(ipm);
        }
        Korvex::Mail::TimeZone utc(L"UTC");
        bool ok = folder.Get() != nullptr;
        // Zero means that no size has been measured yet.
        double firstRoundTrip = 0, lastRoundTrip = 0, firstConvert = 0, lastConvert = 0;
        for (const int count : kSizes) {
            if (!ok) {
                break;
            }
            // The building time is printed for information and takes no part in the verdict.
            const auto made = Clock::now();
            ComPtr<IMessage> series = MakeSeries(folder.Get(), store, count, utc);
            if (!series) {
                std::printf("the series of %d exceptions could not be made\n", count);
                ok = false;
                break;
            }
            const double setup = Seconds(made);
            bool right = true;
            // The first runs warm the store's caches.
            LoadAndSave(series.Get(), store, count, right);
            // The same flag goes through all four calls, so a wrong result in a warm-up run counts
            // although its time is dropped.
            const double roundTrip = LoadAndSave(series.Get(), store, count, right);
            Convert(series.Get(), store, count, right);
            const double convert = Convert(series.Get(), store, count, right);
            std::printf("%3d exceptions (made in %.1f s): save + load %.1f us, ConvertAppt %.1f us per exception%s\n",
                        count, setup, roundTrip, convert, right ? "" : " (WRONG RESULT)");
            // A wrong result ends the loop at the next size and keeps the ratios from being
            // computed.
            ok = right;
            // The first values are set once, at 50 exceptions, while the last ones are overwritten
            // until they hold those of 500.
            firstRoundTrip = firstRoundTrip ? firstRoundTrip : roundTrip;
            firstConvert = firstConvert ? firstConvert : convert;
            lastRoundTrip = roundTrip;
            lastConvert = convert;
        }
        if (ok) {
            // These are costs per exception, so work that grows linearly gives about 1 and
            // quadratic work would approach 10. For example, 40 us at 50 and 60 us at 500 give
            // 1.5, which passes.
            const double roundTripRatio = lastRoundTrip / firstRoundTrip;
            const double convertRatio = lastConvert / firstConvert;
            const bool flat = roundTripRatio <= 2 && convertRatio <= 2;
            std::printf("ratio 500/50 per exception: save + load %.2f, ConvertAppt %.2f (%s)\n", roundTripRatio,
                        convertRatio, flat ? "flat" : "NOT FLAT");
            // 2 means measured but not flat; 1 is left for a step that failed or gave a wrong
            // result.
            result = flat ? 0 : 2;
        }
        // Undoes SetNamedProps while the store is still open; the logon closes at the end of this
        // block.
        Korvex::Mapi::NamedPropsManager::Cleanup();
    }
    MAPIUninitialize();
    return result;
}
