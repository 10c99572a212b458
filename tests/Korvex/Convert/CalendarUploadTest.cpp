// Recurrence patterns and the upload converters on items of the personal-folders stand-in: a
// saved series loads back through a new access object, a meeting series with a modified and a
// deleted occurrence and a task reach the server model, the occurrences' embedded messages are
// found or made, and the raw blob tells how a series ends.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapix.h>

#include <memory>
#include <string>
#include <vector>

#include "Convert/COutlookRecurrenceException.h"
#include "Convert/COutlookRecurrencePattern.h"
#include "Convert/OLToKorvexAppt.h"
#include "Convert/OLToKorvexTask.h"
#include "Convert/OlkEnums.h"
#include "Convert/ZoneFileTime.h"
#include "Mapi/AttachmentHelpers.h"
#include "Mapi/Appointment.h"
#include "Mapi/Appt.h"
#include "Mapi/Comp.h"
#include "Mapi/Inv.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/Task.h"
#include "AddressList.h"
#include "LogCapture.h"
#include "StoreTest.h"

namespace Korvex::Test {
namespace calendar_upload_test {

// Minutes from the start of 1601 to midnight of the day, the unit the pattern's dates use here. A
// FILETIME counts steps of 100 nanoseconds, 600,000,000 to the minute; 3 January 2024 is 154,499
// days after the start, which gives 222,478,560. The zero in the SYSTEMTIME is the day of the
// week, which the conversion ignores.
ULONG DayOf(WORD year, WORD month, WORD day)
{
    SYSTEMTIME st{year, month, 0, day, 0, 0, 0, 0};
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return static_cast<ULONG>(((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 600000000ULL);
}

// Gives each test a store, a folder of its own for the messages and the named-property map of that
// store. The map is needed to turn names such as PidLidTaskRecurrence into property tags, since
// their ids are assigned by the store.
class CalendarUploadTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_store = OpenRegisteredStore();
        m_folder = NewFolder(Ipm(m_store).Get(), L"Calendar");
        m_np = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_store);
        // A fatal failure during set-up keeps the test body from running, so the tests can use
        // m_np without a check.
        ASSERT_NE(nullptr, m_np);
    }

    IMsgStore *m_store = nullptr;
    ComPtr<IMAPIFolder> m_folder;
    Mapi::NamedProps *m_np = nullptr;
};

TEST_F(CalendarUploadTest, SavedSeriesLoadsBackThroughANewAccessObject)
{
    ComPtr<IMessage> message = SavedMessage(m_folder.Get(), L"IPM.Appointment");
    {
        Mapi::Appt appt(message.Get(), m_store);
        Mapi::COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
        Mail::TimeZone utc(L"UTC");
        pattern.SetOutlookRecurrencePatternTZ(utc);
        pattern.SetRecurrenceType(Olk::olRecursWeekly);
        // The mask has one bit per weekday with Sunday as the lowest: 0x2A is 2 + 8 + 32, Monday,
        // Wednesday and Friday.
        pattern.SetDayOfWeekMask(0x2A);
        // 540 minutes after midnight is 09:00. The cast to 64 bits comes before the
        // multiplication, as the product of minutes and 600,000,000 does not fit 32 bits; the two
        // halves then fill the FILETIME.
        const ULONGLONG start = (static_cast<ULONGLONG>(DayOf(2024, 1, 3)) + 540) * 600000000ULL;
        pattern.SetStartDateTime(FILETIME{static_cast<DWORD>(start), static_cast<DWORD>(start >> 32)});
        pattern.SetOccurrences(8);
        int deleted = 0;
        const ULONGLONG monday = (static_cast<ULONGLONG>(DayOf(2024, 1, 8)) + 540) * 600000000ULL;
        // An occurrence is asked for by its start. Monday 8 January at 09:00 is the third of the
        // series, after the 3rd and the 5th.
        Mapi::COutlookRecurrenceException *moved =
            pattern.GetOccurrence(FILETIME{static_cast<DWORD>(monday), static_cast<DWORD>(monday >> 32)}, &deleted);
        ASSERT_NE(nullptr, moved);
        moved->SetSubject(L"\u00dcberblick");
        moved->SetLocation(L"Caf\u00e9");
        // The pattern has to be written to the message before SaveChanges commits the message; in
        // the other order the commit would not include it.
        ASSERT_EQ(S_OK, pattern.SaveRecurrence());
        ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    }
    // The first access object is gone by now, so what is read below comes from the stored
    // properties and not from its memory.
    Mapi::Appt again(message.Get(), m_store);
    Mapi::COutlookRecurrencePattern &loaded = again.GetRecurrencePatternRef();
    // Capturing starts before the load, and error lines are reported before the result is
    // asserted; that way a failed load also prints its reason.
    LogCapture log;
    const HRESULT loadedHr = loaded.LoadRecurrence(nullptr, nullptr, FALSE);
    for (const auto &line : log.Lines()) {
        if (line.level == Util::LogBits::Error) {
            ADD_FAILURE() << std::string(line.text.begin(), line.text.end());
        }
    }
    ASSERT_EQ(S_OK, loadedHr);
    // Eight occurrences from Wednesday the 3rd fall on 3, 5, 8, 10, 12, 15, 17 and 19 January, so
    // the end date is derived from the count.
    EXPECT_EQ(DayOf(2024, 1, 19), loaded.GetEndDate());
    EXPECT_EQ(0x3008u, loaded.GetWriterVersion());
    ASSERT_EQ(1u, loaded.GetExceptionCount());
    ASSERT_NE(nullptr, loaded.GetException(0));
    // Both texts hold a character outside ASCII, so a loss in narrowing to a code page would show.
    EXPECT_EQ(L"\u00dcberblick", loaded.GetException(0)->GetSubject());
    EXPECT_EQ(L"Caf\u00e9", loaded.GetException(0)->GetLocation());
    int recurring = 0;
    again.GetIsRecurring(&recurring);
    EXPECT_EQ(1, recurring);
    long type = 0;
    again.GetRecurrenceType(&type);
    EXPECT_EQ(2, type);
}

TEST_F(CalendarUploadTest, TaskWithoutDatesReachesTheModel)
{
    ComPtr<IMessage> message = SavedMessage(m_folder.Get(), L"IPM.Task");
    SetText(message.Get(), PR_SUBJECT_W, L"Report");
    Mapi::Task task(message.Get(), m_store);
    // Chosen between two whole percentages: 37.5 must reach the model as 37, which shows that the
    // fraction is cut off and not rounded.
    ASSERT_EQ(S_OK, task.SetPercentComplete(0.375));
    SetText(message.Get(), Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_TASK_LOCATION, PT_UNICODE, m_np),
            std::wstring(300, L'x'));
    Mail::OLToKorvexTask converter(nullptr);
    Mail::Appointment *item = Mail::Appointment::createAppointment();
    ASSERT_NE(nullptr, item);
    wchar_t owner[] = L"Owner";
    wchar_t email[] = L"owner@example.com";
    ASSERT_EQ(S_OK, converter.ConvertTask(nullptr, m_store, task, *item, owner, email));
    ASSERT_TRUE(item->HasDefaultInv());
    ASSERT_EQ(1, item->GetDefaultInv().NumComps());
    const Mail::Comp &comp = item->GetDefaultInv().CompAt(0);
    EXPECT_TRUE(comp.GetIsTask());
    // The task was given no dates, and all three arrive as this same number, not as zero. Code
    // that reads the model has to expect it for a missing date.
    EXPECT_EQ(949998.0, comp.GetStartDate());
    EXPECT_EQ(949998.0, comp.GetEndDate());
    EXPECT_EQ(949998.0, comp.GetCompletedDate());
    EXPECT_EQ(37, comp.GetPercentComplete());
    ASSERT_NE(nullptr, comp.GetLocation());
    // The location was set to 300 characters; the converter passes on 255.
    EXPECT_EQ(255u, wcslen(comp.GetLocation()));
    ASSERT_TRUE(comp.HasOrganizer());
    EXPECT_STREQ(email, comp.GetOrganizer().GetEmail());
    // An owner name was passed in, but for a task only the address reaches the organizer. The
    // meeting tests below expect the name as well.
    EXPECT_EQ(nullptr, comp.GetOrganizer().GetDisplayName());
    item->destroy();
}

