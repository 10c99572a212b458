// The appointment access object on messages of the personal-folders stand-in: the accessor
// family, exception mode over a stand-in series (a master with a hidden exception attachment),
// the recurrence's removal, the exception attachment helpers and the exception of an occurrence.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapix.h>

#include <string>
#include <vector>

#include "Convert/COutlookRecurrenceException.h"
#include "LogCapture.h"
#include "Mapi/Appt.h"
#include "Mapi/AttachmentHelpers.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/TimeZone.h"
#include "StoreTest.h"

namespace Korvex::Test {
namespace appt_test {

using Mapi::Appt;
using Mapi::COutlookRecurrenceException;
using Mapi::NamedProps;

// The third field of SYSTEMTIME is the day of the week, which SystemTimeToFileTime ignores, so it
// stays 0. The conversion's result is not checked: an impossible date such as 31 June would come
// back as a zero FILETIME.
FILETIME UtcAt(WORD year, WORD month, WORD day, WORD hour, WORD minute)
{
    SYSTEMTIME st{year, month, 0, day, hour, minute, 0, 0};
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// Joins the two halves into one 64-bit count of 100-nanosecond steps, so that times can be
// compared and divided as plain numbers. The high half must be widened before the shift, or its
// bits would be lost.
ULONGLONG Ticks(const FILETIME &ft)
{
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Gives the appointment tests a calendar folder in the registered store and helpers that work on
// raw MAPI objects. Because the helpers write and read properties without going through Appt, a
// test can check what Appt really stored.
class ApptTest : public StoreTest {
protected:
    // The base fixture has to run first, since the store comes from it. The named-property table
    // is looked up last and must exist before the first call of Named; if it is missing, the test
    // body does not run.
    void SetUp() override
    {
        StoreTest::SetUp();
        m_store = OpenRegisteredStore();
        m_folder = NewFolder(Ipm(m_store).Get(), L"Calendar");
        m_np = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_store);
        ASSERT_NE(nullptr, m_np);
    }

    // A named property's id is assigned at run time, so its tag cannot be a constant and is built
    // from the table in m_np. The caller picks the type, which lets a test address the same id
    // under another type.
    ULONG Named(NamedProps::PropIdx index, ULONG type) const { return Mapi::NAMED_PROP(index, type, m_np); }

    // The subject is set after SavedMessage has returned. Tests that look at the message again
    // through its entry id therefore save it first.
    ComPtr<IMessage> Appointment(const wchar_t *subject)
    {
        ComPtr<IMessage> message = SavedMessage(m_folder.Get(), L"IPM.Appointment");
        SetText(message.Get(), PR_SUBJECT_W, subject);
        return message;
    }

    // SPropValue holds its value in a union, so the tag passed in must be of type PT_LONG; nothing
    // here checks it. SetBool and SetTime have the same rule for their own types.
    static void SetLong(IMAPIProp *object, ULONG tag, LONG value)
    {
        SPropValue prop{};
        prop.ulPropTag = tag;
        prop.Value.l = value;
        Set(object, prop);
    }
    static void SetBool(IMAPIProp *object, ULONG tag, bool value)
    {
        SPropValue prop{};
        prop.ulPropTag = tag;
        // MAPI booleans are 16-bit integers, so the C++ bool is turned into TRUE or FALSE
        // explicitly.
        prop.Value.b = value ? TRUE : FALSE;
        Set(object, prop);
    }
    static void SetTime(IMAPIProp *object, ULONG tag, const FILETIME &value)
    {
        SPropValue prop{};
        prop.ulPropTag = tag;
        prop.Value.ft = value;
        Set(object, prop);
    }

    // A hidden embedded message of the class (flags and hidden as an exception's when asked);
    // its number.
    ULONG AddEmbedded(IMessage *master, const wchar_t *messageClass, bool exceptionMarks, ComPtr<IAttach> *keep = nullptr,
                      ComPtr<IMessage> *keepMessage = nullptr)
    {
        // CreateAttach picks the attachment number. Tests compare these returned numbers with the
        // attachment table instead of assuming values.
        ULONG number = 0;
        ComPtr<IAttach> attach;
        EXPECT_EQ(S_OK, master->CreateAttach(nullptr, 0, &number, attach.Put()));
        // The method has to say embedded message before PR_ATTACH_DATA_OBJ is opened as an
        // IMessage below.
        SetLong(attach.Get(), PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
        if (exceptionMarks) {
            SetLong(attach.Get(), PR_ATTACHMENT_FLAGS, 0x2);
            SetBool(attach.Get(), PR_ATTACHMENT_HIDDEN, true);
        }
        ComPtr<IMessage> embedded;
        // MAPI_CREATE makes the inner message, as a new attachment has none yet, and MAPI_MODIFY
        // makes it writable for the class and for what a test adds later.
        EXPECT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                             reinterpret_cast<IUnknown **>(embedded.Put())));
        // With a null class the inner message keeps whatever class it was created with.
        if (messageClass) {
            SetText(embedded.Get(), PR_MESSAGE_CLASS_W, messageClass);
        }
        // The saves go from the inside out: the message's changes go into the attachment, and the
        // attachment's into the master. The master itself is not saved here, so a test that
        // reopens it must save it afterwards. KEEP_OPEN_READWRITE keeps both objects usable for
        // callers that took them through keep and keepMessage.
        EXPECT_EQ(S_OK, embedded->SaveChanges(KEEP_OPEN_READWRITE));
        EXPECT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
        if (keep) {
            *keep = attach;
        }
        if (keepMessage) {
            *keepMessage = embedded;
        }
        return number;
    }

    // Adds an attachment that is not an embedded message and has a name but no content. It is
    // there to show that the searches and removals for exceptions pass over ordinary files.
    ULONG AddFile(IMessage *master)
    {
        ULONG number = 0;
        ComPtr<IAttach> attach;
        EXPECT_EQ(S_OK, master->CreateAttach(nullptr, 0, &number, attach.Put()));
        SetLong(attach.Get(), PR_ATTACH_METHOD, ATTACH_BY_VALUE);
        SetText(attach.Get(), PR_ATTACH_FILENAME_W, L"notes.txt");
        EXPECT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
        return number;
    }

    // Lists the attachment numbers in the order of the attachment table. Up to 100 rows are read,
    // far more than a test here creates.
    static std::vector<ULONG> AttachNumbers(IMessage *message)
    {
        ComPtr<IMAPITable> table;
        EXPECT_EQ(S_OK, message->GetAttachmentTable(0, table.Put()));
        // With a single column set, the number is sure to be the first property of a row, which
        // the loop relies on.
        SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
        EXPECT_EQ(S_OK, table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0));
        LPSRowSet rows = nullptr;
        EXPECT_EQ(S_OK, table->QueryRows(100, 0, &rows));
        std::vector<ULONG> numbers;
        // A failed EXPECT does not stop the function, so rows may still be null here; the loop
        // then gives an empty list.
        for (ULONG i = 0; rows && i < rows->cRows; ++i) {
            numbers.push_back(static_cast<ULONG>(rows->aRow[i].lpProps[0].Value.l));
        }
        // Frees the property arrays of the rows together with the row set, which a plain free of
        // the outer block would not do.
        FreeProws(rows);
        return numbers;
    }

