// The item access base classes on real messages and folders of the personal-folders stand-in:
// the system's item metadata read and written by meaning, empty objects, missing tables.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapix.h>

#include <random>
#include <string>
#include <vector>

#include "Base/StringUtil.h"
#include "Base/TimeUtil.h"
#include "LogCapture.h"
#include "Mapi/CEntryID.h"
#include "Mapi/ItemType.h"
#include "Mapi/KorvexFolderMailItem.h"
#include "Mapi/KorvexMailItem.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "StoreTest.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace {

using Mail::MailItemType;
using Mapi::KorvexFolderMailItem;
using Mapi::KorvexMailItem;
using Mapi::MsgClassToItemType;
using Util::LogBits::Error;

struct ClassCase {
    const wchar_t *messageClass;
    MailItemType type;                // against a server before version 8
    MailItemType typeOn8 = type;      // against a server of version 8 or later
};

const ClassCase kClassCases[] = {
    {L"IPM.Korvex.Tag", Mail::Item_Tag},
    {L"IPM.Korvex.Tag.Other", Mail::Item_Unknown},
    {L"IPM.Contact", Mail::Item_Contact},
    {L"IPM.Contact.Custom", Mail::Item_Contact},
    {L"IPM.DistList", Mail::Item_Contact},
    {L"ipm.distlist.x", Mail::Item_Contact},
    {L"IPM.Note", Mail::Item_Message},
    {L"IPM.Note.SMIME", Mail::Item_Message},
    {L"IPM.Note.Rules.OofTemplate.Microsoft", Mail::Item_Unknown},
    {L"ipm.note.rules.ooftemplate.microsoft", Mail::Item_Unknown},
    {L"IPM.Note.Rules.OofTemplate.Microsoft.Copy", Mail::Item_Message},
    {L"IPM.Schedule.Meeting.Request", Mail::Item_Message},
    {L"IPM.Schedule.Meeting.Canceled", Mail::Item_Message},
    {L"REPORT.IPM.Schedule.Meeting.Resp.Pos.DR", Mail::Item_Message},
    {L"IPM.Post", Mail::Item_Unknown, Mail::Item_Message},
    {L"IPM.Post.Custom", Mail::Item_Unknown},
    {L"REPORT.IPM.Note.IPNRN", Mail::Item_Message},
    {L"Report.IPM.Note.DR", Mail::Item_Message},
    {L"REPORT.IPM.Note.NDR", Mail::Item_Unknown},
    {L"report.ipm.note.ndr.x", Mail::Item_Unknown},
    {L"IPM.OutlookSomething", Mail::Item_Message},
    {L"IPM.Outlook.Recall", Mail::Item_Message},
    {L"IPM.Appointment", Mail::Item_Appointment},
    {L"IPM.Appointment.Live.Meeting", Mail::Item_Appointment},
    {L"IPM.Appointment.Other", Mail::Item_Unknown},
    {L"IPM.Task", Mail::Item_Task},
    {L"IPM.TaskRequest", Mail::Item_Unknown},
    {L"IPM.Task.Custom", Mail::Item_Unknown},
    {L"IPM.Sharing", Mail::Item_Message},
    {L"ipm.sharing", Mail::Item_Message},
    {L"IPM.Sharing.More", Mail::Item_Unknown},
    {L"IPM.StickyNote", Mail::Item_StickyNote},
    {L"IPM.Activity", Mail::Item_Unknown},
    {L"IPM", Mail::Item_Unknown},
    {L"", Mail::Item_Unknown},
};

TEST(ItemType, TheMessageClassDecidesTheItemType)
{
    for (const ClassCase &c : kClassCases) {
        EXPECT_EQ(c.type, MsgClassToItemType(c.messageClass, FALSE)) << c.messageClass;
        EXPECT_EQ(c.typeOn8, MsgClassToItemType(c.messageClass, TRUE)) << c.messageClass;
    }
    // Without a user session the server counts as older than version 8.
    EXPECT_EQ(Mail::Item_Unknown, MsgClassToItemType(L"IPM.Post"));
    EXPECT_EQ(Mail::Item_Unknown, MsgClassToItemType(nullptr));
}

TEST(ItemType, AnUnknownClassIsLogged)
{
    LogCapture log;
    EXPECT_EQ(Mail::Item_Unknown, MsgClassToItemType(L"IPM.Whatever"));
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"Unknown(IPM.Whatever)"));
}

