// Server appointments and tasks of the mail model converted into messages of a calendar and a
// task folder of the personal-folders stand-in: times, reminders with Outlook's own defaults,
// attendees, series exceptions, the privacy rule of other users' calendars, COM errors and their
// report file, and the task fields. Items carry their texts in the model (no MIME) unless a case
// is about the MIME step.
#include <gtest/gtest.h>

#include <windows.h>
#include <comdef.h>
#include <mapix.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Base/StringUtil.h"
#include "Convert/COutlookRecurrencePattern.h"
#include "Convert/KorvexToOLAppt.h"
#include "Convert/KorvexToOLTask.h"
#include "Convert/MapiSupConvertSup.h"
#include "Environment/OutlookEnvironment.h"
#include "Mapi/Appointment.h"
#include "Mapi/Appt.h"
#include "Mapi/Attendee.h"
#include "Mapi/Comp.h"
#include "Mapi/Folder.h"
#include "Mapi/Inv.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/TimeZone.h"
#include "AddressList.h"
#include "LogCapture.h"
#include "OneOffSupport.h"
#include "PropStub.h"
#include "StoreTest.h"
#include "TestTime.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace calendar_converter_test {

using Mapi::NamedProps;

// FILETIME counts steps of 100 nanoseconds: 60 seconds times 10,000,000 steps.
constexpr ULONGLONG kTicksPerMinute = 600000000ULL;
constexpr ULONGLONG kTicksPerDay = 1440 * kTicksPerMinute;
constexpr ULONG kPrRecipientFlags = PROP_TAG(PT_LONG, 0x5FFD);

ULONGLONG Ticks(const FILETIME &time) { return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime; }
// The first cast keeps the low 32 bits and the shift moves the high ones down, so Ticks and
// FromTicks undo each other.
FILETIME FromTicks(ULONGLONG ticks) { return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; }

// Now plus whole days, at the full hour, UTC.
FILETIME HoursFromNow(long long hours)
{
    SYSTEMTIME now{};
    GetSystemTime(&now);
    now.wMinute = now.wSecond = now.wMilliseconds = 0;
    FILETIME time{};
    SystemTimeToFileTime(&now, &time);
    // For a negative argument the cast wraps around, and the unsigned sum wraps back: -24 becomes
    // -1440 minutes modulo 2^64, which lands exactly one day earlier.
    return FromTicks(Ticks(time) + static_cast<ULONGLONG>(hours * 60) * kTicksPerMinute);
}

// Writes the form the model takes for a UTC time, such as 20300107T100000Z: 16 characters, so the
// buffer of 32 has room to spare.
std::wstring UtcText(const FILETIME &time)
{
    SYSTEMTIME st{};
    FileTimeToSystemTime(&time, &st);
    wchar_t text[32];
    swprintf(text, 32, L"%04u%02u%02uT%02u%02u%02uZ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    return text;
}

// The tests hand the copy straight to the exclude and cancel lists of a component and do not free
// it themselves.
wchar_t *Copy(const wchar_t *text)
{
    wchar_t *copy = nullptr;
    Util::CopyString(copy, text);
    return copy;
}

struct AppointmentDeleter {
    // Items are ended by their own destroy() and not by delete, so the smart pointer needs this
    // deleter.
    void operator()(Mail::Appointment *item) const { item->destroy(); }
};
using Item = std::unique_ptr<Mail::Appointment, AppointmentDeleter>;

// The defaults describe a required attendee who has not answered. The object is not freed here;
// each test adds it to a component.
Mail::Attendee *NewAttendee(const wchar_t *email, const wchar_t *name = nullptr, const wchar_t *role = L"REQ",
                            const wchar_t *partStat = L"NE")
{
    Mail::Attendee *attendee = Mail::Attendee::createAttendee();
    attendee->SetEmail(email);
    attendee->SetDisplayName(name);
    attendee->SetRole(role);
    attendee->SetPartStatus(partStat);
    return attendee;
}

// An item with one invitation and one component that carries its texts in the model.
Item NewItem(const FILETIME &start, int minutes, Mail::Comp **comp, Mail::Inv **inv = nullptr)
{
    // The raw pointers given back through comp and inv point into the item, so they may be used as
    // long as the returned item lives.
    Item item(Mail::Appointment::createAppointment());
    item->SetId(L"42");
    item->SetUid(L"uid-51@example.com");
    Mail::Inv *invitation = Mail::Inv::createInv();
    invitation->SetSeqId(3L);
    Mail::Comp *component = Mail::Comp::createComp();
    // Makes the converter take subject, location and description from the model. The MIME test
    // turns it off again.
    component->SetIsNoBlob(TRUE);
    component->SetSubject(L"Review");
    component->SetLocation(L"Room 5");
    component->SetDesc(L"Agenda");
    component->SetStartDateString(UtcText(start).c_str());
    // With 0 minutes the end equals the start; tests that set their own dates begin that way.
    component->SetEndDateString(UtcText(FromTicks(Ticks(start) + minutes * kTicksPerMinute)).c_str());
    // The 10 minutes come back as the reminder delta of the message, while the signal time follows
    // Outlook's default.
    component->SetAlarm(1, 10, nullptr, nullptr, nullptr);
    component->SetIsOrganizer(TRUE);
    invitation->addCompPart(component);
    item->SetDefaultInv(invitation);
    *comp = component;
    if (inv) {
        *inv = invitation;
    }
    return item;
}

// Type and flags start at -1, so a missing column cannot be mistaken for a real 0.
struct Recipient {
    std::wstring email;
    std::wstring name;
    LONG type = -1;
    LONG flags = -1;
    std::string searchKey;
};

// Reads the table into plain values, in table order, which the tests rely on when they index the
// rows.
std::vector<Recipient> Recipients(IMessage *message)
{
    std::vector<Recipient> out;
    ComPtr<IMAPITable> table;
    if (FAILED(message->GetRecipientTable(MAPI_UNICODE, table.Put()))) {
        return out;
    }
    // The order of these columns fixes the indexes used below: v[0] is the address and v[4] the
    // search key.
    SizedSPropTagArray(5, columns) = {
        5, {PR_EMAIL_ADDRESS_W, PR_DISPLAY_NAME_W, PR_RECIPIENT_TYPE, kPrRecipientFlags, PR_SEARCH_KEY}};
    table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    SRowSet *rows = nullptr;
    if (FAILED(HrQueryAllRows(table.Get(), nullptr, nullptr, nullptr, 0, &rows))) {
        return out;
    }
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        Recipient r;
        // A column without a value arrives with an error type in its tag, so each tag is compared
        // before its union member is read.
        r.email = v[0].ulPropTag == PR_EMAIL_ADDRESS_W ? v[0].Value.lpszW : L"";
        r.name = v[1].ulPropTag == PR_DISPLAY_NAME_W ? v[1].Value.lpszW : L"";
        r.type = v[2].ulPropTag == PR_RECIPIENT_TYPE ? v[2].Value.l : -1;
        r.flags = v[3].ulPropTag == kPrRecipientFlags ? v[3].Value.l : -1;
        if (v[4].ulPropTag == PR_SEARCH_KEY) {
            // Copied with its length and not as a C string, because the key includes its
            // terminating zero and the tests count that byte.
            r.searchKey.assign(reinterpret_cast<const char *>(v[4].Value.bin.lpb), v[4].Value.bin.cb);
        }
        out.push_back(r);
    }
    FreeProws(rows);
    return out;
}

