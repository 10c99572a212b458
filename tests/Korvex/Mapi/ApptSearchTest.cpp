// The appointment searches of one calendar folder: a meeting stored as a series and two separate
// occurrences among 200 items, found by its instance UID as a value and as iCalendar text.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapix.h>

#include <set>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Mapi/Appt.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/OutlookUid.h"
#include "Mapi/UidMapper.h"
#include "StoreTest.h"

namespace Korvex::Test {
namespace appt_search_test {

using Mapi::Appt;
using Mapi::NamedProps;

class ApptSearchTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_store = OpenRegisteredStore();
        m_folder = NewFolder(Ipm(m_store).Get(), L"Calendar");
        m_np = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_store);
        ASSERT_NE(nullptr, m_np);
    }

    // An Outlook global object id whose data is the text.
    static std::vector<BYTE> OutlookId(const std::string &data)
    {
        SBinary bin{static_cast<ULONG>(data.size()), reinterpret_cast<BYTE *>(const_cast<char *>(data.data()))};
        ULONG size = 0;
        BYTE *bytes = nullptr;
        EXPECT_EQ(S_OK, Mapi::CreateOutlookUid(&size, &bytes, bin, 1));
        std::vector<BYTE> id(bytes, bytes + size);
        Mapi::Memory::FreeBuffer(bytes);
        return id;
    }

    void Item(const std::vector<BYTE> &instance, const std::vector<BYTE> *global)
    {
        ComPtr<IMessage> message = NewMessage(m_folder.Get());
        SPropValue values[3] = {};
        values[0].ulPropTag = PR_MESSAGE_CLASS_W;
        values[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Appointment");
        values[1].ulPropTag = Mapi::NAMED_PROP(NamedProps::PidLidCleanGlobalObjectId, PT_BINARY, m_np);
        values[1].Value.bin = {static_cast<ULONG>(instance.size()), const_cast<BYTE *>(instance.data())};
        values[2].ulPropTag = Mapi::NAMED_PROP(NamedProps::PidLidGlobalObjectId, PT_BINARY, m_np);
        if (global) {
            values[2].Value.bin = {static_cast<ULONG>(global->size()), const_cast<BYTE *>(global->data())};
        }
        ASSERT_EQ(S_OK, message->SetProps(global ? 3 : 2, values, nullptr));
        ASSERT_EQ(S_OK, message->SaveChanges(0));
    }

    static std::set<std::string> Keys(const Mapi::UidMapper &found)
    {
        std::set<std::string> keys;
        for (const auto &entry : found) {
            keys.insert(std::string(entry.first));
        }
        return keys;
    }

    IMsgStore *m_store = nullptr;
    ComPtr<IMAPIFolder> m_folder;
    NamedProps *m_np = nullptr;
};

TEST_F(ApptSearchTest, TheItemsOfOneMeetingAreFoundUnderTheirGlobalIds)
{
    const std::vector<BYTE> meeting = OutlookId("weekly-sync");
    std::vector<std::vector<BYTE>> globals;
    for (int i = 0; i < 3; ++i) {
        std::vector<BYTE> global = meeting;
        global[19] = static_cast<BYTE>(i + 1);  // the occurrence's day
        globals.push_back(global);
    }
    for (int i = 0; i < 196; ++i) {
        const std::vector<BYTE> other = OutlookId("other-" + std::to_string(i));
        Item(other, &other);
        if (i == 50) {
            Item(meeting, &globals[0]);
            Item(meeting, &globals[1]);
        }
        if (i == 120) {
            Item(meeting, &globals[2]);
            Item(meeting, nullptr);
        }
    }
    std::set<std::string> expected;
    for (const auto &global : globals) {
        char *hex = Mapi::HexEncodeA(global.data(), static_cast<ULONG>(global.size()));
        expected.insert(hex);
        delete[] hex;
    }

    SPropValue value{};
    value.ulPropTag = Mapi::NAMED_PROP(NamedProps::PidLidCleanGlobalObjectId, PT_BINARY, m_np);
    value.Value.bin = {static_cast<ULONG>(meeting.size()), const_cast<BYTE *>(meeting.data())};
    Mapi::UidMapper found;
    {
        LogCapture log;
        EXPECT_EQ(S_OK, Appt::FindApptsWithMatchingUid(m_np, m_folder.Get(), &value, found));
        EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"PR_GLOBAL_UID missing"));
        EXPECT_EQ(1u, log.Errors());
    }
    EXPECT_EQ(expected, Keys(found));

    char *text = Mapi::OlkUidToICalUid(value.Value.bin);
    ASSERT_NE(nullptr, text);
    const std::wstring uid(text, text + strlen(text));
    Mapi::Memory::FreeBuffer(text);
    Mapi::UidMapper byText;
    byText.Put("stale", 0, nullptr, false);
    EXPECT_EQ(S_OK, Appt::FindApptsWithMatchingUid(m_np, m_folder.Get(), uid.c_str(), byText));
    EXPECT_EQ(expected, Keys(byText));

    IMessage *message = nullptr;
    ASSERT_EQ(S_OK, Appt::GetAppointment(m_folder.Get(), &value, &message));
    ComPtr<IMessage> held(message);
    EXPECT_EQ(meeting, Binary(message, value.ulPropTag));
}

TEST_F(ApptSearchTest, AnUnknownUidFindsNothing)
{
    const std::vector<BYTE> known = OutlookId("known");
    Item(known, &known);
    const std::vector<BYTE> unknown = OutlookId("unknown");
    SPropValue value{};
    value.ulPropTag = Mapi::NAMED_PROP(NamedProps::PidLidCleanGlobalObjectId, PT_BINARY, m_np);
    value.Value.bin = {static_cast<ULONG>(unknown.size()), const_cast<BYTE *>(unknown.data())};
    LogCapture log;
    IMessage *message = reinterpret_cast<IMessage *>(1);
    EXPECT_EQ(MAPI_E_NOT_FOUND, Appt::GetAppointment(m_folder.Get(), &value, &message));
    EXPECT_EQ(nullptr, message);
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"Returning 0x"));
    log.Clear();
    Mapi::UidMapper found;
    EXPECT_EQ(MAPI_E_NOT_FOUND, Appt::FindApptsWithMatchingUid(m_np, m_folder.Get(), &value, found));
    EXPECT_TRUE(found.IsEmpty());
    EXPECT_EQ(0u, log.Errors());
}

}  // namespace appt_search_test
}  // namespace Korvex::Test