// Random classes: no crash, and the answer is one of the kinds.
TEST(ItemType, RandomClassesGiveAKnownKind)
{
    std::mt19937 random(TestSeed(3));
    const std::wstring pieces[] = {L"IPM.", L"Note", L"REPORT.", L"Post", L"Task", L".", L"x", L"Appointment",
                                   L"Live", L"Schedule.Meeting", L"NDR", L"\x00e9"};
    std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
    for (int round = 0; round < 500; ++round) {
        std::wstring text;
        for (int i = round % 6; i >= 0; --i) {
            text += pieces[piece(random)];
        }
        const int type = MsgClassToItemType(text.c_str(), round % 2);
        EXPECT_TRUE(type == 0 || (type >= 1 && type <= 8 && type != 2)) << text;
    }
}

class ItemAccessTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_store = OpenRegisteredStore();
        m_ipm = Ipm(m_store);
    }
    void TearDown() override
    {
        m_ipm = ComPtr<IMAPIFolder>();
        StoreTest::TearDown();
    }
    // A message opened afresh from the store, so that only saved values show.
    ComPtr<IMessage> Reopen(IMessage *message) { return OpenMessage(m_store, Binary(message, PR_ENTRYID)); }

    IMsgStore *m_store = nullptr;
    ComPtr<IMAPIFolder> m_ipm;
};

TEST_F(ItemAccessTest, TheServerIdIsWrittenSavedAndReadBack)
{
    ComPtr<IMessage> message = SavedMessage(m_ipm.Get());
    {
        KorvexMailItem item(message.Get(), m_store);
        long id = 12345;
        EXPECT_FALSE(item.HasKorvexId(&id));
        EXPECT_EQ(12345, id);
        EXPECT_EQ(static_cast<long>(MAPI_E_NOT_FOUND), item.KorvexId());
        LogCapture log;
        item.StampKorvexId(258);
        EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"Stamping PR_KORVEX_ID 258"));
        EXPECT_EQ(0u, log.Errors());
    }
    ComPtr<IMessage> reopened = Reopen(message.Get());
    KorvexMailItem item(reopened.Get(), m_store);
    EXPECT_EQ(258, item.KorvexId());
    long id = 0;
    EXPECT_TRUE(item.HasKorvexId(&id));
    EXPECT_TRUE(item.HasKorvexId(nullptr));
    EXPECT_EQ(258, id);
    item.KorvexId(-7);
    EXPECT_EQ(-7, KorvexMailItem(Reopen(message.Get()).Get(), m_store).KorvexId());
}

TEST_F(ItemAccessTest, RevisionsAreKeptApartAndEachReadGivesAFreshCopy)
{
    ComPtr<IMessage> message = SavedMessage(m_ipm.Get());
    KorvexMailItem item(message.Get(), m_store);
    EXPECT_EQ(nullptr, item.ReplicationId());
    EXPECT_EQ(nullptr, item.LastServerReplicationId());
    item.ReplicationId(const_cast<wchar_t *>(L"rev-17"));
    item.LastServerReplicationId(const_cast<wchar_t *>(L"rev-16"));

    KorvexMailItem fresh(Reopen(message.Get()).Get(), m_store);
    const wchar_t *first = fresh.ReplicationId();
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ(L"rev-17", first);
    const wchar_t *second = fresh.ReplicationId();
    EXPECT_NE(first, second);
    EXPECT_STREQ(L"rev-17", second);
    EXPECT_STREQ(L"rev-16", fresh.LastServerReplicationId());
}

TEST_F(ItemAccessTest, TheIgnoreMarkIsVisibleBeforeTheSaveAndStoredOnlyByOne)
{
    ComPtr<IMessage> message = SavedMessage(m_ipm.Get());
    KorvexMailItem item(message.Get(), m_store);
    EXPECT_FALSE(item.IgnoreLocalChanges());
    item.IgnoreLocalChanges(TRUE, FALSE);
    EXPECT_TRUE(item.IgnoreLocalChanges());
    EXPECT_FALSE(KorvexMailItem(Reopen(message.Get()).Get(), m_store).IgnoreLocalChanges());

    item.IgnoreLocalChanges(TRUE, TRUE);
    EXPECT_TRUE(KorvexMailItem(Reopen(message.Get()).Get(), m_store).IgnoreLocalChanges()) << "saved";
    item.IgnoreLocalChanges(FALSE, TRUE);
    EXPECT_FALSE(KorvexMailItem(Reopen(message.Get()).Get(), m_store).IgnoreLocalChanges());
}

TEST_F(ItemAccessTest, TheItemTypeComesFromTheObjectTypeAndTheClass)
{
    const std::pair<const wchar_t *, MailItemType> cases[] = {
        {L"IPM.Note", Mail::Item_Message},   {L"IPM.DistList", Mail::Item_Contact},
        {L"IPM.Task", Mail::Item_Task},      {L"REPORT.IPM.Note.NDR", Mail::Item_Unknown},
        {L"IPM.StickyNote", Mail::Item_StickyNote},
    };
    for (const auto &[messageClass, type] : cases) {
        ComPtr<IMessage> message = SavedMessage(m_ipm.Get(), messageClass);
        EXPECT_EQ(type, KorvexMailItem(message.Get(), m_store).KorvexMailItemType()) << messageClass;
    }
    EXPECT_EQ(Mail::Item_Folder, KorvexMailItem(m_ipm.Get(), m_store).KorvexMailItemType());
    EXPECT_EQ(Mail::Item_Unknown, KorvexMailItem(m_store, m_store).KorvexMailItemType());
}