    // Copies a text returned by a getter and frees the original, so a pointer may be passed just
    // once. A null pointer becomes a visible marker, and a comparison then fails with a readable
    // message instead of crashing.
    static std::wstring Taken(wchar_t *text)
    {
        std::wstring copy = text ? text : L"<null>";
        Mapi::Memory::FreeBuffer(text);
        return copy;
    }

    // A plain pointer that this class does not release. It is handed to the Appt constructors next
    // to the message.
    IMsgStore *m_store = nullptr;
    ComPtr<IMAPIFolder> m_folder;
    NamedProps *m_np = nullptr;
};

// Exception mode over a master that holds one exception occurrence.
class ApptExceptionTest : public ApptTest {
protected:
    // The master gets a subject and a location, while the occurrence gets neither. That gap lets
    // the tests tell inherited values from the occurrence's own. Both zone offsets are 60 minutes,
    // so local time is one hour ahead of UTC on any date and no daylight rule is needed.
    void SetUp() override
    {
        ApptTest::SetUp();
        m_master = Appointment(L"Weekly sync");
        SetText(m_master.Get(), Named(NamedProps::PidLidLocation, PT_UNICODE), L"Room 1");
        AddEmbedded(m_master.Get(), Mapi::kExceptionMessageClass, true, &m_attach, &m_occurrence);
        m_zone.SetStandardOffset(60);
        m_zone.SetDaylightOffset(60);
    }