// The third field of the SYSTEMTIME is the day of the week and is ignored, which is why a zero
// stands between month and day.
FILETIME UtcAt(WORD year, WORD month, WORD day, WORD hour, WORD minute)
{
    SYSTEMTIME st{year, month, 0, day, hour, minute, 0, 0};
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// An OLE date counts days from 30 December 1899 with the time as a fraction, so 12:00 adds 0.5. No
// zone is applied: the expected values below are wall-clock times, while those from UtcAt are UTC.
double OleAt(WORD year, WORD month, WORD day, WORD hour, WORD minute)
{
    SYSTEMTIME st{year, month, 0, day, hour, minute, 0, 0};
    double date = 0.0;
    SystemTimeToVariantTime(&st, &date);
    return date;
}

// Items from createAppointment are given back with destroy(). Held in a unique_ptr, they are also
// released when a failed assertion leaves the test early.
struct AppointmentDeleter {
    void operator()(Mail::Appointment *item) const { item->destroy(); }
};
using AppointmentHolder = std::unique_ptr<Mail::Appointment, AppointmentDeleter>;

wchar_t kOwnerName[] = L"Olga Owner";
wchar_t kOwnerEmail[] = L"olga@example.com";

// A yearly meeting on the second Sunday of May at 10:00 in a zone two hours east of UTC, five
// occurrences from 2024-05-12, organised by the owner with a required and an optional attendee.
class MeetingSeriesTest : public CalendarUploadTest {
protected:
    void SetUp() override
    {
        CalendarUploadTest::SetUp();
        // Offsets are minutes to add to UTC. With both equal, no change to daylight time can move
        // the results: 08:00 UTC is 10:00 in any season.
        m_zone.SetStandardOffset(120);
        m_zone.SetDaylightOffset(120);
        m_series = SavedMessage(m_folder.Get(), L"IPM.Appointment");
        SetText(m_series.Get(), PR_SUBJECT_W, L"Board");
        SetText(m_series.Get(), PR_BODY_W, L"Agenda of the series");
        // The recipient type decides the role in the model: MAPI_TO becomes a required attendee,
        // MAPI_CC an optional one.
        AddressList attendees({{L"ann@example.com", MAPI_TO}, {L"bob@example.com", MAPI_CC}});
        ASSERT_EQ(S_OK, m_series->ModifyRecipients(MODRECIP_ADD, attendees.Get()));
        m_appt = std::make_unique<Mapi::Appt>(m_series.Get(), m_store);
        m_appt->SetMeetingStatus(Olk::olMeeting);
        m_appt->SetResponseStatus(Olk::olResponseOrganized);
        m_appt->SetInvitationsSent(1);
        m_appt->SetDuration(60);
        Mapi::COutlookRecurrencePattern &pattern = m_appt->GetRecurrencePatternRef();
        pattern.SetOutlookRecurrencePatternTZ(m_zone);
        // Instance 2, mask 0x01 and month 5 together say second Sunday of May. The five dates are
        // 12 May 2024, 11 May 2025, 10 May 2026, 9 May 2027 and 14 May 2028; the tests below name
        // occurrences by these days at 08:00 UTC.
        pattern.SetRecurrenceType(Olk::olRecursYearNth);
        pattern.SetInstance(2);
        pattern.SetDayOfWeekMask(0x01);
        pattern.SetMonthOfYear(5);
        pattern.SetStartDateTime(UtcAt(2024, 5, 12, 8, 0));
        pattern.SetEndDateTime(UtcAt(2024, 5, 12, 9, 0));
        pattern.SetOccurrences(5);
    }

    // Valid only until SaveAndConvert, which drops m_appt; changes to the pattern have to come
    // before that call.
    Mapi::COutlookRecurrencePattern &Pattern() { return m_appt->GetRecurrencePatternRef(); }

    // Saves the pattern and the series, then converts the series through a new access object.
    AppointmentHolder SaveAndConvert()
    {
        // The checks here are EXPECT, as the fatal ASSERT forms can only be used in functions that
        // return nothing.
        EXPECT_EQ(S_OK, Pattern().SaveRecurrence());
        EXPECT_EQ(S_OK, m_series->SaveChanges(KEEP_OPEN_READWRITE));
        // Without the old access object, the conversion below depends on what was saved.
        m_appt.reset();
        AppointmentHolder item(Mail::Appointment::createAppointment());
        Mapi::Appt again(m_series.Get(), m_store);
        Mail::OLToKorvexAppt converter(nullptr);
        EXPECT_EQ(S_OK, converter.ConvertAppt(nullptr, m_store, again, *item, kOwnerName, kOwnerEmail));
        return item;
    }

    Mail::TimeZone m_zone{L"Fixed +2"};
    ComPtr<IMessage> m_series;
    // Declared after m_series and therefore destroyed before it, as the access object was made
    // from a plain pointer to that message.
    std::unique_ptr<Mapi::Appt> m_appt;
};

TEST_F(MeetingSeriesTest, SeriesRuleOrganizerAndAttendees)
{
    AppointmentHolder item = SaveAndConvert();
    ASSERT_TRUE(item->HasDefaultInv());
    ASSERT_EQ(1, item->GetDefaultInv().NumComps());
    const Mail::Comp &comp = item->GetDefaultInv().CompAt(0);
    // The start was given as 08:00 UTC and arrives as 10:00, the wall-clock time of the series'
    // zone.
    EXPECT_DOUBLE_EQ(OleAt(2024, 5, 12, 10, 0), comp.GetStartDate());
    EXPECT_DOUBLE_EQ(OleAt(2024, 5, 12, 11, 0), comp.GetEndDate());
    const Mail::_Recurrence &rule = comp.GetRecurrence();
    EXPECT_EQ(Mail::RecurrenceType::YearlyByWeekday, rule.type.GetRecurrenceTypeValue());
    // For this rule type the three numbers are the instance, the weekday mask and the month, as
    // set in SetUp.
    EXPECT_EQ(2, rule.first);
    EXPECT_EQ(0x01, rule.second);
    EXPECT_EQ(5, rule.third);
    // The flag tells how to read endValue: here it is unset and the value is the number of
    // occurrences, 5; when it is set, the value is a date.
    EXPECT_FALSE(rule.untilFlag);
    EXPECT_EQ(5.0, rule.endValue);
    ASSERT_TRUE(comp.HasOrganizer());
    EXPECT_STREQ(kOwnerEmail, comp.GetOrganizer().GetEmail());
    EXPECT_STREQ(kOwnerName, comp.GetOrganizer().GetDisplayName());
    EXPECT_EQ(nullptr, comp.GetOrganizer().GetSentBy());
    ASSERT_EQ(2, comp.GetNumAttendees());
    EXPECT_STREQ(L"ann@example.com", comp.GetAttendeeAt(0).GetEmail());
    EXPECT_EQ(Mail::Attendee::Role::Required, comp.GetAttendeeAt(0).GetRole().GetRoleValue());
    EXPECT_STREQ(L"bob@example.com", comp.GetAttendeeAt(1).GetEmail());
    EXPECT_EQ(Mail::Attendee::Role::Optional, comp.GetAttendeeAt(1).GetRole().GetRoleValue());
    EXPECT_FALSE(comp.GetIsDraft());
    Mail::OLToKorvexAppt converter(nullptr);
    // Starts with the opposite of the expected answer, so a call that leaves it untouched fails.
    BOOL until = TRUE;
    EXPECT_TRUE(converter.IsRecurUntil(m_series.Get(), TRUE, until));
    EXPECT_FALSE(until);
    EXPECT_EQ(0, item->NumExceptions());
    EXPECT_EQ(0, item->NumCancelExceptions());
}

TEST_F(MeetingSeriesTest, DeletedAndModifiedOccurrencesBecomeTheirInvitations)
{
    Mapi::COutlookRecurrencePattern &pattern = Pattern();
    int deleted = 0;
    // The second occurrence by its original start, 10:00 in the zone. The record returned belongs
    // to the pattern and reaches the message when the pattern is saved.
    Mapi::COutlookRecurrenceException *moved = pattern.GetOccurrence(UtcAt(2025, 5, 11, 8, 0), &deleted);
    ASSERT_NE(nullptr, moved);
    moved->SetSubject(L"Board, moved");
    {
        // The block releases the embedded message and its attachment before the series itself is
        // saved.
        ComPtr<IMessage> occurrence;
        ComPtr<IAttach> attachment;
        ASSERT_EQ(S_OK, moved->OpenAppointment(m_series.Get(), occurrence.Put(), attachment.Put()));
        // The access object for an occurrence takes its record, its attachment and the series
        // besides the embedded message.
        Mapi::Appt exception(occurrence.Get(), m_store, moved, attachment.Get(), m_series.Get());
        wchar_t subject[] = L"Board, moved";
        exception.SetSubject(subject);
        // One hour later than the original: 09:00 UTC is 11:00 in the zone, so the converted
        // component must start at 11:00 and still name 10:00 as its original date.
        FILETIME start = UtcAt(2025, 5, 11, 9, 0);
        FILETIME end = UtcAt(2025, 5, 11, 10, 0);
        exception.SetStartTime(&start, &m_zone);
        exception.SetEndTime(&end, &m_zone);
        // Saved from the inside out. In MAPI the embedded message is committed into its
        // attachment, the attachment into the series, and the series by its own SaveChanges, which
        // SaveAndConvert calls.
        ASSERT_EQ(S_OK, occurrence->SaveChanges(KEEP_OPEN_READWRITE));
        ASSERT_EQ(S_OK, attachment->SaveChanges(KEEP_OPEN_READWRITE));
    }
    // The third occurrence is marked as deleted. It gets no message of its own and comes out as a
    // cancellation, known by its original date alone.
    Mapi::COutlookRecurrenceException *dropped = pattern.GetOccurrence(UtcAt(2026, 5, 10, 8, 0), &deleted);
    ASSERT_NE(nullptr, dropped);
    dropped->SetDeleted(TRUE);
    {
        // An ordinary file on the series, beside the embedded message of the moved occurrence. The
        // converted occurrence must receive the first and not the second.
        ULONG number = 0;
        ComPtr<IAttach> file;
        ASSERT_EQ(S_OK, m_series->CreateAttach(nullptr, 0, &number, file.Put()));
        Set(file.Get(), SPropValue{PR_ATTACH_METHOD, 0, {.l = ATTACH_BY_VALUE}});
        SetText(file.Get(), PR_ATTACH_FILENAME_W, L"minutes.txt");
        ASSERT_EQ(S_OK, file->SaveChanges(KEEP_OPEN_READWRITE));
    }

    AppointmentHolder item = SaveAndConvert();
    ASSERT_EQ(1, item->NumCancelExceptions());
    const Mail::Inv &cancelled = item->CancelExceptionAt(0);
    ASSERT_EQ(1, cancelled.NumComps());
    EXPECT_TRUE(cancelled.CompAt(0).GetIsException());
    EXPECT_DOUBLE_EQ(OleAt(2026, 5, 10, 10, 0), cancelled.CompAt(0).GetOrigDate());

    ASSERT_EQ(1, item->NumExceptions());
    const Mail::Inv &modified = item->ExceptionAt(0);
    ASSERT_EQ(1, modified.NumComps());
    const Mail::Comp &comp = modified.CompAt(0);
    EXPECT_TRUE(comp.GetIsException());
    EXPECT_DOUBLE_EQ(OleAt(2025, 5, 11, 10, 0), comp.GetOrigDate());
    EXPECT_DOUBLE_EQ(OleAt(2025, 5, 11, 11, 0), comp.GetStartDate());
    ASSERT_NE(nullptr, comp.GetSubject());
    EXPECT_STREQ(L"Board, moved", comp.GetSubject());
    ASSERT_NE(nullptr, modified.GetBody());
    // No body was written to the occurrence's message, so the text of the series stands in for it.
    EXPECT_STREQ(L"Agenda of the series", modified.GetBody());
    // Its message carries the series' file but none of the series' occurrences.
    ASSERT_NE(nullptr, modified.GetMapiMsg());
    ComPtr<IMAPITable> attachments;
    ASSERT_EQ(S_OK, modified.GetMapiMsg()->GetAttachmentTable(MAPI_UNICODE, attachments.Put()));
    // The macro declares a tag array of fixed size with the layout of SPropTagArray, which is why
    // the cast below works. The columns of each row follow this order: the method at 0, the file
    // name at 1.
    SizedSPropTagArray(2, columns) = {2, {PR_ATTACH_METHOD, PR_ATTACH_FILENAME_W}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, HrQueryAllRows(attachments.Get(), reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr,
                                   0, &rows));
    ASSERT_EQ(1u, rows->cRows);
    EXPECT_EQ(ATTACH_BY_VALUE, rows->aRow[0].lpProps[0].Value.l);
    EXPECT_STREQ(L"minutes.txt", rows->aRow[0].lpProps[1].Value.lpszW);
    // The row set was allocated by HrQueryAllRows and is freed together with its property values.
    FreeProws(rows);
    // The attendees of the series go with the occurrence.
    EXPECT_EQ(2, comp.GetNumAttendees());
}

TEST_F(MeetingSeriesTest, SeriesEndingByDateGivesTheUntilFlagAndTheDate)
{
    // Replaces the count from SetUp. 9 May 2027 is the fourth occurrence, so the end date and the
    // earlier count of five would give different series.
    Pattern().SetEndDate(UtcAt(2027, 5, 9, 8, 0), TRUE);
    AppointmentHolder item = SaveAndConvert();
    const Mail::_Recurrence &rule = item->GetDefaultInv().CompAt(0).GetRecurrence();
    EXPECT_TRUE(rule.untilFlag);
    // Only the day is kept: the end was given as 08:00 UTC and arrives as midnight.
    EXPECT_DOUBLE_EQ(OleAt(2027, 5, 9, 0, 0), rule.endValue);
    Mail::OLToKorvexAppt converter(nullptr);
    BOOL until = FALSE;
    EXPECT_TRUE(converter.IsRecurUntil(m_series.Get(), TRUE, until));
    EXPECT_TRUE(until);
}

// A hidden exception attachment is found by its replace time; one of another class is passed
// over, and an occurrence without one gets a new attachment marked as an exception's.
TEST_F(MeetingSeriesTest, OccurrenceMessagesAreFoundByReplaceTimeOrMade)
{
    ASSERT_EQ(S_OK, Pattern().SaveRecurrence());
    ULONG foreignNumber = 0;
    {
        // This attachment agrees with a real exception's in method, flag, hidden mark and replace
        // time. The message class alone differs, so a search that did not look at the class would
        // take it.
        ComPtr<IAttach> foreign;
        ASSERT_EQ(S_OK, m_series->CreateAttach(nullptr, 0, &foreignNumber, foreign.Put()));
        Set(foreign.Get(), SPropValue{PR_ATTACH_METHOD, 0, {.l = ATTACH_EMBEDDED_MSG}});
        Set(foreign.Get(), SPropValue{PR_ATTACHMENT_FLAGS, 0, {.l = 0x2}});
        Set(foreign.Get(), SPropValue{PR_ATTACHMENT_HIDDEN, 0, {.b = 1}});
        ComPtr<IMessage> embedded;
        // MAPI_CREATE with MAPI_MODIFY makes the embedded message, as the new attachment has no
        // data yet.
        ASSERT_EQ(S_OK, foreign->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                              reinterpret_cast<IUnknown **>(embedded.Put())));
        SetText(embedded.Get(), PR_MESSAGE_CLASS_W, L"IPM.Note");
        SPropValue replaced{Mapi::NAMED_PROP(Mapi::NamedProps::PidLidExceptionReplaceTime, PT_SYSTIME, m_np), 0, {}};
        replaced.Value.ft = UtcAt(2025, 5, 11, 8, 0);
        Set(embedded.Get(), replaced);
        ASSERT_EQ(S_OK, embedded->SaveChanges(KEEP_OPEN_READWRITE));
        ASSERT_EQ(S_OK, foreign->SaveChanges(KEEP_OPEN_READWRITE));
    }
    int deleted = 0;
    Mapi::COutlookRecurrenceException *record = Pattern().GetOccurrence(UtcAt(2025, 5, 11, 8, 0), &deleted);
    ASSERT_NE(nullptr, record);
    ULONG madeNumber = 0;
    {
        ComPtr<IMessage> occurrence;
        ComPtr<IAttach> attachment;
        ASSERT_EQ(S_OK, record->OpenAppointment(m_series.Get(), occurrence.Put(), attachment.Put()));
        // The attachment number identifies an attachment within its message, so comparing numbers
        // tells whether one was found or made.
        madeNumber = static_cast<ULONG>(Long(attachment.Get(), PR_ATTACH_NUM));
        EXPECT_NE(foreignNumber, madeNumber);
        EXPECT_EQ(0x2, Long(attachment.Get(), PR_ATTACHMENT_FLAGS));
        EXPECT_EQ(ATTACH_EMBEDDED_MSG, Long(attachment.Get(), PR_ATTACH_METHOD));
        Buffer<SPropValue> hidden;
        ASSERT_EQ(S_OK, HrGetOneProp(attachment.Get(), PR_ATTACHMENT_HIDDEN, &hidden));
        EXPECT_TRUE(hidden->Value.b);
        EXPECT_EQ(Mapi::kExceptionMessageClass, Text(occurrence.Get(), PR_MESSAGE_CLASS_W));
        Buffer<SPropValue> replaced;
        ASSERT_EQ(S_OK, HrGetOneProp(occurrence.Get(),
                                     Mapi::NAMED_PROP(Mapi::NamedProps::PidLidExceptionReplaceTime, PT_SYSTIME, m_np),
                                     &replaced));
        // The replace time is the original start in UTC, 08:00, and not the 10:00 of the zone; the
        // search for an existing message compares against it.
        const FILETIME original = UtcAt(2025, 5, 11, 8, 0);
        EXPECT_EQ(0, CompareFileTime(&replaced->Value.ft, &original));
        ASSERT_EQ(S_OK, occurrence->SaveChanges(KEEP_OPEN_READWRITE));
        ASSERT_EQ(S_OK, attachment->SaveChanges(KEEP_OPEN_READWRITE));
        ASSERT_EQ(S_OK, m_series->SaveChanges(KEEP_OPEN_READWRITE));
    }
    {
        // The same record is opened a second time after all interfaces of the first were released;
        // the same number proves that the saved attachment was found.
        ComPtr<IMessage> occurrence;
        ComPtr<IAttach> attachment;
        ASSERT_EQ(S_OK, record->OpenAppointment(m_series.Get(), occurrence.Put(), attachment.Put()));
        EXPECT_EQ(madeNumber, static_cast<ULONG>(Long(attachment.Get(), PR_ATTACH_NUM)));
    }
    Mapi::COutlookRecurrenceException *other = Pattern().GetOccurrence(UtcAt(2026, 5, 10, 8, 0), &deleted);
    ASSERT_NE(nullptr, other);
    ComPtr<IMessage> occurrence;
    ComPtr<IAttach> attachment;
    ASSERT_EQ(S_OK, other->OpenAppointment(m_series.Get(), occurrence.Put(), attachment.Put()));
    const ULONG otherNumber = static_cast<ULONG>(Long(attachment.Get(), PR_ATTACH_NUM));
    // There are now two candidates on the series, one with another class and one with another
    // replace time. Neither fits the occurrence of 2026, so a third attachment is made.
    EXPECT_NE(madeNumber, otherNumber);
    EXPECT_NE(foreignNumber, otherNumber);
}