// The converters with the members a test reaches.
class TestAppt : public Mail::KorvexToOLAppt {
public:
    using KorvexToOL::DumpComExceptionToFile;
    using KorvexToOL::WriteStringToFile;
    using KorvexToOLAppt::GetStoreForMessage;
    using KorvexToOLAppt::SetMAPIBusyProps;
    // Presets the named properties, for tests whose message throws on every property read.
    void UseNamedProps(Mapi::NamedProps *np) { m_pNamedProps = np; }
};

class TestTask : public Mail::KorvexToOLTask {
public:
    void UseNamedProps(Mapi::NamedProps *np) { m_pNamedProps = np; }
};

// Gives each test a store with a calendar folder, the store's named properties and fixed reminder
// defaults in the registry. Convert runs one conversion and returns its texts as plain strings.
class CalendarConverterTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // A borrowed pointer: the base class opened the store, and nothing here releases it.
        m_store = OpenRegisteredStore();
        m_folder = NewFolder(Ipm(m_store).Get(), L"Calendar");
        m_np = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_store);
        ASSERT_NE(nullptr, m_np);
        unsigned char major = 0, minor = 0;
        Util::GetOutlookVersion(major, minor);
        // The Office key is named after the version, so version 16 with minor 0 gives "16.0" in
        // the path.
        wchar_t version[16];
        swprintf(version, 16, L"%d.%d", major, minor);
        m_office = std::wstring(L"Software\\Microsoft\\Office\\") + version + L"\\Outlook";
        // Reminders on, 30 minutes ahead. The 30 differs from the item's own 10, so a test can
        // tell which of the two was used.
        SetOutlookDefaults(1, 30);
    }

    void TearDown() override
    {
        // Removes the two values the fixture wrote and leaves their keys in place. This comes
        // before the base class ends its part, the reverse of SetUp.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, (m_office + L"\\Preferences").c_str(), L"ApptReminders");
        RegDeleteKeyValueW(HKEY_CURRENT_USER, (m_office + L"\\Options\\Calendar").c_str(), L"RemindDefault");
        StoreTest::TearDown();
    }

    void SetOutlookDefaults(DWORD reminders, DWORD minutes)
    {
        // RegSetKeyValueW creates a missing subkey, so no Outlook profile has to exist for the
        // current user.
        RegSetKeyValueW(HKEY_CURRENT_USER, (m_office + L"\\Preferences").c_str(), L"ApptReminders", REG_DWORD,
                        &reminders, sizeof(reminders));
        RegSetKeyValueW(HKEY_CURRENT_USER, (m_office + L"\\Options\\Calendar").c_str(), L"RemindDefault", REG_DWORD,
                        &minutes, sizeof(minutes));
    }

    // A store assigns the ids of named properties itself, so these tags are put together at run
    // time and cannot be constants.
    ULONG Tag(NamedProps::PropIdx index, ULONG type) const { return Mapi::NAMED_PROP(index, type, m_np); }

    // A named or plain property's value, or a marker when it is missing.
    LONG Bool(IMAPIProp *object, ULONG tag)
    {
        Buffer<SPropValue> v;
        return SUCCEEDED(HrGetOneProp(object, tag, &v)) ? (v->Value.b ? 1 : 0) : -1;
    }
    // A missing time reads as 0, which no expected time in these tests equals.
    ULONGLONG Time(IMAPIProp *object, ULONG tag)
    {
        Buffer<SPropValue> v;
        return SUCCEEDED(HrGetOneProp(object, tag, &v)) ? Ticks(v->Value.ft) : 0;
    }
    double Double(IMAPIProp *object, ULONG tag)
    {
        Buffer<SPropValue> v;
        return SUCCEEDED(HrGetOneProp(object, tag, &v)) ? v->Value.dbl : -1.0;
    }

    struct Result {
        int ok = 0;
        std::wstring error;
        std::wstring warning;
    };

    // Uses a new converter for each call, so nothing carries over from an earlier conversion. The
    // texts come back as raw pointers that the caller has to free, so they are copied first and
    // then deleted.
    Result Convert(Mail::Appointment &item, IMessage *message, int update = 0, const Mail::AliasSet *aliases = nullptr,
                   IMsgStore *store = nullptr)
    {
        MapiSupConvertSup support(&m_oneOffs);
        Mail::KorvexToOLAppt converter;
        wchar_t *error = nullptr;
        wchar_t *warning = nullptr;
        Result result;
        result.ok = converter.ConvertAppt(store ? store : m_store, nullptr, item, message, nullptr, &support,
                                          L"olga@example.com", aliases ? aliases : &m_aliases, update, &error, &warning);
        result.error = error ? error : L"";
        result.warning = warning ? warning : L"";
        Util::SafeDelete(error);
        Util::SafeDelete(warning);
        return result;
    }

    IMsgStore *m_store = nullptr;
    ComPtr<IMAPIFolder> m_folder;
    Mapi::NamedProps *m_np = nullptr;
    std::wstring m_office;
    OneOffSupport m_oneOffs;
    // A second address of the account, so an attendee with it counts as the account holder.
    Mail::AliasSet m_aliases{L"o.owner@example.com"};
};

// Converts a new item that starts a day ahead and one that started a day ago. The upcoming one
// gets a reminder, the past one does not, and everything else comes out the same.
TEST_F(CalendarConverterTest, NewMeetingTakesOutlooksReminderDefaults)
{
    struct Case {
        long long hours;
        LONG reminder;
    } cases[] = {{24, 1}, {-24, 0}};
    for (const Case &c : cases) {
        Mail::Comp *comp = nullptr;
        const FILETIME start = HoursFromNow(c.hours);
        Item item = NewItem(start, 60, &comp);
        // The message starts as a mail, so the class checked below must have been set by the
        // conversion.
        ComPtr<IMessage> message = StoreTest::SavedMessage(m_folder.Get(), L"IPM.Note");
        const Result result = Convert(*item, message.Get());
        ASSERT_EQ(1, result.ok) << std::string(result.error.begin(), result.error.end());
        EXPECT_EQ(L"IPM.Appointment", Text(message.Get(), PR_MESSAGE_CLASS_W));
        EXPECT_EQ(L"Review", Text(message.Get(), PR_SUBJECT_W));
        EXPECT_EQ(L"Agenda", Text(message.Get(), PR_BODY_W));
        EXPECT_EQ(369, Long(message.Get(), Tag(NamedProps::PidLidSideEffects, PT_LONG)));
        EXPECT_EQ(c.reminder, Bool(message.Get(), Tag(NamedProps::PidLidReminderSet, PT_BOOLEAN))) << c.hours;
        // Two sources meet here: the delta is the 10 minutes of the item's alarm, but the signal
        // time uses Outlook's 30. For a start at 14:00 the signal is at 13:30.
        EXPECT_EQ(10, Long(message.Get(), Tag(NamedProps::PidLidReminderDelta, PT_LONG)));
        EXPECT_EQ(Ticks(start) - 30 * kTicksPerMinute,
                  Time(message.Get(), Tag(NamedProps::PidLidReminderSignalTime, PT_SYSTIME)));
        EXPECT_EQ(Ticks(start), Time(message.Get(), Tag(NamedProps::PidLidAppointmentStartWhole, PT_SYSTIME)));
        EXPECT_EQ(60, Long(message.Get(), Tag(NamedProps::PidLidAppointmentDuration, PT_LONG)));
        EXPECT_EQ(1, Long(message.Get(), Tag(NamedProps::PidLidResponseStatus, PT_LONG)));
        EXPECT_TRUE(result.warning.empty());
    }
}