TEST_F(ItemAccessTest, DocumentFieldsSensitivityAndDeliveryTime)
{
    ComPtr<IMessage> message = SavedMessage(m_ipm.Get());
    KorvexMailItem item(message.Get(), m_store);
    EXPECT_EQ(0u, item.DocVersion());
    EXPECT_EQ(nullptr, item.DocName());
    EXPECT_EQ(-1, item.Sensitivity());
    wchar_t *delivered = reinterpret_cast<wchar_t *>(1);
    item.GetDeliveryTime(delivered);
    EXPECT_EQ(nullptr, delivered);
    EXPECT_EQ(0u, Util::FileTimeToInt64(item.KorvexLastModified()));

    item.DocVersion(3);
    item.DocName(const_cast<wchar_t *>(L"Budget.xlsx"));
    const FILETIME modified = Util::Int64ToFileTime(Util::kFileTimeUnitsFrom1601To1970 + 42);
    item.KorvexLastModified(modified);
    SPropValue values[2]{};
    values[0].ulPropTag = PR_SENSITIVITY;
    values[0].Value.l = 2;
    values[1].ulPropTag = PR_MESSAGE_DELIVERY_TIME;
    // 1.5 seconds after 1970: the half second is dropped.
    values[1].Value.ft = Util::Int64ToFileTime(Util::kFileTimeUnitsFrom1601To1970 + 15000000);
    ASSERT_EQ(S_OK, message->SetProps(2, values, nullptr));

    EXPECT_EQ(3u, item.DocVersion());
    wchar_t *name = item.DocName();
    EXPECT_STREQ(L"Budget.xlsx", name);
    Util::SafeDelete(name);
    EXPECT_EQ(2, item.Sensitivity());
    EXPECT_EQ(Util::FileTimeToInt64(modified), Util::FileTimeToInt64(item.KorvexLastModified()));
    item.GetDeliveryTime(delivered);
    ASSERT_NE(nullptr, delivered);
    EXPECT_STREQ(L"1000", delivered);
    Mapi::Memory::FreeBuffer(delivered);
}

TEST_F(ItemAccessTest, EntryIdsAndTheParentFolder)
{
    ComPtr<IMAPIFolder> folder = NewFolder(m_ipm.Get(), L"Parent");
    ComPtr<IMessage> message = SavedMessage(folder.Get());
    KorvexMailItem item(message.Get(), m_store);
    SBinary id{};
    ASSERT_EQ(S_OK, item.EntryId(&id));
    EXPECT_EQ(Binary(message.Get(), PR_ENTRYID), std::vector<BYTE>(id.lpb, id.lpb + id.cb));
    Mapi::Memory::FreeBuffer(id.lpb);
    SBinary parent{};
    ASSERT_EQ(S_OK, item.ParentEntryId(&parent));
    EXPECT_EQ(Binary(folder.Get(), PR_ENTRYID), std::vector<BYTE>(parent.lpb, parent.lpb + parent.cb));
    Mapi::Memory::FreeBuffer(parent.lpb);
    EXPECT_EQ(message.Get(), static_cast<IMessage *>(static_cast<void *>(item.MapiMsg())));

    IMAPIFolder *opened = item.ParentMapiFolder();
    ASSERT_NE(nullptr, opened);
    EXPECT_EQ(Binary(folder.Get(), PR_ENTRYID), Binary(opened, PR_ENTRYID));
    opened->Release();

    KorvexFolderMailItem inFolder(message.Get(), folder.Get());
    opened = inFolder.ParentMapiFolder();
    ASSERT_NE(nullptr, opened);
    EXPECT_EQ(Binary(folder.Get(), PR_ENTRYID), Binary(opened, PR_ENTRYID));
    opened->Release();

    // An object without a parent id: no folder, and the error is logged.
    LPPROPDATA bare = nullptr;
    ASSERT_EQ(S_OK, CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, &bare));
    LogCapture log;
    KorvexMailItem orphan(static_cast<IMAPIProp *>(bare), m_store);
    EXPECT_EQ(nullptr, orphan.ParentMapiFolder());
    EXPECT_EQ(1u, log.Count(Error, L"GetProps() failed for PR_PARENT_ENTRYID"));
    SBinary untouched{7, nullptr};
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, orphan.EntryId(&untouched));
    EXPECT_EQ(7u, untouched.cb);
    bare->Release();
}

