// Recurrence patterns and the upload converters on items of the personal-folders stand-in: a
// saved series loads back through a new access object, and a task reaches the server model.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapix.h>

#include <string>

#include "Convert/COutlookRecurrenceException.h"
#include "Convert/COutlookRecurrencePattern.h"
#include "Convert/OLToKorvexTask.h"
#include "Convert/OlkEnums.h"
#include "Mapi/Appointment.h"
#include "Mapi/Appt.h"
#include "Mapi/Comp.h"
#include "Mapi/Inv.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/Task.h"
#include "LogCapture.h"
#include "StoreTest.h"

namespace Korvex::Test {
namespace calendar_upload_test {

ULONG DayOf(WORD year, WORD month, WORD day)
{
    SYSTEMTIME st{year, month, 0, day, 0, 0, 0, 0};
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return static_cast<ULONG>(((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 600000000ULL);
}

class CalendarUploadTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_store = OpenRegisteredStore();
        m_folder = NewFolder(Ipm(m_store).Get(), L"Calendar");
        m_np = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_store);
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
        pattern.SetDayOfWeekMask(0x2A);
        const ULONGLONG start = (static_cast<ULONGLONG>(DayOf(2024, 1, 3)) + 540) * 600000000ULL;
        pattern.SetStartDateTime(FILETIME{static_cast<DWORD>(start), static_cast<DWORD>(start >> 32)});
        pattern.SetOccurrences(8);
        int deleted = 0;
        const ULONGLONG monday = (static_cast<ULONGLONG>(DayOf(2024, 1, 8)) + 540) * 600000000ULL;
        Mapi::COutlookRecurrenceException *moved =
            pattern.GetOccurrence(FILETIME{static_cast<DWORD>(monday), static_cast<DWORD>(monday >> 32)}, &deleted);
        ASSERT_NE(nullptr, moved);
        moved->SetSubject(L"\u00dcberblick");
        moved->SetLocation(L"Caf\u00e9");
        ASSERT_EQ(S_OK, pattern.SaveRecurrence());
        ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    }
    Mapi::Appt again(message.Get(), m_store);
    Mapi::COutlookRecurrencePattern &loaded = again.GetRecurrencePatternRef();
    LogCapture log;
    const HRESULT loadedHr = loaded.LoadRecurrence(nullptr, nullptr, FALSE);
    for (const auto &line : log.Lines()) {
        if (line.level == Util::LogBits::Error) {
            ADD_FAILURE() << std::string(line.text.begin(), line.text.end());
        }
    }
    ASSERT_EQ(S_OK, loadedHr);
    EXPECT_EQ(DayOf(2024, 1, 19), loaded.GetEndDate());
    EXPECT_EQ(0x3008u, loaded.GetWriterVersion());
    ASSERT_EQ(1u, loaded.GetExceptionCount());
    ASSERT_NE(nullptr, loaded.GetException(0));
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
    EXPECT_EQ(949998.0, comp.GetStartDate());
    EXPECT_EQ(949998.0, comp.GetEndDate());
    EXPECT_EQ(949998.0, comp.GetCompletedDate());
    EXPECT_EQ(37, comp.GetPercentComplete());
    ASSERT_NE(nullptr, comp.GetLocation());
    EXPECT_EQ(255u, wcslen(comp.GetLocation()));
    ASSERT_TRUE(comp.HasOrganizer());
    EXPECT_STREQ(email, comp.GetOrganizer().GetEmail());
    EXPECT_EQ(nullptr, comp.GetOrganizer().GetDisplayName());
    item->destroy();
}

}  // namespace calendar_upload_test
}  // namespace Korvex::Test