    // Members are destroyed in reverse order, so the embedded message is let go before its
    // attachment, and the attachment before the master that contains it.
    ComPtr<IMessage> m_master;
    ComPtr<IAttach> m_attach;
    ComPtr<IMessage> m_occurrence;
    Mail::TimeZone m_zone{L"Africa/Lagos"};
};

// A setter has two effects in exception mode: it writes the occurrence, and it passes the value to
// the recurrence record with an override flag. The flags add up over the test, so the order of the
// steps matters to the checks on them.
TEST_F(ApptExceptionTest, SettersWriteTheOccurrenceAndRecordItsOverrides)
{
    COutlookRecurrenceException record(&m_zone);
    // Exception mode needs the record, the attachment and the master in addition to the message
    // and store. The two-argument form used in the plain tests has none of them.
    Appt appt(m_occurrence.Get(), m_store, &record, m_attach.Get(), m_master.Get());
    ASSERT_TRUE(appt.IsExceptionMode());

    wchar_t same[] = L"Weekly sync";
    // The same subject as the master's is written to the occurrence, and to its conversation
    // topic, but it is no override: the flags remain 0.
    EXPECT_EQ(S_OK, appt.SetSubject(same));
    EXPECT_EQ(L"Weekly sync", Text(m_occurrence.Get(), PR_SUBJECT_W));
    EXPECT_EQ(L"Weekly sync", Text(m_occurrence.Get(), PR_CONVERSATION_TOPIC_W));
    EXPECT_EQ(0, record.GetOverrideFlags());

    wchar_t other[] = L"Sync moved";
    EXPECT_EQ(S_OK, appt.SetSubject(other));
    // Compared for equality, which also proves that the earlier write of an equal subject left no
    // other flag behind.
    EXPECT_EQ(COutlookRecurrenceException::kOverrideSubject, record.GetOverrideFlags());
    EXPECT_EQ(L"Sync moved", record.GetSubject());

    // No location of its own: the master's.
    wchar_t *location = nullptr;
    EXPECT_EQ(S_OK, appt.GetLocation(&location));
    EXPECT_EQ(L"Room 1", Taken(location));
    wchar_t room[] = L"Room 2";
    EXPECT_EQ(S_OK, appt.SetLocation(room));
    // Tested by mask, because the subject's flag from the step above is still set.
    EXPECT_TRUE(record.GetOverrideFlags() & COutlookRecurrenceException::kOverrideLocation);
    EXPECT_EQ(L"Room 2", record.GetLocation());

    // The value 2 shows that the two targets differ: the occurrence stores a boolean that is true
    // for 1 alone and so reads back 0, while the record keeps the 2 as given.
    EXPECT_EQ(S_OK, appt.SetAllDay(2));
    int allDay = -1;
    EXPECT_EQ(S_OK, appt.GetAllDay(&allDay));
    EXPECT_EQ(0, allDay);
    EXPECT_EQ(2u, record.GetAllDay());
    EXPECT_TRUE(record.GetOverrideFlags() & COutlookRecurrenceException::kOverrideAllDay);

    EXPECT_EQ(S_OK, appt.SetBusyStatus(3));
    EXPECT_EQ(3u, record.GetBusyStatus());
    EXPECT_EQ(S_OK, appt.SetMeetingStatus(1));
    EXPECT_EQ(1u, record.GetMeetingType());
    EXPECT_EQ(S_OK, appt.SetReminderSet(1));
    EXPECT_EQ(1u, record.GetReminder());
    // Exactly the six overrides made above, and nothing more. Equality here would also catch a
    // setter that raised a flag belonging to another property.
    EXPECT_EQ(COutlookRecurrenceException::kOverrideSubject | COutlookRecurrenceException::kOverrideLocation |
                  COutlookRecurrenceException::kOverrideAllDay | COutlookRecurrenceException::kOverrideBusyStatus |
                  COutlookRecurrenceException::kOverrideMeetingType | COutlookRecurrenceException::kOverrideReminder,
              record.GetOverrideFlags());
}

// The three properties are put on the master and are absent from the occurrence, so each result
// shows whether that getter looks at the master. There is no common rule: a change that makes all
// getters fall back would break this test.
TEST_F(ApptExceptionTest, FallbacksToTheMasterFollowTheAccessor)
{
    SetTime(m_master.Get(), Named(NamedProps::PidLidClipStart, PT_SYSTIME), UtcAt(2024, 1, 1, 0, 0));
    SetLong(m_master.Get(), Named(NamedProps::PidLidBusyStatus, PT_LONG), 2);
    SetLong(m_master.Get(), Named(NamedProps::PidLidChangeHighlight, PT_LONG), 7);
    COutlookRecurrenceException record(&m_zone);
    Appt appt(m_occurrence.Get(), m_store, &record, m_attach.Get(), m_master.Get());

    // Starts with a recognisable value, so that the check below can tell an untouched output from
    // one that was cleared.
    FILETIME clip{1, 1};
    // No fallback: the master has a clip start, yet the getter reports not found and leaves the
    // output as it was.
    EXPECT_EQ(MAPI_E_NOT_FOUND, appt.GetClipStartTime(&clip));
    EXPECT_EQ(1u, clip.dwLowDateTime);
    long busy = 0;
    // This getter does fall back and returns the master's 2.
    EXPECT_EQ(S_OK, appt.GetBusyStatus(&busy));
    EXPECT_EQ(2, busy);
    long highlight = 5;
    // No fallback here either, but unlike the clip start the output is reset, from 5 to 0. The
    // master's 7 must not appear.
    EXPECT_EQ(MAPI_E_NOT_FOUND, appt.GetChangeHighlight(&highlight));
    EXPECT_EQ(0, highlight);
    int isException = 0;
    // The stored flag is missing, which the result reports, and still the output is 1. Callers
    // must therefore not discard the output on this error.
    EXPECT_EQ(MAPI_E_NOT_FOUND, appt.GetIsException(&isException));
    EXPECT_EQ(1, isException);
}

// One call has to keep three places in step, in two time bases: UTC on the occurrence, local time
// on the attachment and in the record.
TEST_F(ApptExceptionTest, StartTimeGoesToTheOccurrenceTheAttachmentAndTheRecord)
{
    COutlookRecurrenceException record(&m_zone);
    Appt appt(m_occurrence.Get(), m_store, &record, m_attach.Get(), m_master.Get());
    FILETIME start = UtcAt(2024, 6, 3, 9, 0);
    EXPECT_EQ(S_OK, appt.SetStartTime(&start, &m_zone));
    // All three start properties of the occurrence hold the unchanged UTC time, 09:00.
    for (ULONG tag : {Named(NamedProps::PidLidAppointmentStartWhole, PT_SYSTIME),
                      Named(NamedProps::PidLidCommonStart, PT_SYSTIME), static_cast<ULONG>(PR_START_DATE)}) {
        Buffer<SPropValue> value;
        ASSERT_EQ(S_OK, HrGetOneProp(m_occurrence.Get(), tag, &value)) << std::hex << tag;
        EXPECT_EQ(Ticks(start), Ticks(value->Value.ft)) << std::hex << tag;
    }
    Buffer<SPropValue> exceptionStart;
    ASSERT_EQ(S_OK, HrGetOneProp(m_attach.Get(), PR_EXCEPTION_STARTTIME, &exceptionStart));
    // The attachment carries the local start: 09:00 UTC plus the zone's 60 minutes is 10:00.
    EXPECT_EQ(Ticks(UtcAt(2024, 6, 3, 10, 0)), Ticks(exceptionStart->Value.ft));
    // The record counts whole minutes from the FILETIME epoch. A minute is 600,000,000 steps of
    // 100 nanoseconds, hence the divisor.
    EXPECT_EQ(Ticks(UtcAt(2024, 6, 3, 10, 0)) / 600000000ULL, record.GetStartDateTime());
    // A moved start raises no override flag; it shows in the record's start time alone.
    EXPECT_EQ(0, record.GetOverrideFlags());

    EXPECT_EQ(S_OK, appt.Save());
}

// The setters take an int but do not follow the C rule that any non-zero value is true: 2 and -1
// are stored as FALSE.
TEST_F(ApptTest, BooleansAreTrueOnlyForOne)
{
    ComPtr<IMessage> message = Appointment(L"Lunch");
    Appt appt(message.Get(), m_store);
    struct Case {
        int given;
        unsigned short stored;
    };
    for (const Case c : {Case{1, TRUE}, Case{2, FALSE}, Case{0, FALSE}, Case{-1, FALSE}}) {
        EXPECT_EQ(S_OK, appt.SetAllDay(c.given));
        EXPECT_EQ(S_OK, appt.SetInvitationsSent(c.given));
        // Starts at -1, which is neither boolean, so a getter that wrote nothing would be noticed.
        int read = -1;
        EXPECT_EQ(S_OK, appt.GetAllDay(&read));
        EXPECT_EQ(c.stored, read) << c.given;
        EXPECT_EQ(S_OK, appt.GetInvitationsSent(&read));
        EXPECT_EQ(c.stored, read) << c.given;
    }
    // The id is returned directly as a long, with no separate result, so a missing one comes back
    // as the error code itself. That is why the constant is cast.
    EXPECT_EQ(static_cast<long>(MAPI_E_NOT_FOUND), appt.KorvexInvId());
    EXPECT_EQ(S_OK, appt.Delete());
}

// An Appt may be built around a null object. Its methods must then fail with E_FAIL rather than
// dereference it, and the getters must not touch their outputs.
TEST_F(ApptTest, AnEmptyObjectFailsAndLeavesTheOutputAlone)
{
    Appt appt(static_cast<IMAPIProp *>(nullptr), m_store);
    long number = 42;
    int flag = 42;
    FILETIME time{42, 42};
    // An address that is never dereferenced, used as a mark: a getter that cleared the pointer on
    // failure would be caught by the check below.
    wchar_t *text = reinterpret_cast<wchar_t *>(1);
    EXPECT_EQ(E_FAIL, appt.GetBusyStatus(&number));
    EXPECT_EQ(E_FAIL, appt.GetChangeHighlight(&number));
    EXPECT_EQ(E_FAIL, appt.GetIsRecurring(&flag));
    EXPECT_EQ(E_FAIL, appt.GetIsException(&flag));
    EXPECT_EQ(E_FAIL, appt.GetIsOrphan(&flag));
    EXPECT_EQ(E_FAIL, appt.GetStartTime(&time));
    EXPECT_EQ(E_FAIL, appt.GetSubject(&text));
    // Two getters shared this variable, and GetChangeHighlight is one of them. It clears its
    // output when the property is missing, but not when there is no object at all.
    EXPECT_EQ(42, number);
    EXPECT_EQ(42, flag);
    EXPECT_EQ(42u, time.dwLowDateTime);
    EXPECT_EQ(reinterpret_cast<wchar_t *>(1), text);
    EXPECT_EQ(E_FAIL, appt.SetAllDay(1));
    EXPECT_EQ(E_FAIL, appt.SetStartTime(&time, nullptr));
    EXPECT_EQ(E_FAIL, appt.InitializeNew());
    EXPECT_EQ(E_FAIL, appt.ClearRecurrencePattern());
    EXPECT_EQ(E_FAIL, appt.Save());
    SBinary bin{};
    // Capturing begins here, after the other failing calls, so the count of 2 belongs to UidBinary
    // and Uid alone: one message each.
    LogCapture log;
    EXPECT_EQ(E_FAIL, appt.UidBinary(&bin));
    EXPECT_EQ(nullptr, appt.Uid());
    EXPECT_EQ(2u, log.Count(Util::LogBits::Error, L"invalid inner pointer"));
}

// Values of another type than the getter reads, and ids too short for their meaning.
TEST_F(ApptTest, ValuesOfAnotherTypeAreNotReadAsTheirOwn)
{
    ComPtr<IMessage> message = Appointment(L"Typed");
    // Takes the id of the start time and combines it with the Unicode type, so the property exists
    // but holds text. The getter must not interpret that text as a FILETIME.
    SetText(message.Get(), PROP_TAG(PT_UNICODE, PROP_ID(Named(NamedProps::PidLidAppointmentStartWhole, PT_SYSTIME))),
            L"2024-06-03");
    SPropValue shortUid{};
    BYTE three[] = {1, 2, 3};
    shortUid.ulPropTag = Named(NamedProps::PidLidCleanGlobalObjectId, PT_BINARY);
    shortUid.Value.bin = {3, three};
    Set(message.Get(), shortUid);
    Appt appt(message.Get(), m_store);
    FILETIME time{7, 7};
    // Any failure code will do; what matters is that the output below keeps its 7.
    EXPECT_TRUE(FAILED(appt.GetStartTime(&time)));
    EXPECT_EQ(7u, time.dwLowDateTime);
    // A short id is still given as hexadecimal text, two digits a byte and no padding: 1, 2, 3
    // becomes 010203.
    EXPECT_EQ(L"010203", Taken(appt.Uid()));
}

// The clip end depends on state inside the Appt, namely its recurrence pattern, so the end type
// must be set before SetClipEndTime is called.
TEST_F(ApptTest, NewAppointmentsGetTheDefaultsAndTheClipEndFollowsTheEndType)
{
    ComPtr<IMessage> message = Appointment(L"New");
    Appt appt(message.Get(), m_store);
    EXPECT_EQ(S_OK, appt.InitializeNew());
    // Read straight from the message without a save, since InitializeNew writes to the object the
    // test already holds.
    EXPECT_EQ(0x400, Long(message.Get(), PR_ICON_INDEX));
    EXPECT_EQ(0, Long(message.Get(), Named(NamedProps::PidLidRecurrenceType, PT_LONG)));

    // A series that never ends: the clip end is the end of time.
    FILETIME end = UtcAt(2024, 6, 3, 10, 0);
    // The pattern is changed through a reference, so the Appt sees the new end type at the next
    // call. The end passed in is then ignored in favour of a fixed value, checked below in two
    // halves.
    appt.GetRecurrencePatternRef().SetNoEndDate(TRUE);
    EXPECT_EQ(S_OK, appt.SetClipEndTime(&end));
    FILETIME read{};
    EXPECT_EQ(S_OK, appt.GetClipEndTime(&read));
    EXPECT_EQ(0x0CB34557u, read.dwHighDateTime);
    EXPECT_EQ(0x8019FA00u, read.dwLowDateTime);
    appt.GetRecurrencePatternRef().SetNoEndDate(FALSE);
    // The same call with the same argument now stores the given time, because the pattern has an
    // end again.
    EXPECT_EQ(S_OK, appt.SetClipEndTime(&end));
    EXPECT_EQ(S_OK, appt.GetClipEndTime(&read));
    EXPECT_EQ(Ticks(end), Ticks(read));
}

// The answer comes from two properties: the item's own recurring flag must be present and false,
// and the meeting's flag must be true. Of the four cases, just the first, 0 and 1, meets both.
TEST_F(ApptTest, AnOrphanIsAMeetingOccurrenceThatIsNotRecurringItself)
{
    struct Case {
        int recurring;     // -1: missing
        int meetingRecurring;
        int orphan;
    };
    for (const Case c : {Case{0, 1, 1}, Case{1, 1, 0}, Case{0, 0, 0}, Case{-1, 1, 0}}) {
        ComPtr<IMessage> message = Appointment(L"Occurrence");
        // For -1 the property is left unwritten, which is a different case from false.
        if (c.recurring >= 0) {
            SetBool(message.Get(), Named(NamedProps::PidLidRecurring, PT_BOOLEAN), c.recurring == 1);
        }
        SetBool(message.Get(), Named(NamedProps::PidLidIsRecurring, PT_BOOLEAN), c.meetingRecurring == 1);
        Appt appt(message.Get(), m_store);
        int orphan = -1;
        const HRESULT hr = appt.GetIsOrphan(&orphan);
        // A missing flag gives a warning, which SUCCEEDED accepts, so the output has to be valid
        // as well. It is 0, not the initial -1.
        EXPECT_EQ(c.recurring < 0 ? MAPI_W_ERRORS_RETURNED : S_OK, hr);
        EXPECT_EQ(c.orphan, orphan) << c.recurring << c.meetingRecurring;
    }
}

// Mixes exceptions with attachments that resemble them in one respect, to pin down what decides:
// the message class of an embedded message, not its flags or hidden mark.
TEST_F(ApptTest, ClearingTheRecurrenceRemovesExactlyTheExceptions)
{
    ComPtr<IMessage> master = Appointment(L"Series");
    BYTE blob[] = {4, 0x30, 4, 0x30};
    SPropValue recur{};
    recur.ulPropTag = Named(NamedProps::PidLidAppointmentRecur, PT_BINARY);
    recur.Value.bin = {sizeof(blob), blob};
    Set(master.Get(), recur);
    recur.ulPropTag = Named(NamedProps::PidLidTaskRecurrence, PT_BINARY);
    Set(master.Get(), recur);
    SetBool(master.Get(), Named(NamedProps::PidLidRecurring, PT_BOOLEAN), true);
    SetBool(master.Get(), Named(NamedProps::PidLidIsException, PT_BOOLEAN), false);
    AddEmbedded(master.Get(), Mapi::kExceptionMessageClass, true);
    // Has the same flags and hidden mark as an exception but an ordinary mail class, so it must
    // survive.
    const ULONG mail = AddEmbedded(master.Get(), L"IPM.Note", true);
    // A lower-case spelling of the class. Its number is not among the survivors expected below, so
    // it must be removed as an exception too.
    AddEmbedded(master.Get(), L"ipm.ole.class.{00061055-0000-0000-c000-000000000046}", true);
    const ULONG file = AddFile(master.Get());
    AddEmbedded(master.Get(), Mapi::kExceptionMessageClass, true);
    ASSERT_EQ(S_OK, master->SaveChanges(KEEP_OPEN_READWRITE));

    Appt appt(master.Get(), m_store);
    // Not found is the expected result even though the checks below find the exceptions and the
    // properties gone. A caller must not read it as nothing having been done.
    EXPECT_EQ(MAPI_E_NOT_FOUND, appt.ClearRecurrencePattern());
    EXPECT_EQ(S_OK, appt.Save());

    // Reopened by entry id, so that the checks see what was stored and not the state of the open
    // object.
    ComPtr<IMessage> reopened = OpenMessage(m_store, EntryIdOf(master.Get()));
    EXPECT_EQ((std::vector<ULONG>{mail, file}), AttachNumbers(reopened.Get()));
    for (ULONG tag : {Named(NamedProps::PidLidAppointmentRecur, PT_BINARY), Named(NamedProps::PidLidRecurring, PT_BOOLEAN),
                      Named(NamedProps::PidLidIsException, PT_BOOLEAN), Named(NamedProps::PidLidTaskRecurrence, PT_BINARY)}) {
        EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(reopened.Get(), tag)) << std::hex << tag;
    }
}