TEST_F(ItemAccessTest, AnItemOpenedByEntryIdWorksOnTheStoredMessage)
{
    ComPtr<IMAPIFolder> folder = NewFolder(m_ipm.Get(), L"ById");
    ComPtr<IMessage> message = SavedMessage(folder.Get(), L"IPM.Appointment");
    std::vector<BYTE> bytes = Binary(message.Get(), PR_ENTRYID);
    SBinary id{static_cast<ULONG>(bytes.size()), bytes.data()};
    {
        KorvexMailItem item(&id, m_store);
        ASSERT_TRUE(item.Exists());
        EXPECT_EQ(Mail::Item_Appointment, item.KorvexMailItemType());
        item.KorvexId(99);
        item.ReplicationId(const_cast<wchar_t *>(L"r1"));
    }
    KorvexFolderMailItem inFolder(&id, folder.Get());
    ASSERT_TRUE(inFolder.Exists());
    EXPECT_EQ(99, inFolder.KorvexId());
    EXPECT_STREQ(L"r1", inFolder.ReplicationId());
}

TEST_F(ItemAccessTest, AnEntryThatDoesNotOpenGivesAnEmptyObject)
{
    std::vector<BYTE> bytes = Binary(SavedMessage(m_ipm.Get()).Get(), PR_ENTRYID);
    bytes.back() ^= 0x5A;  // no such message
    SBinary id{static_cast<ULONG>(bytes.size()), bytes.data()};
    LogCapture log;
    KorvexMailItem item(&id, m_store);
    EXPECT_EQ(1u, log.Count(Error, L"OpenEntry failed. Error 0x"));
    EXPECT_FALSE(item.Exists());
    EXPECT_EQ(nullptr, item.MapiMsg());

    log.Clear();
    SBinary out{};
    EXPECT_EQ(-1, item.KorvexId());
    EXPECT_EQ(E_FAIL, item.EntryId(&out));
    EXPECT_EQ(E_FAIL, item.ParentEntryId(&out));
    EXPECT_FALSE(item.HasKorvexId(nullptr));
    EXPECT_EQ(nullptr, item.ReplicationId());
    EXPECT_EQ(nullptr, item.LastServerReplicationId());
    EXPECT_EQ(Mail::Item_Unknown, item.KorvexMailItemType());
    EXPECT_FALSE(item.IgnoreLocalChanges());
    EXPECT_EQ(0u, item.DocVersion());
    EXPECT_EQ(nullptr, item.DocName());
    EXPECT_EQ(-1, item.Sensitivity());
    EXPECT_EQ(nullptr, item.ParentMapiFolder());
    wchar_t *text = nullptr;
    item.GetDeliveryTime(text);
    EXPECT_EQ(nullptr, text);
    item.KorvexId(1);
    item.StampKorvexId(1);
    item.ReplicationId(const_cast<wchar_t *>(L"x"));
    item.IgnoreLocalChanges(TRUE, TRUE);
    item.DocVersion(1);
    EXPECT_EQ(18u, log.Count(Error, L"invalid inner pointer"));
    EXPECT_EQ(18u, log.Errors());

    KorvexFolderMailItem inFolder(&id, m_ipm.Get());
    EXPECT_FALSE(inFolder.Exists());
    SBinary none{0, nullptr};
    EXPECT_FALSE(KorvexMailItem(&none, m_store).Exists());
    EXPECT_FALSE(KorvexMailItem(static_cast<IMAPIProp *>(nullptr), m_store).Exists());
}

TEST_F(ItemAccessTest, WithoutATableTheSystemsPropertiesAreNeitherReadNorWritten)
{
    IMsgStore *unregistered = OpenStore(L"unregistered.kdb");
    ComPtr<IMessage> message = SavedMessage(Ipm(unregistered).Get());
    LogCapture log;
    KorvexMailItem item(message.Get(), unregistered);
    EXPECT_EQ(2u, log.Count(Error, L"KorvexMailItem - could not init name props..."));
    item.KorvexId(5);
    EXPECT_EQ(static_cast<long>(MAPI_E_NOT_FOUND), item.KorvexId());
    EXPECT_FALSE(item.IgnoreLocalChanges());
    EXPECT_GE(log.Count(Error, L"invalid named props object"), 2u);
    // Standard properties still work.
    EXPECT_EQ(Mail::Item_Message, item.KorvexMailItemType());
    // Once the store registers, its own tag holds no server id: nothing was written under it.
    Mapi::NamedPropsManager::SetNamedProps(unregistered);
    ComPtr<IMessage> reopened = OpenMessage(unregistered, Binary(message.Get(), PR_ENTRYID));
    EXPECT_FALSE(KorvexMailItem(reopened.Get(), unregistered).HasKorvexId(nullptr));
}

}  // namespace
}  // namespace Korvex::Test