// An update must not decide the reminder anew. The start lies 48 hours ahead, where a new item
// would get the flag, so the round with 0 is the telling one.
TEST_F(CalendarConverterTest, UpdateKeepsTheReminderFlagTheMessageHad)
{
    for (const LONG kept : {0, 1}) {
        Mail::Comp *comp = nullptr;
        Item item = NewItem(HoursFromNow(48), 30, &comp);
        ComPtr<IMessage> message = StoreTest::SavedMessage(m_folder.Get(), L"IPM.Appointment");
        SPropValue flag{};
        flag.ulPropTag = Tag(NamedProps::PidLidReminderSet, PT_BOOLEAN);
        flag.Value.b = static_cast<unsigned short>(kept);
        Set(message.Get(), flag);
        // The flag has to be in the message before the conversion, as it would be for an item
        // converted earlier.
        ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
        ASSERT_EQ(1, Convert(*item, message.Get(), 1).ok);
        EXPECT_EQ(kept, Bool(message.Get(), Tag(NamedProps::PidLidReminderSet, PT_BOOLEAN)));
    }
}

// The end date of an all-day item names its last day, so the same date twice makes one full day.
TEST_F(CalendarConverterTest, AllDayItemEndsAtTheNextMidnight)
{
    Mail::Comp *comp = nullptr;
    Mail::Inv *inv = nullptr;
    Item item = NewItem(HoursFromNow(0), 0, &comp, &inv);
    // A date without a time is a midnight in some zone; with UTC on both ends the expected
    // instants do not depend on the machine.
    Mail::TimeZone *utc = inv->AddTimeZone(L"UTC");
    comp->SetStartDateTimeZone(utc);
    comp->SetEndDateTimeZone(utc);
    comp->SetStartDateString(L"20240310");
    comp->SetEndDateString(L"20240310");
    comp->SetIsAllDay(TRUE);
    ComPtr<IMessage> message = StoreTest::SavedMessage(m_folder.Get(), L"IPM.Appointment");
    const Result result = Convert(*item, message.Get());
    ASSERT_EQ(1, result.ok) << std::string(result.error.begin(), result.error.end());
    // Start and end are both 10 March, so the stored end is 11 March 00:00 and the duration 24
    // times 60, or 1440 minutes.
    EXPECT_EQ(Ticks(FileTimeOf(Korvex::Test::Time(2024, 3, 11))),
              Time(message.Get(), Tag(NamedProps::PidLidAppointmentEndWhole, PT_SYSTIME)));
    EXPECT_EQ(1440, Long(message.Get(), Tag(NamedProps::PidLidAppointmentDuration, PT_LONG)));
    EXPECT_EQ(1, Bool(message.Get(), Tag(NamedProps::PidLidAppointmentSubType, PT_BOOLEAN)));
}

// Each case breaks a good item in one place and compares the whole error text. The texts are
// appended step by step without separators, so the first cause stands in front and the failed
// outer step at the end.
TEST_F(CalendarConverterTest, BadItemsFailWithTheirTexts)
{
    struct Case {
        const char *name;
        // A plain function pointer is enough because the lambdas capture nothing; each gets the
        // fresh item of its own round.
        void (*spoil)(Mail::Appointment &item, Mail::Comp &comp);
        const wchar_t *error;
    } cases[] = {
        {"no end", [](Mail::Appointment &, Mail::Comp &c) { c.SetEndDateString(nullptr); },
         L"no end date and missing duration for this comp.ERROR - SetOOMProperties() failed.\n"},
        {"no start", [](Mail::Appointment &, Mail::Comp &c) { c.SetStartDateString(nullptr); },
         L"no start date for this comp.ERROR - SetOOMProperties() failed.\n"},
        {"bad start", [](Mail::Appointment &, Mail::Comp &c) { c.SetStartDateString(L"tomorrow"); },
         L"could not convert start date to UTC.ERROR - SetOOMProperties() failed.\n"},
        {"bad end", [](Mail::Appointment &, Mail::Comp &c) { c.SetEndDateString(L"2024-13"); },
         L"could not convert end date to UTC.ERROR - SetOOMProperties() failed.\n"},
        {"attendee refused",
         [](Mail::Appointment &, Mail::Comp &c) { c.addAttendeePart(NewAttendee(L"fail@example.com")); },
         L"CreateOneOff() failed in AddAttendee(), hr: 0x80070057. Could not add an attendee.AddInviteeInfo() "
         L"failed for base appt.ERROR - SetMAPIProperties() failed.\n"},
    };
    for (const Case &c : cases) {
        Mail::Comp *comp = nullptr;
        Item item = NewItem(HoursFromNow(5), 30, &comp);
        c.spoil(*item, *comp);
        ComPtr<IMessage> message = StoreTest::SavedMessage(m_folder.Get(), L"IPM.Appointment");
        const Result result = Convert(*item, message.Get());
        EXPECT_EQ(0, result.ok) << c.name;
        EXPECT_EQ(c.error, result.error) << c.name;
    }
    // Without an end the duration gives it.
    Mail::Comp *comp = nullptr;
    const FILETIME start = HoursFromNow(5);
    Item item = NewItem(start, 0, &comp);
    // Removing the end alone is the "no end" error above; with a duration set, the same item
    // converts.
    comp->SetEndDateString(nullptr);
    comp->SetDuration(30);
    ComPtr<IMessage> message = StoreTest::SavedMessage(m_folder.Get(), L"IPM.Appointment");
    ASSERT_EQ(1, Convert(*item, message.Get()).ok);
    EXPECT_EQ(Ticks(start) + 30 * kTicksPerMinute,
              Time(message.Get(), Tag(NamedProps::PidLidAppointmentEndWhole, PT_SYSTIME)));
    // An item without invitation, and one without component.
    Item empty(Mail::Appointment::createAppointment());
    // Both checks look just at the text: they end before any component is read.
    EXPECT_EQ(L"no default inv on this appt...skipping.", Convert(*empty, message.Get()).error);
    Item bare(Mail::Appointment::createAppointment());
    bare->SetDefaultInv(Mail::Inv::createInv());
    EXPECT_EQ(L"no comps for this appt.", Convert(*bare, message.Get()).error);
}

