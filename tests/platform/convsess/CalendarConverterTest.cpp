// The calendar converter object, created through COM as the MIME step creates it, on store
// appointments: one VEVENT with the item's times in UTC, its organizer and attendees, and the
// method its class calls for.
#include "KvxCalendarConverter.h"
#include "PstFixture.h"

#include "AddressList.h"

#include <gtest/gtest.h>

#include <string>

namespace CalendarConverterTest {

using KvxPlatform::ComPtr;

const GUID kAppointmentSet = {0x00062002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class CalendarConverter : public KvxPstTest::PstTest {
protected:
    void SetUp() override
    {
        // The converter runs in the multithreaded apartment: entered before MAPI, which would
        // enter a single-threaded one.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        PstTest::SetUp();
        Open();
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CalendarConverter, nullptr, CLSCTX_INPROC_SERVER, IID_ICalendarConverter,
                                         reinterpret_cast<void **>(m_converter.Put())));
    }
    void TearDown() override
    {
        m_converter = ComPtr<ICalendarConverter>();
        PstTest::TearDown();
        CoUninitialize();
    }

    ULONG Named(IMessage *item, LONG id, ULONG type)
    {
        MAPINAMEID name{const_cast<GUID *>(&kAppointmentSet), MNID_ID, {id}};
        LPMAPINAMEID names[] = {&name};
        LPSPropTagArray tags = nullptr;
        EXPECT_EQ(S_OK, item->GetIDsFromNames(1, names, MAPI_CREATE, &tags));
        const ULONG tag = PROP_TAG(type, PROP_ID(tags->aulPropTag[0]));
        MAPIFreeBuffer(tags);
        return tag;
    }

    // A saved item of the class; with start and end unless told otherwise.
    ComPtr<IMessage> Item(const wchar_t *messageClass, bool withStart = true)
    {
        ComPtr<IMAPIFolder> ipm = Ipm(m_logon.store.Get());
        ComPtr<IMessage> item = NewMessage(ipm.Get());
        SetText(item.Get(), PR_MESSAGE_CLASS_W, messageClass);
        SetText(item.Get(), PR_SUBJECT_W, L"Planning");
        SetText(item.Get(), Named(item.Get(), 0x8208, PT_UNICODE), L"Room 4");
        SetText(item.Get(), PR_SENT_REPRESENTING_NAME_W, L"Olga Owner");
        SetText(item.Get(), PR_SENT_REPRESENTING_ADDRTYPE_W, L"SMTP");
        SetText(item.Get(), PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, L"olga@example.com");
        if (withStart) {
            SPropValue times[2]{};
            times[0].ulPropTag = Named(item.Get(), 0x820D, PT_SYSTIME);
            times[1].ulPropTag = Named(item.Get(), 0x820E, PT_SYSTIME);
            SYSTEMTIME start{2024, 3, 0, 14, 9, 30, 0, 0}, end{2024, 3, 0, 14, 10, 15, 0, 0};
            SystemTimeToFileTime(&start, &times[0].Value.ft);
            SystemTimeToFileTime(&end, &times[1].Value.ft);
            EXPECT_EQ(S_OK, item->SetProps(2, times, nullptr));
        }
        Korvex::Test::AddressList attendees({{L"ann@example.com", MAPI_TO}, {L"ben@example.com", MAPI_CC}});
        EXPECT_EQ(S_OK, item->ModifyRecipients(MODRECIP_ADD, attendees.Get()));
        EXPECT_EQ(S_OK, item->SaveChanges(KEEP_OPEN_READWRITE));
        return item;
    }

    static std::string Text(IStream *stream)
    {
        LARGE_INTEGER start{};
        stream->Seek(start, STREAM_SEEK_SET, nullptr);
        std::string out;
        char buffer[1024];
        ULONG read = 0;
        while (SUCCEEDED(stream->Read(buffer, sizeof(buffer), &read)) && read) {
            out.append(buffer, read);
        }
        return out;
    }

    static size_t Count(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }

    ComPtr<ICalendarConverter> m_converter;
};

TEST_F(CalendarConverter, AppointmentBecomesOneRequestEvent)
{
    ComPtr<IMessage> item = Item(L"IPM.Appointment");
    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()));
    char *method = nullptr;
    ASSERT_EQ(S_OK, m_converter->ItemToIcal(item.Get(), stream.Get(), nullptr, &method));
    ASSERT_NE(nullptr, method);
    EXPECT_STREQ("REQUEST", method);
    CoTaskMemFree(method);
    // Long lines are folded: unfold before looking.
    std::string ics = Text(stream.Get());
    for (size_t at = ics.find("\r\n "); at != std::string::npos; at = ics.find("\r\n ", at)) {
        ics.erase(at, 3);
    }
    EXPECT_EQ(1u, Count(ics, "BEGIN:VEVENT\r\n"));
    EXPECT_NE(std::string::npos, ics.find("METHOD:REQUEST\r\n"));
    EXPECT_NE(std::string::npos, ics.find("SUMMARY:Planning\r\n"));
    EXPECT_NE(std::string::npos, ics.find("LOCATION:Room 4\r\n"));
    EXPECT_NE(std::string::npos, ics.find("DTSTART:20240314T093000Z\r\n"));
    EXPECT_NE(std::string::npos, ics.find("DTEND:20240314T101500Z\r\n"));
    EXPECT_NE(std::string::npos, ics.find("ORGANIZER"));
    EXPECT_NE(std::string::npos, ics.find("mailto:olga@example.com"));
    EXPECT_EQ(2u, Count(ics, "ATTENDEE"));
    EXPECT_NE(std::string::npos, ics.find("mailto:ann@example.com"));
    EXPECT_NE(std::string::npos, ics.find("mailto:ben@example.com"));
}

TEST_F(CalendarConverter, MethodFollowsTheClass)
{
    struct Case {
        const wchar_t *messageClass;
        const char *method;
    };
    const Case cases[] = {{L"IPM.Schedule.Meeting.Request", "REQUEST"},
                          {L"IPM.Schedule.Meeting.Canceled", "CANCEL"},
                          {L"IPM.Schedule.Meeting.Resp.Pos", "REPLY"}};
    for (const Case &c : cases) {
        ComPtr<IMessage> item = Item(c.messageClass);
        ComPtr<IStream> stream;
        ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()));
        char *method = nullptr;
        ASSERT_EQ(S_OK, m_converter->ItemToIcal(item.Get(), stream.Get(), nullptr, &method));
        EXPECT_STREQ(c.method, method);
        EXPECT_NE(std::string::npos, Text(stream.Get()).find(std::string("METHOD:") + c.method + "\r\n"));
        CoTaskMemFree(method);
    }
}

TEST_F(CalendarConverter, ItemWithoutStartWritesNothing)
{
    ComPtr<IMessage> item = Item(L"IPM.Appointment", false);
    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()));
    char *method = reinterpret_cast<char *>(1);
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_converter->ItemToIcal(item.Get(), stream.Get(), nullptr, &method));
    EXPECT_EQ(nullptr, method);
    EXPECT_TRUE(Text(stream.Get()).empty());
    EXPECT_EQ(E_INVALIDARG, m_converter->ItemToIcal(nullptr, stream.Get(), nullptr, &method));
    EXPECT_EQ(E_INVALIDARG, m_converter->ItemToIcal(item.Get(), stream.Get(), nullptr, nullptr));
}

}  // namespace CalendarConverterTest
