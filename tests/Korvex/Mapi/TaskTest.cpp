// The task access object: dates kept in the machine's local time beside the common start and end
// in UTC, the no-date value, and the accessor table.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapix.h>

#include <string>

#include "Convert/ZoneFileTime.h"
#include "Mapi/AttachmentHelpers.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/Task.h"
#include "StoreTest.h"

namespace Korvex::Test {
namespace task_test {

using Mapi::NamedProps;
using Mapi::Task;

// The third member of SYSTEMTIME is the day of the week. SystemTimeToFileTime ignores it, so 0
// will do for any date.
FILETIME TaskUtc(WORD year, WORD month, WORD day, WORD hour, WORD minute)
{
    SYSTEMTIME st{year, month, 0, day, hour, minute, 0, 0};
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// Joins the two halves into one 64-bit number so that EXPECT_EQ can compare times. The cast must
// come before the shift, because shifting a 32-bit value by 32 bits is undefined.
ULONGLONG TaskTicks(const FILETIME &ft)
{
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

class TaskTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_store = OpenRegisteredStore();
        m_message = SavedMessage(Ipm(m_store).Get(), L"IPM.Task");
        m_np = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_store);
    }
    // The type is part of the tag, so asking for the same index with another type asks for a
    // different property.
    ULONG Named(NamedProps::PropIdx index, ULONG type) const { return Mapi::NAMED_PROP(index, type, m_np); }
    FILETIME Time(ULONG tag)
    {
        Buffer<SPropValue> value;
        EXPECT_EQ(S_OK, HrGetOneProp(m_message.Get(), tag, &value)) << std::hex << tag;
        // A failed read is recorded as a test failure and then yields a zero time. ASSERT cannot
        // be used here because it returns without a value.
        return value ? value->Value.ft : FILETIME{};
    }

    // The store and the name mapping are plain pointers that the fixture does not release. Only
    // the message is held by a ComPtr.
    IMsgStore *m_store = nullptr;
    ComPtr<IMessage> m_message;
    NamedProps *m_np = nullptr;
};

// The machine's local time of a UTC time, by the platform's own conversion.
FILETIME MachineLocal(const FILETIME &utc)
{
    SYSTEMTIME system{};
    SYSTEMTIME local{};
    FileTimeToSystemTime(&utc, &system);
    // The null zone means the machine's current one. This call applies the daylight rule for the
    // given date, not for today, so July and January dates each get their own offset.
    SystemTimeToTzSpecificLocalTime(nullptr, &system, &local);
    FILETIME out{};
    SystemTimeToFileTime(&local, &out);
    return out;
}

TEST_F(TaskTest, DatesAreLocalBesideTheCommonTimesInUtc)
{
    Task task(m_message.Get(), m_store);
    // Half an hour before midnight UTC, so a zone ahead of UTC also changes the date: at UTC+2 the
    // local value is 01:30 on 2 July. On a machine set to UTC both stored values are equal and the
    // test cannot tell them apart.
    FILETIME start = TaskUtc(2021, 7, 1, 23, 30);
    EXPECT_EQ(S_OK, task.SetStartDate(&start));
    EXPECT_EQ(TaskTicks(MachineLocal(start)), TaskTicks(Time(Named(NamedProps::PidLidTaskStartDate, PT_SYSTIME))));
    EXPECT_EQ(TaskTicks(start), TaskTicks(Time(Named(NamedProps::PidLidCommonStart, PT_SYSTIME))));
    FILETIME read{};
    EXPECT_EQ(S_OK, task.GetStartDate(&read));
    EXPECT_EQ(TaskTicks(start), TaskTicks(read));

    // This due date lies years before the start date set above, and the call is still expected to
    // succeed.
    FILETIME due = TaskUtc(2012, 5, 10, 22, 0);
    EXPECT_EQ(S_OK, task.SetDueDate(&due));
    EXPECT_EQ(TaskTicks(MachineLocal(due)), TaskTicks(Time(Named(NamedProps::PidLidTaskDueDate, PT_SYSTIME))));
    EXPECT_EQ(TaskTicks(due), TaskTicks(Time(Named(NamedProps::PidLidCommonEnd, PT_SYSTIME))));
    EXPECT_EQ(S_OK, task.GetDueDate(&read));
    EXPECT_EQ(TaskTicks(due), TaskTicks(read));
}

TEST_F(TaskTest, TheNoDateValuePassesUnchanged)
{
    Task task(m_message.Get(), m_store);
    FILETIME none = Mapi::g_ftNoDateMarker;
    EXPECT_EQ(S_OK, task.SetStartDate(&none));
    EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(m_message.Get(), Named(NamedProps::PidLidTaskStartDate, PT_SYSTIME)));
    EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(m_message.Get(), Named(NamedProps::PidLidCommonStart, PT_SYSTIME)));
    // The odd start value shows that GetDueDate writes its output. A task without a due date
    // answers S_OK with the no-date value, not an error.
    FILETIME due{1, 1};
    EXPECT_EQ(S_OK, task.GetDueDate(&due));
    EXPECT_EQ(0x5AE980E0u, due.dwLowDateTime);
    EXPECT_EQ(0u, due.dwHighDateTime);
}