// Checks how role, name and address of each attendee arrive in the recipient table, and how the
// account's own response is found when it is the organizer.
TEST_F(CalendarConverterTest, AttendeesGetTheirRowsAndTheAccountItsResponse)
{
    Mail::Comp *comp = nullptr;
    Item item = NewItem(HoursFromNow(30), 30, &comp);
    // Set to false although the organizer is the account, so the response has to come from
    // comparing addresses and not from this flag.
    comp->SetIsOrganizer(FALSE);
    comp->addOrganizerPart(NewAttendee(L"OLGA@Example.COM", L"Olga"));
    comp->addAttendeePart(NewAttendee(L"ann@example.com", L"Ann", L"OPT", L"AC"));
    comp->addAttendeePart(NewAttendee(L"nils@example.com", L"Nils", L"NON"));
    comp->addAttendeePart(NewAttendee(L"bob@example.com"));
    // 1988 letters plus the 12 of "@example.com" make 2000, long enough to show that neither the
    // address nor its key is cut.
    const std::wstring longAddress = std::wstring(1988, L'x') + L"@example.com";
    comp->addAttendeePart(NewAttendee(longAddress.c_str(), L"Long"));
    ComPtr<IMessage> message = StoreTest::SavedMessage(m_folder.Get(), L"IPM.Appointment");
    const Result result = Convert(*item, message.Get());
    ASSERT_EQ(1, result.ok) << std::string(result.error.begin(), result.error.end());
    const std::vector<Recipient> rows = Recipients(message.Get());
    // The organizer comes first and the four attendees follow in the order they were added.
    ASSERT_EQ(5u, rows.size());
    EXPECT_EQ(L"OLGA@Example.COM", rows[0].email);
    // The organizer's row has the flags 3, an ordinary attendee's 1.
    EXPECT_EQ(3, rows[0].flags);
    // The key is the upper-case address behind "SMTP:" with its terminating zero: 5 + 16 + 1 = 22
    // bytes. The address column keeps the letters as given.
    EXPECT_EQ(std::string("SMTP:OLGA@EXAMPLE.COM", 22), rows[0].searchKey);
    // The role picks the recipient type: OPT becomes a copy, NON a blind copy and REQ a direct
    // recipient.
    EXPECT_EQ(MAPI_CC, rows[1].type);
    EXPECT_EQ(1, rows[1].flags);
    EXPECT_EQ(MAPI_BCC, rows[2].type);
    // Bob was added without a name, so his address takes its place.
    EXPECT_EQ(L"bob@example.com", rows[3].name);
    EXPECT_EQ(MAPI_TO, rows[3].type);
    // The prefix, the 2000 characters and the terminating zero.
    EXPECT_EQ(5u + 2000u + 1u, rows[4].searchKey.size());
    EXPECT_EQ(longAddress, rows[4].email);
    // The organizer is the account in other letter case: accepted, with a reply time.
    EXPECT_EQ(3, Long(message.Get(), Tag(NamedProps::PidLidResponseStatus, PT_LONG)));
    EXPECT_NE(0u, Time(message.Get(), Tag(NamedProps::PidLidAppointmentReplyTime, PT_SYSTIME)));
    EXPECT_EQ(3, Long(message.Get(), Tag(NamedProps::PidLidAppointmentStateFlags, PT_LONG)));
}

// The account appears here just through its alias, in other letter case. The chair was entered by
// an assistant, so sender and represented person have to differ.
TEST_F(CalendarConverterTest, AliasesMatchWithoutCaseAndAChairWritesTheSender)
{
    Mail::Comp *comp = nullptr;
    Item item = NewItem(HoursFromNow(30), 30, &comp);
    comp->SetIsOrganizer(FALSE);
    Mail::Attendee *chair = NewAttendee(L"chair@example.com", L"Chair", L"CH");
    chair->SetSentBy(L"assistant@example.com");
    comp->addAttendeePart(chair);
    comp->addAttendeePart(NewAttendee(L"O.Owner@EXAMPLE.com", L"Me", L"REQ", L"TE"));
    ComPtr<IMessage> message = StoreTest::SavedMessage(m_folder.Get(), L"IPM.Appointment");
    // Both fields start with another address, so the values checked below must have been written
    // over them.
    SetText(message.Get(), PR_SENDER_EMAIL_ADDRESS_W, L"someone@example.com");
    SetText(message.Get(), PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, L"someone@example.com");
    ASSERT_EQ(1, Convert(*item, message.Get()).ok);
    EXPECT_EQ(2, Long(message.Get(), Tag(NamedProps::PidLidResponseStatus, PT_LONG)));  // tentative, by alias
    // The address in "sent by" becomes the sender, and the chair is the one it was sent for.
    EXPECT_EQ(L"assistant@example.com", Text(message.Get(), PR_SENDER_EMAIL_ADDRESS_W));
    EXPECT_EQ(L"chair@example.com", Text(message.Get(), PR_SENT_REPRESENTING_EMAIL_ADDRESS_W));
    const std::vector<Recipient> rows = Recipients(message.Get());
    // No organizer was added, so the table holds just the two attendees; the chair's role maps to
    // a direct recipient.
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(MAPI_TO, rows[0].type);
}

// An invitation as the server sends it: its MIME text loses the calendar part and the meeting
// summary before the converter session writes it into the message.
TEST_F(CalendarConverterTest, InvitationMimeIsRepairedAndConverted)
{
    // The converter session is a COM object, so COM has to be ready on this thread before the
    // conversion starts.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    Mail::Comp *comp = nullptr;
    Mail::Inv *inv = nullptr;
    Item item = NewItem(HoursFromNow(20), 30, &comp, &inv);
    // Turns the MIME step on; the texts then come from the buffer set below and not from the
    // model.
    comp->SetIsNoBlob(FALSE);
    // The same block goes into the plain and the HTML part, because it has to be removed from
    // both.
    const char summary[] = "When: tomorrow\r\n*~*~*~*~*~*~*~*~*~\r\n\r\n";
    const std::string mime = std::string("From: Olga <olga@example.com>\r\nSubject: Review\r\nMIME-Version: 1.0\r\n"
                                         "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
                                         "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n") +
                             summary + "Plan\r\n--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + summary +
                             "<p>Plan</p>\r\n--b\r\nContent-Type: text/calendar; method=REQUEST\r\n\r\n"
                             "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n--b--\r\n";
    inv->SetMimeBuffer(mime.c_str());
    ComPtr<IMessage> message = StoreTest::SavedMessage(m_folder.Get(), L"IPM.Note");
    MapiSupConvertSup support(&m_oneOffs);
    // Runs the conversion by hand and not through Convert, since the converter is asked about its
    // failure state afterwards.
    TestAppt converter;
    wchar_t *error = nullptr;
    wchar_t *warning = nullptr;
    const int ok = converter.ConvertAppt(m_store, nullptr, *item, message.Get(), nullptr, &support,
                                         L"olga@example.com", &m_aliases, 0, &error, &warning);
    const std::wstring text = error ? error : L"";
    Util::SafeDelete(error);
    Util::SafeDelete(warning);
    // Done before the first assertion, because a failing ASSERT leaves the function and would skip
    // it.
    CoUninitialize();
    ASSERT_EQ(1, ok) << std::string(text.begin(), text.end());
    EXPECT_FALSE(converter.HasReportableLocalFailure());
    // Position 0 means that the body begins with the text itself: nothing of the "When:" block is
    // left in front of it.
    EXPECT_EQ(0u, Text(message.Get(), PR_BODY_W).find(L"Plan"));
    EXPECT_EQ(L"IPM.Appointment", Text(message.Get(), PR_MESSAGE_CLASS_W));
    EXPECT_EQ(0, Bool(message.Get(), Tag(NamedProps::PidLidAppointmentNotAllowPropose, PT_BOOLEAN)));
    EXPECT_EQ(0u, Recipients(message.Get()).size());
}