// How the raw blob ends, read without the pattern: the end type sits after the pattern type's
// own fields; anything the reader cannot place gives FALSE.
TEST_F(CalendarUploadTest, RecurUntilReadsTheEndTypeOfTheRawBlob)
{
    // One blob and its outcome. endAt is the offset of the two-byte end type, until counts only
    // when result is TRUE, and line is the log text expected, or null where none is looked for.
    struct Case {
        const char *what;
        BOOL appointment;
        size_t size;
        BYTE patternType;
        size_t endAt;
        BYTE endType;
        BOOL result;
        BOOL until;
        const wchar_t *line;
    };
    // The offsets grow with the fields of the pattern type: the end type stands at 22 for type 0,
    // 4 bytes later for types 1 and 2, and 8 bytes later for type 3. A series that never ends also
    // gives FALSE, but with a warning and not an error.
    const Case cases[] = {
        {"daily by count", TRUE, 40, 0, 22, 0x22, TRUE, FALSE, nullptr},
        {"weekly by date", TRUE, 40, 1, 26, 0x21, TRUE, TRUE, nullptr},
        {"monthly by date", TRUE, 40, 2, 26, 0x21, TRUE, TRUE, nullptr},
        {"nth weekday by count, task", FALSE, 40, 3, 30, 0x22, TRUE, FALSE, nullptr},
        {"never ends", TRUE, 40, 0, 22, 0x23, FALSE, FALSE, L"this recurrence never ends"},
        {"bad end type", TRUE, 40, 1, 26, 0x24, FALSE, FALSE, L"invalid end of recurrence type 24"},
        {"unknown pattern type", TRUE, 40, 4, 30, 0x21, FALSE, FALSE, L"unknown constant value 4"},
        {"six bytes", TRUE, 6, 0, 0, 0, FALSE, FALSE, L"not enough bytes in the recurrence stream 6"},
        {"cut before the end type", TRUE, 30, 3, 30, 0, FALSE, FALSE,
         L"not enough bytes in the recurrence stream (2) 30"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IMessage> message = SavedMessage(m_folder.Get(), c.appointment ? L"IPM.Appointment" : L"IPM.Task");
        std::vector<BYTE> blob(c.size, 0);
        // The pattern type is byte 6, which the blob of six bytes does not have.
        if (c.size > 6) {
            blob[6] = c.patternType;
        }
        // The end type is written low byte first, so 0x21 followed by 0x20 reads as 0x2021. It is
        // left out when it does not fit: in the cut case it would begin at 30, just past the 30
        // bytes of the blob.
        if (c.endAt + 1 < c.size) {
            blob[c.endAt] = c.endType;
            blob[c.endAt + 1] = 0x20;
        }
        // Appointments and tasks keep the blob under different named properties; the same flag is
        // passed to IsRecurUntil so that it reads the one written here.
        SPropValue value{Mapi::NAMED_PROP(c.appointment ? Mapi::NamedProps::PidLidAppointmentRecur
                                                        : Mapi::NamedProps::PidLidTaskRecurrence,
                                          PT_BINARY, m_np),
                         0,
                         {}};
        // The value points into the vector, so blob has to stay alive and unchanged until Set is
        // done.
        value.Value.bin = SBinary{static_cast<ULONG>(blob.size()), blob.data()};
        Set(message.Get(), value);
        Mail::OLToKorvexAppt converter(nullptr);
        LogCapture log;
        // Neither TRUE nor FALSE, so a successful call that does not write the answer fails the
        // comparison.
        BOOL until = 2;
        EXPECT_EQ(c.result, converter.IsRecurUntil(message.Get(), c.appointment, until));
        if (c.result) {
            EXPECT_EQ(c.until, until);
        }
        if (c.line) {
            const DWORD level = c.endType == 0x23 ? Util::LogBits::Warning : Util::LogBits::Error;
            EXPECT_EQ(1u, log.Count(level, c.line));
        }
    }
    Mail::OLToKorvexAppt converter(nullptr);
    BOOL until = FALSE;
    ComPtr<IMessage> plain = SavedMessage(m_folder.Get(), L"IPM.Appointment");
    // A message without the property, and no message at all, both give FALSE.
    EXPECT_FALSE(converter.IsRecurUntil(plain.Get(), TRUE, until));
    EXPECT_FALSE(converter.IsRecurUntil(nullptr, TRUE, until));
}

// The occurrence on the day of the change to daylight time at a time the change skips: its
// message is found again by its replace time, not made anew (which would lose its times).
TEST_F(CalendarUploadTest, AnOccurrenceAtATimeTheChangeSkipsIsFoundAgain)
{
    ComPtr<IMessage> series = SavedMessage(m_folder.Get(), L"IPM.Appointment");
    Mapi::Appt appt(series.Get(), m_store);
    Mapi::COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
    Mail::TimeZone york(L"America/New_York");
    york.SetStandardOffset(-300);
    // First Sunday of November back to standard time and second Sunday of March to daylight time,
    // both at 02:00; in 2024 the latter is 10 March.
    york.SetDaylightOffset(-240);
    york.SetStandardStart(1, 0, 11, 2, 0, 0, 0);
    york.SetDaylightStart(2, 0, 3, 2, 0, 0, 0);
    pattern.SetOutlookRecurrencePatternTZ(york);
    pattern.SetRecurrenceType(Olk::olRecursWeekly);
    pattern.SetDayOfWeekMask(0x01);
    pattern.SetStartDateTime(DayOf(2024, 3, 3));
    // 150 and 210 minutes are 02:30 and 03:30. On 10 March 2024 the clock goes from 02:00 straight
    // to 03:00, so the start of the second occurrence does not exist that day.
    pattern.SetTimesOfDay(150, 210);
    pattern.SetOccurrences(3);
    int deleted = 0;
    // 07:30 UTC is 02:30 with the standard offset of -300 minutes, though clocks there already
    // show 03:30. The lookup has to lead to the occurrence all the same, and its original time
    // stays at 150 minutes after midnight.
    Mapi::COutlookRecurrenceException *record = pattern.GetOccurrence(UtcAt(2024, 3, 10, 7, 30), &deleted);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(DayOf(2024, 3, 10) + 150, record->GetOriginalDateTime());
    LONG made = -1;
    {
        ComPtr<IMessage> occurrence;
        ComPtr<IAttach> attachment;
        ASSERT_EQ(S_OK, record->OpenAppointment(series.Get(), occurrence.Put(), attachment.Put()));
        made = Long(attachment.Get(), PR_ATTACH_NUM);
        ASSERT_EQ(S_OK, occurrence->SaveChanges(KEEP_OPEN_READWRITE));
        ASSERT_EQ(S_OK, attachment->SaveChanges(KEEP_OPEN_READWRITE));
    }
    ComPtr<IMessage> occurrence;
    ComPtr<IAttach> attachment;
    ASSERT_EQ(S_OK, record->OpenAppointment(series.Get(), occurrence.Put(), attachment.Put()));
    // A new number would mean the replace time written for the skipped hour did not match when it
    // was computed again.
    EXPECT_EQ(made, Long(attachment.Get(), PR_ATTACH_NUM));
}

// Local series as the server receives their rules: the pattern's week start and yearly interval,
// a day that shorter months lack as the client shows it (their last day) unless those occurrences
// are all deleted, and a start the change to daylight time skips at its wall-clock time.
TEST_F(CalendarUploadTest, LocalSeriesReachTheModelWithTheRulesTheirDatesNeed)
{
    struct Case {
        const char *name;
        // A plain function pointer is enough, as the lambdas capture nothing; each fills a pattern
        // that has been given UTC as its zone.
        void (*set)(Mapi::COutlookRecurrencePattern &);
        Mail::RecurrenceType::Value type;
        int weekStart, yearInterval;
        BOOL toMonthEnd;
        // TRUE when the rule has to move a missing day to the last day of the month; FALSE when
        // such months are left out or do not occur.
        double count;
        int cancelled;
        double start;  // the series' wall-clock start; 0: not looked at
    };
    const Case cases[] = {
        {"weeks from Sunday",
         [](Mapi::COutlookRecurrencePattern &p) {
             // The week start matters with an interval of two. With weeks from Sunday, the days
             // are 7, 8, 21 and 22 January; with weeks from Monday, the 7th would end its week and
             // the next days would be the 15th and the 21st.
             p.SetRecurrenceType(Olk::olRecursWeekly);
             p.SetInterval(2);
             p.SetDayOfWeekMask(0x03);
             p.SetFirstDayOfWeek(0);
             p.SetStartDateTime(DayOf(2024, 1, 7));
             p.SetOccurrences(4);
         },
         Mail::RecurrenceType::Weekly, 0, 0, FALSE, 4, 0, 0},
        {"the 31st falls on shorter months' last day",
         [](Mapi::COutlookRecurrencePattern &p) {
             // The five dates are 31 January, 29 February, 31 March, 30 April and 31 May.
             p.SetRecurrenceType(Olk::olRecursMonthly);
             p.SetDayOfMonth(31);
             p.SetStartDateTime(DayOf(2024, 1, 31));
             p.SetOccurrences(5);
         },
         Mail::RecurrenceType::MonthlyByDay, 1, 0, TRUE, 5, 0, 0},
        {"the 31st whose month ends are deleted",
         [](Mapi::COutlookRecurrencePattern &p) {
             // The same dates with 29 February and 30 April deleted. What remains is what a rule
             // gives that skips short months, so the count drops to 3 and no cancellation is
             // needed.
             p.SetRecurrenceType(Olk::olRecursMonthly);
             p.SetDayOfMonth(31);
             p.SetStartDateTime(DayOf(2024, 1, 31));
             // The series starts at 09:00 and its zone is UTC, so the occurrences below are found
             // at 9:00 of their day.
             p.SetTimesOfDay(540, 600);
             p.SetOccurrences(5);
             int deleted = 0;
             for (WORD month : {2, 4}) {
                 const WORD day = month == 2 ? 29 : 30;
                 p.GetOccurrence(UtcAt(2024, month, day, 9, 0), &deleted)->SetDeleted(TRUE);
             }
         },
         Mail::RecurrenceType::MonthlyByDay, 1, 0, FALSE, 3, 0, 0},
        {"29 February every four years",
         [](Mapi::COutlookRecurrencePattern &p) {
             p.SetRecurrenceType(Olk::olRecursYearly);
             p.SetInterval(4);
             p.SetDayOfMonth(29);
             p.SetMonthOfYear(2);
             p.SetStartDateTime(DayOf(2024, 2, 29));
             p.SetOccurrences(3);
         },
         Mail::RecurrenceType::YearlyByDay, 1, 1, FALSE, 3, 0, 0},
        {"29 February, the 28th in common years",
         [](Mapi::COutlookRecurrencePattern &p) {
             // With three yearly occurrences, 29 February 2024 is followed by the 28th in 2025 and
             // 2026, so the rule has to move to the month's end.
             p.SetRecurrenceType(Olk::olRecursYearly);
             p.SetDayOfMonth(29);
             p.SetMonthOfYear(2);
             p.SetStartDateTime(DayOf(2024, 2, 29));
             p.SetOccurrences(3);
         },
         Mail::RecurrenceType::YearlyByDay, 1, 1, TRUE, 3, 0, 0},
        {"a start the change skips, a deleted occurrence",
         [](Mapi::COutlookRecurrencePattern &p) {
             // Replaces the UTC zone that the loop has set, before the dates are given.
             Mail::TimeZone york(L"America/New_York");
             york.SetStandardOffset(-300);
             york.SetDaylightOffset(-240);
             york.SetStandardStart(1, 0, 11, 2, 0, 0, 0);
             york.SetDaylightStart(2, 0, 3, 2, 0, 0, 0);
             p.SetOutlookRecurrencePatternTZ(york);
             p.SetRecurrenceType(Olk::olRecursWeekly);
             p.SetDayOfWeekMask(0x01);
             p.SetStartDateTime(DayOf(2024, 3, 10));
             p.SetTimesOfDay(150, 210);
             p.SetOccurrences(3);
             int deleted = 0;
             // A week after the change the offset is -240 minutes, so 02:30 is 06:30 UTC. The
             // count stays at 3, and the deleted occurrence becomes a cancellation.
             p.GetOccurrence(UtcAt(2024, 3, 17, 6, 30), &deleted)->SetDeleted(TRUE);
         },
         Mail::RecurrenceType::Weekly, 0, 0, FALSE, 3, 1, OleAt(2024, 3, 10, 2, 30)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IMessage> message = SavedMessage(m_folder.Get(), L"IPM.Appointment");
        SetText(message.Get(), PR_SUBJECT_W, L"Local");
        {
            Mapi::Appt appt(message.Get(), m_store);
            Mapi::COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
            pattern.SetOutlookRecurrencePatternTZ(Mail::TimeZone(L"UTC"));
            // The case may replace the zone set above, so it runs after it and before the pattern
            // is saved.
            c.set(pattern);
            ASSERT_EQ(S_OK, pattern.SaveRecurrence());
            ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
        }
        AppointmentHolder item(Mail::Appointment::createAppointment());
        Mapi::Appt again(message.Get(), m_store);
        Mail::OLToKorvexAppt converter(nullptr);
        ASSERT_EQ(S_OK, converter.ConvertAppt(nullptr, m_store, again, *item, kOwnerName, kOwnerEmail));
        const Mail::Comp &comp = item->GetDefaultInv().CompAt(0);
        const Mail::_Recurrence &rule = comp.GetRecurrence();
        EXPECT_EQ(c.type, rule.type.GetRecurrenceTypeValue());
        // The week start is compared for weekly rules alone; the value in the other cases is not
        // looked at.
        if (c.type == Mail::RecurrenceType::Weekly) {
            EXPECT_EQ(c.weekStart, rule.weekStart);
        }
        EXPECT_EQ(c.yearInterval, rule.yearInterval);
        EXPECT_EQ(c.toMonthEnd, rule.toMonthEnd);
        EXPECT_FALSE(rule.untilFlag);
        EXPECT_EQ(c.count, rule.endValue);
        ASSERT_EQ(c.cancelled, item->NumCancelExceptions());
        // A case that sets start must also delete the occurrence of 17 March 2024 at 02:30, as its
        // cancellation is checked here. The assertion on the number of cancellations above keeps
        // the index valid.
        if (c.start) {
            EXPECT_DOUBLE_EQ(c.start, comp.GetStartDate());
            EXPECT_DOUBLE_EQ(OleAt(2024, 3, 17, 2, 30), item->CancelExceptionAt(0).CompAt(0).GetOrigDate());
        }
    }
}

}  // namespace calendar_upload_test
}  // namespace Korvex::Test