// The search works in two steps: first the embedded messages are listed, whatever their class,
// then that list is narrowed to the exceptions by opening them.
TEST_F(ApptTest, ExceptionAttachmentsAreFoundAndRemovedWithOneSave)
{
    ComPtr<IMessage> master = Appointment(L"Series");
    const ULONG first = AddEmbedded(master.Get(), Mapi::kExceptionMessageClass, true);
    const ULONG mail = AddEmbedded(master.Get(), L"IPM.Note", false);
    const ULONG second = AddEmbedded(master.Get(), Mapi::kExceptionMessageClass, true);
    AddFile(master.Get());
    ASSERT_EQ(S_OK, master->SaveChanges(KEEP_OPEN_READWRITE));

    std::vector<ULONG> embedded;
    EXPECT_EQ(S_OK, Mapi::FindEmbeddedMsgAttachments(master.Get(), embedded));
    // The file is left out because it is no embedded message. The mail is still in the list at
    // this stage.
    EXPECT_EQ((std::vector<ULONG>{first, mail, second}), embedded);
    std::vector<ULONG> exceptions;
    EXPECT_EQ(S_OK, Mapi::FindExceptionAttachments(master.Get(), embedded, exceptions));
    EXPECT_EQ((std::vector<ULONG>{first, second}), exceptions);
    // A number that does not open counts as not examined.
    exceptions.clear();
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, Mapi::FindExceptionAttachments(master.Get(), {first, 99}, exceptions));
    // With 99 as the sole number nothing could be examined, and the warning becomes a failure.
    EXPECT_EQ(E_FAIL, Mapi::FindExceptionAttachments(master.Get(), {99}, exceptions));

    // No SaveChanges follows in the test. The reopened message must show the removal all the same,
    // so the helper has to save the master itself.
    EXPECT_EQ(S_OK, Mapi::RemoveExceptionAttachments(master.Get()));
    ComPtr<IMessage> reopened = OpenMessage(m_store, EntryIdOf(master.Get()));
    // Two attachments remain, the mail and the file: 2 + 1 = 3.
    EXPECT_EQ(3u, AttachNumbers(master.Get()).size() + 1);
    EXPECT_EQ(2u, AttachNumbers(reopened.Get()).size());

    ComPtr<IMessage> plain = Appointment(L"Single");
    // A message without attachments is a success, not a not-found error, so callers need not check
    // first.
    EXPECT_EQ(S_OK, Mapi::RemoveExceptionAttachments(plain.Get()));
}