// A weekly series of five with attendees Ann and Bob, from 2030-01-07 10:00 UTC.
class SeriesTest : public CalendarConverterTest {
protected:
    void SetUp() override
    {
        CalendarConverterTest::SetUp();
        // 7 January 2030 is a Monday and so fits the weekly rule set below.
        m_item = NewItem(FileTimeOf(Korvex::Test::Time(2030, 1, 7, 10)), 60, &m_comp, &m_inv);
        Mail::TimeZone *utc = m_inv->AddTimeZone(L"UTC");
        m_comp->SetStartDateTimeZone(utc);
        m_comp->SetEndDateTimeZone(utc);
        Mail::_Recurrence rule;
        rule.type = Mail::RecurrenceType::Weekly;
        // Every week, on Mondays, five times: 7, 14, 21 and 28 January and 4 February, each at
        // 10:00 UTC.
        rule.first = 1;
        rule.second = 0x02;  // Mondays
        rule.endValue = 5;
        m_comp->SetRecurrence(rule);
        m_comp->addOrganizerPart(NewAttendee(L"olga@example.com", L"Olga"));
        m_comp->addAttendeePart(NewAttendee(L"ann@example.com", L"Ann"));
        m_comp->addAttendeePart(NewAttendee(L"bob@example.com", L"Bob"));
        m_series = StoreTest::SavedMessage(m_folder.Get(), L"IPM.Appointment");
    }

    // An exception for the occurrence of the recurrence id.
    Mail::Comp *AddException(const wchar_t *recurId, const wchar_t *start)
    {
        Mail::Inv *inv = Mail::Inv::createInv();
        inv->SetRecurId(recurId);
        inv->AddTimeZone(L"UTC");
        Mail::Comp *comp = Mail::Comp::createComp();
        comp->SetIsNoBlob(TRUE);
        comp->SetIsException(TRUE);
        comp->SetIsOrganizer(TRUE);
        comp->SetSubject(L"Moved review");
        comp->SetStartDateString(start);
        // No end date is set, so the end of an exception comes from this duration.
        comp->SetDuration(60);
        inv->addCompPart(comp);
        m_item->addException(inv);
        return comp;
    }

    // A changed occurrence is stored as an attachment of the series that embeds a message. Returns
    // that message if there is exactly one attachment and an empty pointer otherwise, and fills
    // replaced with the original start kept on the attachment.
    ComPtr<IMessage> ExceptionMessage(ULONGLONG *replaced = nullptr)
    {
        ComPtr<IMAPITable> table;
        EXPECT_EQ(S_OK, m_series->GetAttachmentTable(0, table.Put()));
        SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
        SRowSet *rows = nullptr;
        EXPECT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0, &rows));
        ComPtr<IMessage> embedded;
        if (rows && rows->cRows == 1) {
            ComPtr<IAttach> attachment;
            EXPECT_EQ(S_OK, m_series->OpenAttach(rows->aRow[0].lpProps[0].Value.l, nullptr, 0, attachment.Put()));
            if (replaced) {
                *replaced = Time(attachment.Get(), PROP_TAG(PT_SYSTIME, 0x7FF9));  // PR_EXCEPTION_REPLACETIME
            }
            EXPECT_EQ(S_OK, attachment->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                                     reinterpret_cast<IUnknown **>(embedded.Put())));
        }
        FreeProws(rows);
        return embedded;
    }

    Item m_item;
    Mail::Comp *m_comp = nullptr;
    Mail::Inv *m_inv = nullptr;
    ComPtr<IMessage> m_series;
};

// Compares the attendees of one moved occurrence with those of the series: Ann is missing, Bob is
// in both and Cy is new.
TEST_F(SeriesTest, ExceptionKeepsAbsentSeriesAttendeesAsDeleted)
{
    // The occurrence of 14 January at 10:00 moves to 12:00 on the same day.
    Mail::Comp *exception = AddException(L"TZID=UTC:20300114T100000", L"20300114T120000Z");
    exception->addOrganizerPart(NewAttendee(L"olga@example.com", L"Olga"));
    // Written in other letter case than in the series, so the two have to be matched without
    // regard to case.
    exception->addAttendeePart(NewAttendee(L"BOB@example.com", L"Bob"));
    exception->addAttendeePart(NewAttendee(L"cy@example.com", L"Cy"));
    const Result result = Convert(*m_item, m_series.Get());
    ASSERT_EQ(1, result.ok) << std::string(result.error.begin(), result.error.end());
    EXPECT_TRUE(result.warning.empty());
    EXPECT_EQ(0x401, Long(m_series.Get(), Mapi::kPrIconIndex));
    EXPECT_EQ(1, Bool(m_series.Get(), Tag(NamedProps::PidLidRecurring, PT_BOOLEAN)));
    ULONGLONG replaced = 0;
    ComPtr<IMessage> occurrence = ExceptionMessage(&replaced);
    ASSERT_TRUE(occurrence);
    // The time kept on the attachment is the original 10:00, not the new 12:00, since that is what
    // ties the exception to its occurrence.
    EXPECT_EQ(Ticks(FileTimeOf(Korvex::Test::Time(2030, 1, 14, 10))), replaced);
    EXPECT_EQ(L"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}", Text(occurrence.Get(), PR_MESSAGE_CLASS_W));
    EXPECT_EQ(L"Moved review", Text(occurrence.Get(), PR_SUBJECT_W));
    const std::vector<Recipient> rows = Recipients(occurrence.Get());
    // Ann, who is in the series alone, comes first, followed by the organizer and the two
    // attendees of the exception.
    ASSERT_EQ(4u, rows.size());
    EXPECT_EQ(L"ann@example.com", rows[0].email);
    // 33 is the attendee's 1 plus 32, which marks her as deleted from this occurrence while her
    // row stays.
    EXPECT_EQ(33, rows[0].flags);
    EXPECT_EQ(L"olga@example.com", rows[1].email);
    EXPECT_EQ(3, rows[1].flags);
    EXPECT_EQ(L"BOB@example.com", rows[2].email);
    // 17 is 16 plus 1: Bob belongs to the series and to the exception.
    EXPECT_EQ(17, rows[2].flags);
    EXPECT_EQ(L"cy@example.com", rows[3].email);
    // The instance date of the occurrence is in its global object id.
    const std::vector<BYTE> id = Binary(occurrence.Get(), Tag(NamedProps::PidLidGlobalObjectId, PT_BINARY));
    ASSERT_GE(id.size(), 20u);
    // Bytes 16 to 19 hold the year with its high byte first, then month and day: 0x07EE is 2030,
    // followed by 1 and 14.
    EXPECT_EQ((std::vector<BYTE>{0x07, 0xEE, 1, 14}), std::vector<BYTE>(id.begin() + 16, id.begin() + 20));
}