TEST_F(TaskTest, TheAccessorsReadWhatTheyWrite)
{
    Task task(m_message.Get(), m_store);
    EXPECT_EQ(1, task.GetRecurrencePatternRef().GetIsTask());
    EXPECT_EQ(S_OK, task.InitializeNew());
    EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(m_message.Get(), PR_ICON_INDEX));
    EXPECT_EQ(Named(NamedProps::PidLidTaskRecurrence_2, PT_BINARY), task.GetRecurringStreamTag());

    EXPECT_EQ(S_OK, task.SetResetReminder(5));
    // The flag starts at -1, so a getter that wrote nothing would be noticed. The 5 written above
    // reads back as 0, while the 1 written below reads back as 1.
    int flag = -1;
    EXPECT_EQ(S_OK, task.GetResetReminder(&flag));
    EXPECT_EQ(0, flag);
    EXPECT_EQ(S_OK, task.SetIsRecurring(1));
    EXPECT_EQ(S_OK, task.GetIsRecurring(&flag));
    EXPECT_EQ(1, flag);
    EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(m_message.Get(), Named(NamedProps::PidLidRecurring, PT_BOOLEAN)));

    // 0.25 is exact in binary, so the doubles can be compared for equality.
    EXPECT_EQ(S_OK, task.SetPercentComplete(0.25));
    double percent = 0;
    EXPECT_EQ(S_OK, task.GetPercentComplete(&percent));
    EXPECT_EQ(0.25, percent);
    EXPECT_EQ(S_OK, task.SetTotalWork(90));
    long work = 0;
    EXPECT_EQ(S_OK, task.GetTotalWork(&work));
    EXPECT_EQ(90, work);

    wchar_t companies[] = L"Acme; Widgets";
    EXPECT_EQ(S_OK, task.SetCompanies(companies));
    wchar_t *read = nullptr;
    EXPECT_EQ(S_OK, task.GetCompanies(&read));
    EXPECT_STREQ(L"Acme; Widgets", read);
    // The text returned by GetCompanies belongs to the caller, who frees it with FreeBuffer.
    Mapi::Memory::FreeBuffer(read);

    SPropValue empty{};
    empty.ulPropTag = Named(NamedProps::PidLidCompanies, PT_MV_UNICODE);
    wchar_t *none[1] = {nullptr};
    // The count is 0 while the array pointer is valid and its one element is null, so a reader
    // that took the first element without looking at the count would meet a null string. Both a
    // failure and a null result are accepted; a returned text must be empty.
    empty.Value.MVszW = {0, none};
    m_message->SetProps(1, &empty, nullptr);
    read = nullptr;
    if (SUCCEEDED(task.GetCompanies(&read)) && read) {
        EXPECT_STREQ(L"", read);
        Mapi::Memory::FreeBuffer(read);
    }
}

TEST_F(TaskTest, AnEmptyTaskFailsAndLeavesTheOutputAlone)
{
    Task task(static_cast<IMAPIProp *>(nullptr), m_store);
    // The values of 3 are markers: each getter must fail with E_FAIL and leave them as they were.
    FILETIME date{3, 3};
    double percent = 3;
    EXPECT_EQ(E_FAIL, task.GetStartDate(&date));
    EXPECT_EQ(E_FAIL, task.GetPercentComplete(&percent));
    EXPECT_EQ(3u, date.dwLowDateTime);
    EXPECT_EQ(3, percent);
    EXPECT_EQ(E_FAIL, task.SetDueDate(&date));
}

}  // namespace task_test
}  // namespace Korvex::Test