// An occurrence's global id contains its date, and the lookup compares that date with the replace
// time stored in the exceptions.
TEST_F(ApptTest, TheExceptionOfAnOccurrenceIsFoundByTheDateOfItsId)
{
    ComPtr<IMessage> master = Appointment(L"Series");
    const ULONG replace = Named(NamedProps::PidLidExceptionReplaceTime, PT_SYSTIME);
    ComPtr<IMessage> june3, june10;
    ComPtr<IAttach> june3Attach, june10Attach;
    // An embedded message that is no exception and has no replace time; the search has to get past
    // it to reach the others.
    AddEmbedded(master.Get(), L"IPM.Note", true);
    AddEmbedded(master.Get(), Mapi::kExceptionMessageClass, true, &june3Attach, &june3);
    AddEmbedded(master.Get(), Mapi::kExceptionMessageClass, true, &june10Attach, &june10);
    SetTime(june3.Get(), replace, UtcAt(2024, 6, 3, 9, 0));
    SetText(june3.Get(), PR_SUBJECT_W, L"third");
    SetTime(june10.Get(), replace, UtcAt(2024, 6, 10, 9, 0));
    SetText(june10.Get(), PR_SUBJECT_W, L"tenth");
    // AddEmbedded had already saved these objects before the replace times and subjects were set,
    // so they need saving again, in the same order from the inside out: messages, attachments,
    // master.
    for (IMessage *m : {june3.Get(), june10.Get()}) {
        ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    }
    for (IAttach *a : {june3Attach.Get(), june10Attach.Get()}) {
        ASSERT_EQ(S_OK, a->SaveChanges(KEEP_OPEN_READWRITE));
    }
    ASSERT_EQ(S_OK, master->SaveChanges(KEEP_OPEN_READWRITE));

    // Filler in all 40 bytes; the lambda below overwrites just the four that carry the date.
    std::vector<BYTE> id(40, 0xAB);
    SPropValue globalId{};
    globalId.ulPropTag = Named(NamedProps::PidLidGlobalObjectId, PT_BINARY);
    // Bytes 16 to 19 hold the year with its high byte first, then month and day: 2024 is 0x07E8,
    // stored as 07 E8. The property points into the vector's own buffer, so the vector must not be
    // resized while globalId is in use.
    auto dated = [&](WORD year, BYTE month, BYTE day) {
        id[16] = static_cast<BYTE>(year >> 8);
        id[17] = static_cast<BYTE>(year & 0xFF);
        id[18] = month;
        id[19] = day;
        globalId.Value.bin = {static_cast<ULONG>(id.size()), id.data()};
    };
    // The id carries no time of day, whereas the exception's replace time is 09:00. The match is
    // therefore made on the date alone.
    dated(2024, 6, 10);
    IMessage *found = nullptr;
    ASSERT_EQ(S_OK, Appt::GetExceptionAppointment(master.Get(), &globalId, &found));
    ComPtr<IMessage> held(found);
    EXPECT_EQ(L"tenth", Text(found, PR_SUBJECT_W));

    // The series has no exception on 17 June. The output starts non-null to prove that a failed
    // lookup resets it to null.
    dated(2024, 6, 17);
    LogCapture log;
    found = reinterpret_cast<IMessage *>(1);
    EXPECT_EQ(MAPI_E_NOT_FOUND, Appt::GetExceptionAppointment(master.Get(), &globalId, &found));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"Returning 0x"));

    // Too short for a date: nothing past its end is read.
    std::vector<BYTE> shortId(19, 0);
    // The day is at index 19, so an id needs at least 20 bytes. With 19 it is refused as invalid
    // before any search, and the output is null again.
    globalId.Value.bin = {static_cast<ULONG>(shortId.size()), shortId.data()};
    found = reinterpret_cast<IMessage *>(1);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, Appt::GetExceptionAppointment(master.Get(), &globalId, &found));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"Invalid UID"));
}

}  // namespace appt_test
}  // namespace Korvex::Test