// Mixes occurrences that can be deleted with ids that match nothing. The conversion succeeds; what
// could not be placed is listed in the warning.
TEST_F(SeriesTest, CancelledAndMissingOccurrences)
{
    AddException(L"20300121T100000Z", L"20300121T100000Z")->SetStatus(L"CANC");
    AddException(L"20300122T100000Z", L"20300122T100000Z");          // a Tuesday: no occurrence
    AddException(L"20200107T100000Z", L"20200107T100000Z");          // before the series: skipped
    AddException(L"20300121T100000Z", L"20300121T110000Z");          // deleted above: skipped
    // The zone name is unknown, but the time ends in Z. The occurrence of 28 January is deleted
    // without a warning.
    m_comp->addExcludeNodeRecurId(Copy(L"TZID=Nowhere:20300128T100000Z"));
    // Holds no date at all; it is reported with its text and skipped.
    m_comp->addCancelNodeRecurId(Copy(L"no date"));
    const Result result = Convert(*m_item, m_series.Get());
    ASSERT_EQ(1, result.ok) << std::string(result.error.begin(), result.error.end());
    // Three entries: the Tuesday, the repeated 21 January and the unreadable id. The exception
    // from 2020 is passed over without a word.
    EXPECT_EQ(L"\ncould not find occurrence for this date\n 20300122T100000Z\n Main appt time zone: UTC\n"
              L"\noccurrence already deleted for this date\n 20300121T100000Z\n"
              L"\ncould not read the recurrence id\n no date\n",
              result.warning);
    // A deleted occurrence is just left out of the pattern and gets no attachment.
    EXPECT_FALSE(ExceptionMessage());
    // Reads the pattern back from the message with a new object, so what counts is what was
    // written and not what the converter had in memory.
    Mapi::Appt again(m_series.Get(), m_store);
    Mapi::COutlookRecurrencePattern &pattern = again.GetRecurrencePatternRef();
    ASSERT_EQ(S_OK, pattern.LoadRecurrence(nullptr, nullptr, FALSE));
    // The two are 21 and 28 January. Both entries are null, because a deleted occurrence has no
    // changed data to describe.
    ASSERT_EQ(2u, pattern.GetExceptionCount());
    EXPECT_EQ(nullptr, pattern.GetException(0));
    EXPECT_EQ(nullptr, pattern.GetException(1));
}

// Mutated recurrence ids of cancelled, excluded and changed occurrences: the series is written
// whatever they hold; what cannot be placed is a warning, never a failure.
TEST_F(SeriesTest, FuzzedRecurrenceIdsOnlyWarn)
{
    const std::vector<std::wstring> seeds = {L"TZID=UTC:20300114T100000", L"20300121T100000Z", L"TZID=UTC:20300128",
                                             L"20300204T100000"};
    const wchar_t alphabet[] = L"=:TZ0123456789-+ ";
    // The generator starts from a seed given by TestSeed, so a run with the same seed builds the
    // same ids again.
    std::mt19937 random(TestSeed(5106));
    // Makes up to three edits: cut out one to six characters, insert one, or overwrite one. With
    // no edit, about a quarter of the time, a usable id stays in the mix.
    auto mutate = [&](std::wstring id) {
        const int edits = static_cast<int>(random() % 4);
        // Stops as soon as the text is empty, since the position below is taken modulo its length.
        for (int e = 0; e < edits && !id.empty(); ++e) {
            const size_t at = random() % id.size();
            switch (random() % 3) {
            case 0:
                id.erase(at, 1 + random() % 6);
                break;
            case 1:
                // The size of the array includes the terminating zero; the minus one keeps it from
                // being picked.
                id.insert(at, 1, alphabet[random() % (std::size(alphabet) - 1)]);
                break;
            default:
                id[at] = alphabet[random() % (std::size(alphabet) - 1)];
                break;
            }
        }
        return id;
    };
    for (int i = 0; i < 40; ++i) {
        const std::wstring cancelled = mutate(seeds[random() % seeds.size()]);
        const std::wstring excluded = mutate(seeds[random() % seeds.size()]);
        m_comp->addCancelNodeRecurId(Copy(cancelled.c_str()));
        m_comp->addExcludeNodeRecurId(Copy(excluded.c_str()));
    }
    // These are cancelled too, so a date that does match is deleted and not changed.
    for (int i = 0; i < 6; ++i) {
        AddException(mutate(seeds[random() % seeds.size()]).c_str(), L"20300101T120000Z")->SetStatus(L"CANC");
    }
    const Result result = Convert(*m_item, m_series.Get());
    ASSERT_EQ(1, result.ok) << std::string(result.error.begin(), result.error.end());
    Mapi::Appt again(m_series.Get(), m_store);
    Mapi::COutlookRecurrencePattern &pattern = again.GetRecurrencePatternRef();
    ASSERT_EQ(S_OK, pattern.LoadRecurrence(nullptr, nullptr, FALSE));
    // The series has five occurrences and each can be deleted once at most, however many of the 86
    // ids hit the same date.
    EXPECT_LE(pattern.GetExceptionCount(), 5u);
}

// A series in another user's calendar: without the right to see private items a private item
// keeps its time only; without the workflow right its side effects are reduced.
TEST_F(CalendarConverterTest, PrivateItemsOfOtherUsersLoseTheirTexts)
{
    // With no rights the item keeps its time but loses its texts and attendees, and the side
    // effects shrink to 16. With both rights it converts like an item of one's own, with 369.
    struct Case {
        ULONG rights;
        bool texts;
        LONG sideEffects;
    } cases[] = {{0, false, 16}, {0x80 | 0x20, true, 369}};
    for (const Case &c : cases) {
        // Gives the folder the rights of this round, before the converter looks at them.
        Mapi::Folder(m_folder.Get(), m_store).Ace(c.rights);
        Mail::Comp *comp = nullptr;
        Item item = NewItem(HoursFromNow(3), 30, &comp);
        // 2 is the value for private; it is written to the message in both rounds, as the last
        // check shows.
        comp->SetItemSensitivity(2);
        comp->addOrganizerPart(NewAttendee(L"zoe@example.com", L"Zoe"));
        comp->addAttendeePart(NewAttendee(L"ann@example.com", L"Ann"));
        ComPtr<IMessage> message = StoreTest::SavedMessage(m_folder.Get(), L"IPM.Appointment");
        ASSERT_EQ(1, Convert(*item, message.Get()).ok);
        EXPECT_EQ(c.sideEffects, Long(message.Get(), Tag(NamedProps::PidLidSideEffects, PT_LONG)));
        // The marker stands for an absent property: the text is left out and not replaced by an
        // empty one.
        EXPECT_EQ(c.texts ? L"Review" : L"<missing>", Text(message.Get(), PR_SUBJECT_W)) << c.rights;
        EXPECT_EQ(c.texts ? L"Room 5" : L"<missing>", Text(message.Get(), Tag(NamedProps::PidLidLocation, PT_UNICODE)));
        EXPECT_EQ(c.texts ? L"Agenda" : L"<missing>", Text(message.Get(), PR_BODY_W));
        EXPECT_EQ(c.texts ? 2u : 0u, Recipients(message.Get()).size());
        EXPECT_EQ(2, Long(message.Get(), PR_SENSITIVITY));
    }
}

// Without tags the primary store's item loses its categories; another user's store keeps them
// when the session cannot tell tag names.
TEST_F(CalendarConverterTest, CategoriesOfItemsWithoutTags)
{
    for (const bool primary : {false, true}) {
        SPropValue flag{};
        flag.ulPropTag = Tag(NamedProps::PR_KORVEX_PRIMARY_STORE_IDX, PT_BOOLEAN);
        flag.Value.b = primary;
        // The flag sits on the store and outlives a round, so each round writes its own value.
        Set(m_store, flag);
        Mail::Comp *comp = nullptr;
        Item item = NewItem(HoursFromNow(3), 30, &comp);
        ComPtr<IMessage> message = StoreTest::SavedMessage(m_folder.Get(), L"IPM.Appointment");
        // A writable array, because the property takes non-const string pointers.
        wchar_t red[] = L"Red";
        LPWSTR keywords[] = {red};
        SPropValue categories{};
        categories.ulPropTag = Tag(NamedProps::PidNameKeywords, PT_MV_UNICODE);
        categories.Value.MVszW.cValues = 1;
        categories.Value.MVszW.lppszW = keywords;
        Set(message.Get(), categories);
        ASSERT_EQ(1, Convert(*item, message.Get()).ok);
        // The item carries no tags. In the primary store that removes the stored category, in
        // another store "Red" stays readable.
        EXPECT_EQ(primary ? MAPI_E_NOT_FOUND : S_OK, PropError(message.Get(), categories.ulPropTag)) << primary;
    }
}

// A message whose reads throw the client's COM error.
class ThrowingMessage : public MessageStub {
public:
    ThrowingMessage() : MessageStub(S_OK, {&IID_IMessage}) {}
    STDMETHODIMP GetProps(LPSPropTagArray, ULONG, ULONG *, LPSPropValue *) override { throw _com_error(0x80140005); }
};

TEST_F(CalendarConverterTest, ComErrorsAreMaskedIntoTheErrorText)
{
    Mail::Comp *comp = nullptr;
    Item item = NewItem(HoursFromNow(3), 30, &comp);
    ThrowingMessage message;
    TestAppt converter;
    // Set beforehand, so the test does not depend on a lookup through a message that throws.
    converter.UseNamedProps(m_np);
    MapiSupConvertSup support(&m_oneOffs);
    wchar_t *error = nullptr;
    wchar_t *warning = nullptr;
    EXPECT_EQ(0, converter.ConvertAppt(m_store, nullptr, *item, &message, nullptr, &support, L"olga@example.com",
                                       &m_aliases, 1, &error, &warning));
    ASSERT_NE(nullptr, error);
    // The thrown code is 0x80140005 and the printed one 0x80040005, which is -2147221499 as a
    // signed number: the bit 0x00100000 was masked out.
    EXPECT_EQ(L"COM Exception HRESULT: -2147221499.", std::wstring(error));
    EXPECT_EQ(nullptr, warning);
    Util::SafeDelete(error);
}

// The task converter masks the code in the same way, but its text ends in a blank where the
// appointment's does not.
TEST_F(CalendarConverterTest, TaskComErrorTextEndsInABlank)
{
    Mail::Comp *comp = nullptr;
    Item item = NewItem(HoursFromNow(3), 30, &comp);
    comp->SetIsTask(TRUE);
    ThrowingMessage message;
    TestTask converter;
    converter.UseNamedProps(m_np);
    wchar_t *error = nullptr;
    wchar_t *warning = nullptr;
    SBinary entryId{};
    EXPECT_EQ(0, converter.ConvertTask(m_store, nullptr, *item, &message, entryId, nullptr, nullptr, L"olga@example.com",
                                       0, &error, &warning));
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(L"COM Exception HRESULT: -2147221499. ", std::wstring(error));
    Util::SafeDelete(error);
}

TEST_F(CalendarConverterTest, BusyStateAndStoreOfAMessage)
{
    Mail::Comp *comp = nullptr;
    Item item = NewItem(HoursFromNow(3), 30, &comp);
    comp->SetIsOrganizer(FALSE);
    comp->addAttendeePart(NewAttendee(L"ann@example.com"));
    ComPtr<IMessage> message = StoreTest::SavedMessage(m_folder.Get(), L"IPM.Appointment");
    Mapi::Appt appt(message.Get(), m_store);
    // The starting values 0 and 2 both differ from the expected 1 and 0, so each of the two must
    // have been written by the call.
    appt.SetBusyStatus(0);
    appt.SetIntendedBusyStatus(2);
    TestAppt converter;
    EXPECT_EQ(1, converter.SetMAPIBusyProps(appt, *comp, message.Get()));
    long busy = -1, intended = -1;
    appt.GetBusyStatus(&busy);
    appt.GetIntendedBusyStatus(&intended);
    EXPECT_EQ(1, busy);
    EXPECT_EQ(0, intended);
    IMsgStore *store = nullptr;
    // The two null arguments are told apart: a missing message is an invalid argument, a missing
    // output a bad pointer.
    EXPECT_EQ(E_INVALIDARG, converter.GetStoreForMessage(nullptr, &store, nullptr));
    EXPECT_EQ(E_POINTER, converter.GetStoreForMessage(message.Get(), nullptr, nullptr));
}

// The report file of a COM error: a new file in the temporary folder, named after the time and
// the process, with the message's identity.
TEST_F(CalendarConverterTest, ComErrorReportFileDescribesTheMessage)
{
    ComPtr<IMessage> message = StoreTest::SavedMessage(m_folder.Get(), L"IPM.Appointment");
    // Two letters outside ASCII, to see in which encoding the subject reaches the file.
    SetText(message.Get(), PR_SUBJECT_W, L"R\u00e9sum\u00e9");
    ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    const std::filesystem::path folder(temp);
    const std::wstring tail = L"-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    // Finds the report files of this process: a fixed start, then the time, then the process id.
    // The size is compared first, so that the subtraction for the ending cannot wrap around.
    auto reports = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            const std::wstring name = entry.path().filename().wstring();
            if (name.rfind(L"COM_EXCEPTION-", 0) == 0 && name.size() > tail.size() &&
                name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
                found.push_back(entry.path());
            }
        }
        return found;
    };
    // Process ids are reused, so a file from an earlier run could match and spoil the count of
    // one.
    for (const auto &old : reports()) {
        std::filesystem::remove(old);
    }
    TestAppt converter;
    converter.DumpComExceptionToFile(message.Get(), m_store, static_cast<long>(0x80040005));
    std::vector<std::filesystem::path> written = reports();
    ASSERT_EQ(1u, written.size());
    std::ifstream in(written[0], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Closed before the removal below, as Windows does not delete a file that is still open this
    // way.
    in.close();
    // The file begins with the UTF-8 byte order mark; the accented letters below are accordingly
    // two bytes each, C3 A9.
    EXPECT_EQ(0, text.compare(0, 3, "\xEF\xBB\xBF"));
    EXPECT_NE(std::string::npos, text.find("COM error has HRESULT, hr: 0x80040005\n"));
    EXPECT_NE(std::string::npos, text.find(") message class: IPM.Appointment\n"));
    EXPECT_NE(std::string::npos, text.find(") PR_SUBJECT: R\xC3\xA9sum\xC3\xA9\n"));
    EXPECT_NE(std::string::npos, text.find(") parent folder name: Calendar\n"));
    EXPECT_NE(std::string::npos, text.find(") store name: "));
    // Removed at once, so the next call again has to leave exactly one file.
    std::filesystem::remove(written[0]);
    // Without a message the report still gets written, with the code and one line saying so; 5 is
    // printed as 0x5, without leading zeros.
    converter.DumpComExceptionToFile(nullptr, nullptr, 5);
    written = reports();
    ASSERT_EQ(1u, written.size());
    std::ifstream nullIn(written[0], std::ios::binary);
    const std::string nullText((std::istreambuf_iterator<char>(nullIn)), std::istreambuf_iterator<char>());
    nullIn.close();
    EXPECT_EQ("\xEF\xBB\xBF" "COM error has HRESULT, hr: 0x5\nMessage interface pointer was NULL\n", nullText);
    std::filesystem::remove(written[0]);
    // A temporary folder that does not exist gives no file and an error line.
    wchar_t saved[MAX_PATH + 1] = {};
    const DWORD savedLength = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1);
    // GetTempPathW looks at TMP first, so this sends the report to a folder that is not there.
    SetEnvironmentVariableW(L"TMP", (folder / L"no such folder").c_str());
    LogCapture log;
    converter.DumpComExceptionToFile(nullptr, nullptr, 5);
    // Restored before the checks. A null value removes the variable again if it was not set
    // before.
    SetEnvironmentVariableW(L"TMP", savedLength ? saved : nullptr);
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"could not open the file for writing"));
    // The search still uses the real temporary folder found at the start, so this also shows that
    // the file did not go there instead.
    EXPECT_TRUE(reports().empty());
}

// Reuses the calendar fixture for tasks, which have a converter and an argument list of their own.
class TaskConverterTest : public CalendarConverterTest {
protected:
    Result ConvertTask(Mail::Appointment &item, IMessage *message)
    {
        MapiSupConvertSup support(&m_oneOffs);
        Mail::KorvexToOLTask converter;
        wchar_t *error = nullptr;
        wchar_t *warning = nullptr;
        // An empty entry id; the conversions in these tests succeed without one.
        SBinary entryId{};
        Result result;
        result.ok = converter.ConvertTask(m_store, nullptr, item, message, entryId, nullptr, &support,
                                          L"olga@example.com", 0, &error, &warning);
        result.error = error ? error : L"";
        Util::SafeDelete(error);
        Util::SafeDelete(warning);
        return result;
    }

    // A task is the same model item with one flag set; it runs from 4 February 2030, 09:00 UTC,
    // for an hour.
    Item NewTask(Mail::Comp **comp)
    {
        Item item = NewItem(FileTimeOf(Korvex::Test::Time(2030, 2, 4, 9)), 60, comp);
        (*comp)->SetIsTask(TRUE);
        return item;
    }
};

// Converts a started task whose organizer has a name but no address, so the owner has to come from
// the account.
TEST_F(TaskConverterTest, TaskFieldsProgressAndOwner)
{
    Mail::Comp *comp = nullptr;
    Item item = NewTask(&comp);
    comp->SetPercentComplete(40);
    comp->SetTaskStatus(L"INPR");
    comp->addOrganizerPart(NewAttendee(nullptr, L"Nameless"));
    ComPtr<IMessage> message = StoreTest::SavedMessage(m_folder.Get(), L"IPM.Note");
    const Result result = ConvertTask(*item, message.Get());
    ASSERT_EQ(1, result.ok) << std::string(result.error.begin(), result.error.end());
    EXPECT_EQ(L"IPM.Task", Text(message.Get(), PR_MESSAGE_CLASS_W));
    // The model counts in percent, the message in a fraction of one: 40 becomes 0.4.
    EXPECT_DOUBLE_EQ(0.4, Double(message.Get(), Tag(NamedProps::PidLidPercentComplete, PT_DOUBLE)));
    EXPECT_EQ(L"olga@example.com", Text(message.Get(), Tag(NamedProps::PidLidTaskOwner, PT_UNICODE)));
    // The account address is also written back into the organizer of the model, so the conversion
    // changes the item it is given.
    EXPECT_STREQ(L"olga@example.com", comp->GetOrganizer().GetEmail());
    EXPECT_EQ(L"Room 5", Text(message.Get(), Tag(NamedProps::PR_KORVEX_TASK_LOCATION, PT_UNICODE)));
    EXPECT_EQ(0, Bool(message.Get(), Tag(NamedProps::PidLidTaskComplete, PT_BOOLEAN)));
    EXPECT_EQ(0x500, Long(message.Get(), Mapi::kPrIconIndex));
}

// A finished task of a series must still say that it recurs, next to the marks for completed and
// dead.
TEST_F(TaskConverterTest, CompletedRecurringTaskKeepsItsPattern)
{
    Mail::Comp *comp = nullptr;
    Item item = NewTask(&comp);
    Mail::_Recurrence rule;
    rule.type = Mail::RecurrenceType::Daily;
    rule.first = 1;
    rule.endValue = 3;
    comp->SetRecurrence(rule);
    comp->SetTaskStatus(L"COMP");
    // Whole days since 30 December 1899, with the time of day as the fraction: 47519 is 5 February
    // 2030 and .5 is noon.
    comp->SetCompletedDate(47519.5);  // 2030-02-05 12:00
    ComPtr<IMessage> message = StoreTest::SavedMessage(m_folder.Get(), L"IPM.Task");
    const Result result = ConvertTask(*item, message.Get());
    ASSERT_EQ(1, result.ok) << std::string(result.error.begin(), result.error.end());
    EXPECT_EQ(1, Bool(message.Get(), Tag(NamedProps::PidLidTaskComplete, PT_BOOLEAN)));
    EXPECT_EQ(1, Bool(message.Get(), Tag(NamedProps::PidLidTaskDeadOccurrence, PT_BOOLEAN)));
    EXPECT_EQ(1, Bool(message.Get(), Tag(NamedProps::PidLidTaskFRecurring, PT_BOOLEAN)));
    EXPECT_EQ(Ticks(FileTimeOf(Korvex::Test::Time(2030, 2, 5, 12))),
              Time(message.Get(), Tag(NamedProps::PidLidTaskDateCompleted, PT_SYSTIME)));
    EXPECT_EQ(0x500, Long(message.Get(), Mapi::kPrIconIndex));
}

// Converts one item twice into the same message: first cancelled, when its attendees are ignored,
// then confirmed, when they replace the stored ones.
TEST_F(TaskConverterTest, CancelledTaskKeepsTheRecipientsItHad)
{
    Mail::Comp *comp = nullptr;
    Item item = NewTask(&comp);
    comp->SetStatus(L"CANC");
    comp->addAttendeePart(NewAttendee(L"new@example.com"));
    ComPtr<IMessage> message = StoreTest::SavedMessage(m_folder.Get(), L"IPM.Task");
    AddressList before({{L"kept@example.com", MAPI_TO}});
    // Puts a recipient into the message first, so there is something that the conversion could
    // lose.
    ASSERT_EQ(S_OK, message->ModifyRecipients(MODRECIP_ADD, before.Get()));
    ASSERT_EQ(1, ConvertTask(*item, message.Get()).ok);
    const std::vector<Recipient> rows = Recipients(message.Get());
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(L"kept@example.com", rows[0].email);
    // Not cancelled: the attendees replace them.
    comp->SetStatus(L"CONF");
    ASSERT_EQ(1, ConvertTask(*item, message.Get()).ok);
    const std::vector<Recipient> replaced = Recipients(message.Get());
    // One row and not two: the old recipient is gone, so the attendees are not added to what was
    // there.
    ASSERT_EQ(1u, replaced.size());
    EXPECT_EQ(L"new@example.com", replaced[0].email);
}

}  // namespace calendar_converter_test
}  // namespace Korvex::Test
