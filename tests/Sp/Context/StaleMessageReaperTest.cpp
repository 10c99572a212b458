// The stale message reaper over a store of the stand-in with its context: what one pass deletes
// and keeps, the id map entries it drops, the age and period rules, and the thread's settings.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include "../Sync/SynchronizerFixture.h"
#include "Context/MapiStoreFolders.h"
#include "IdMap/IdMapper.h"
#include "LogCapture.h"
#include "RegistrySandbox.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using Store::g_StoreContextManager;
using Store::MapiSpecialFolders;
using Store::StoreContextManager;
using Util::LogBits::General;

constexpr ULONGLONG kDay = 864000000000ULL;

ULONGLONG Now()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

FILETIME DaysAgo(double days)
{
    const ULONGLONG at = Now() - static_cast<ULONGLONG>(days * kDay);
    return FILETIME{static_cast<DWORD>(at), static_cast<DWORD>(at >> 32)};
}

TEST(StaleMessageReaperRules, TheCutoffSaturatesAndThePeriodFitsTheWait)
{
    struct Period {
        DWORD hours;
        DWORD ms;
    };
    for (const Period p : {Period{0, 86400000}, Period{1, 3600000}, Period{24, 86400000}, Period{1193, 4294800000u},
                           Period{1194, 0xFFFFFFFEu}, Period{0xFFFFFFFFu, 0xFFFFFFFEu}}) {
        EXPECT_EQ(p.ms, StoreContextManager::ReaperWaitMs(p.hours)) << p.hours;
    }
    const FILETIME now = DaysAgo(0);
    const ULONGLONG nowUnits = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    FILETIME cutoff{};
    ASSERT_TRUE(StoreContextManager::StaleCutoff(now, 30, cutoff));
    EXPECT_EQ(nowUnits - 30 * kDay, (static_cast<ULONGLONG>(cutoff.dwHighDateTime) << 32) | cutoff.dwLowDateTime);
    // Ages reaching before the origin, including those whose span in units would wrap.
    for (const ULONG days : {36500u * 1000u, 21350398u, 21350399u, 21350400u, 42700797u, 0x7FFFFFFFu, 0xFFFFFFFEu,
                             0xFFFFFFFFu}) {
        EXPECT_FALSE(StoreContextManager::StaleCutoff(now, days, cutoff)) << days;
    }
    const FILETIME oneDay{static_cast<DWORD>(kDay), static_cast<DWORD>(kDay >> 32)};
    ASSERT_TRUE(StoreContextManager::StaleCutoff(oneDay, 1, cutoff));
    EXPECT_EQ(0u, cutoff.dwLowDateTime | cutoff.dwHighDateTime);
    EXPECT_FALSE(StoreContextManager::StaleCutoff(oneDay, 2, cutoff));
}

class StaleMessageReaper : public ChangeStoreTest {
protected:
    // The guarded folder deletes open the store through the profile's support object.
    void SetUp() override
    {
        ChangeStoreTest::SetUp();
        KeepStoreSupport(m_pst, StoreP());
    }
    void TearDown() override
    {
        Rpc::UserSession::ReleaseSupportObject(kProfile);
        ChangeStoreTest::TearDown();
    }
    // The stand-in keeps its receive folder outside the IPM subtree; a store's Inbox is inside it.
    ComPtr<IMAPIFolder> Child(IMAPIFolder *parent, const wchar_t *name)
    {
        ComPtr<IMAPITable> children;
        parent->GetHierarchyTable(0, children.Put());
        for (const Bytes &eid : P::EntryIds(children.Get())) {
            ComPtr<IMAPIFolder> child = P::OpenFolder(StoreP(), eid);
            if (P::Text(child.Get(), PR_DISPLAY_NAME_W) == name) {
                return child;
            }
        }
        return P::NewFolder(parent, name);
    }
    ComPtr<IMAPIFolder> StandardFolder(ULONG id, const wchar_t *name)
    {
        return ComPtr<IMAPIFolder>(m_context->GetSpecialFolders().GetSpecialFolder(id, name, nullptr));
    }
    // A saved message created the given days ago; a server id when not 0; deleted days ago when >= 0.
    Bytes Aged(IMAPIFolder *folder, const wchar_t *messageClass, double createdDays, long serverId,
               double deletedDays = -1)
    {
        ComPtr<IMessage> m = P::NewMessage(folder);
        P::SetText(m.Get(), PR_MESSAGE_CLASS_W, messageClass);
        SPropValue created{};
        created.ulPropTag = PR_CREATION_TIME;
        created.Value.ft = DaysAgo(createdDays);
        EXPECT_EQ(S_OK, m->SetProps(1, &created, nullptr));
        if (deletedDays >= 0) {
            SetDeletedOn(m.Get(), deletedDays);
        }
        EXPECT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
        if (serverId) {
            SetLong(m.Get(), NamedProps::PR_KORVEX_ID, serverId);
            Bytes eid = P::EntryIdOf(m.Get());
            SBinary bin = Bin(eid);
            m_context->GetIdMapper()->Put(serverId, &bin, 0);
        }
        return P::EntryIdOf(m.Get());
    }
    void SetDeletedOn(IMAPIProp *object, double days)
    {
        SPropValue deleted{};
        deleted.ulPropTag = Tag(NamedProps::PR_KORVEX_DELETED_ON, PT_SYSTIME);
        deleted.Value.ft = DaysAgo(days);
        EXPECT_EQ(S_OK, object->SetProps(1, &deleted, nullptr));
    }
    bool Opens(const Bytes &eid)
    {
        ULONG type = 0;
        LPUNKNOWN object = nullptr;
        const HRESULT hr = StoreP()->OpenEntry(static_cast<ULONG>(eid.size()),
                                               reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(eid.data())), nullptr, 0,
                                               &type, &object);
        if (object) {
            object->Release();
        }
        return SUCCEEDED(hr);
    }
};

TEST_F(StaleMessageReaper, OnePassDeletesOnlyWhatIsStaleAndTheIdsOfWhatItDeleted)
{
    ASSERT_TRUE(m_context->GetIdMapper());
    ComPtr<IMAPIFolder> inbox = Child(m_ipm.Get(), L"Inbox");
    ComPtr<IMAPIFolder> contacts = StandardFolder(MapiSpecialFolders::Contacts, L"Contacts");
    ComPtr<IMAPIFolder> drafts = StandardFolder(MapiSpecialFolders::Drafts, L"Drafts");
    ComPtr<IMAPIFolder> outbox = StandardFolder(MapiSpecialFolders::Outbox, L"Outbox");
    ComPtr<IMAPIFolder> trash = StandardFolder(MapiSpecialFolders::DeletedItems, L"Deleted Items");
    ASSERT_TRUE(inbox && contacts && drafts && outbox && trash);
    P::SetText(contacts.Get(), PR_CONTAINER_CLASS_W, L"IPF.Contact");
    ComPtr<IMAPIFolder> inboxChild = P::NewFolder(inbox.Get(), L"Projects");
    ComPtr<IMAPIFolder> gone = P::NewFolder(trash.Get(), L"Old folder");
    SetDeletedOn(gone.Get(), 2);
    ASSERT_EQ(S_OK, gone->SaveChanges(KEEP_OPEN_READWRITE));
    const Bytes goneId = P::EntryIdOf(gone.Get());
    const Bytes inGone = Aged(gone.Get(), L"IPM.Note", 3, 508);
    // Not stale itself, but deleted with its parent.
    ComPtr<IMAPIFolder> goneChild = P::NewFolder(gone.Get(), L"Inner folder");
    const Bytes inGoneChild = Aged(goneChild.Get(), L"IPM.Note", 3, 509);
    goneChild = ComPtr<IMAPIFolder>();
    gone = ComPtr<IMAPIFolder>();

    struct Item {
        const wchar_t *label;
        IMAPIFolder *folder;
        const wchar_t *messageClass;
        double createdDays;
        long serverId;
        double deletedDays;
        bool stays;
        Bytes eid;
    };
    std::vector<Item> items = {
        {L"old mail", inbox.Get(), L"IPM.Note", 40, 500, -1, false, {}},
        {L"old mail below the Inbox", inboxChild.Get(), L"IPM.Note", 45, 0, -1, false, {}},
        {L"recent mail", inbox.Get(), L"IPM.Note", 10, 501, -1, true, {}},
        {L"old contact", contacts.Get(), L"IPM.Contact", 40, 502, -1, true, {}},
        {L"old draft", drafts.Get(), L"IPM.Note", 40, 503, -1, true, {}},
        {L"old unsent mail", outbox.Get(), L"IPM.Note", 40, 504, -1, true, {}},
        {L"deleted two days ago", trash.Get(), L"IPM.Note", 3, 505, 2, false, {}},
        {L"deleted half a day ago", trash.Get(), L"IPM.Note", 3, 506, 0.5, true, {}},
        {L"in Deleted Items without a deleted-on time", trash.Get(), L"IPM.Note", 3, 507, -1, true, {}},
    };
    for (Item &item : items) {
        item.eid = Aged(item.folder, item.messageClass, item.createdDays, item.serverId, item.deletedDays);
    }

    // An age that reaches before the origin of time deletes nothing.
    bool quit = false;
    EXPECT_EQ(S_OK, g_StoreContextManager.DeleteStaleMessages(0x7FFFFFFF, quit));
    EXPECT_FALSE(quit);
    // The Deleted Items pass still runs with its one day.
    for (const Item &item : items) {
        const bool trashPass = item.deletedDays >= 0 && item.deletedDays > 1;
        EXPECT_EQ(!trashPass, Opens(item.eid)) << item.label;
    }

    EXPECT_EQ(S_OK, g_StoreContextManager.DeleteStaleMessages(30, quit));
    EXPECT_FALSE(quit);
    Mapi::IdMapper *mapper = m_context->GetIdMapper();
    for (const Item &item : items) {
        EXPECT_EQ(item.stays, Opens(item.eid)) << item.label;
        if (item.serverId) {
            EXPECT_EQ(item.stays, mapper->Contains(item.serverId) != FALSE) << item.label;
        }
    }
    EXPECT_FALSE(Opens(goneId));
    EXPECT_FALSE(Opens(inGone));
    EXPECT_FALSE(Opens(inGoneChild));
    EXPECT_FALSE(mapper->Contains(508));
    EXPECT_FALSE(mapper->Contains(509));
    EXPECT_TRUE(LogHas(L"Reaping store : "));
    EXPECT_TRUE(LogHas(L"Deleting folder Old folder"));
}

TEST_F(StaleMessageReaper, WmQuitInTheQueueStopsThePassAtTheNextFolder)
{
    ComPtr<IMAPIFolder> inbox = Child(m_ipm.Get(), L"Inbox");
    const Bytes old = Aged(inbox.Get(), L"IPM.Note", 40, 0);
    PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0);
    bool quit = false;
    EXPECT_EQ(S_OK, g_StoreContextManager.DeleteStaleMessages(30, quit));
    EXPECT_TRUE(quit);
    EXPECT_TRUE(Opens(old));
    EXPECT_TRUE(LogHas(L"found in WM_QUIT in our message queue...shutting thread down."));
    EXPECT_EQ(E_INVALIDARG, g_StoreContextManager.DeleteStaleMessagesForFolder(nullptr, m_context, 1, DaysAgo(0),
                                                                                 PR_CREATION_TIME, quit = false));
}

TEST_F(StaleMessageReaper, TheThreadEndsWithoutAnAgeAboveZeroAndStopsOnWmQuit)
{
    struct Case {
        const wchar_t *label;
        int kind;  // 0 none, 1 DWORD, 2 text
        DWORD age;
        bool runs;
    };
    const Case cases[] = {{L"missing", 0, 0, false}, {L"-1", 1, 0xFFFFFFFFu, false}, {L"0", 1, 0, false},
                          {L"text", 2, 0, false},    {L"1", 1, 1, true},             {L"36500", 1, 36500, true}};
    for (const Case &c : cases) {
        LogCapture log;
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kProductKey, L"MaxEmailAge");
        if (c.kind == 1) {
            RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"MaxEmailAge", c.age);
        } else if (c.kind == 2) {
            RegistrySandbox::SetString(HKEY_LOCAL_MACHINE, kProductKey, L"MaxEmailAge", L"30");
        }
        // The per-user hive is never read.
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"MaxEmailAge", 30);
        RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"StaleMessageCleanFreq", 0);
        ASSERT_TRUE(g_StoreContextManager.StartReaperThread());
        g_StoreContextManager.StopReaperThread();
        EXPECT_EQ(c.runs ? 0u : 1u, log.Count(General, L"Exiting thread as MaxEmailAge is not specified")) << c.label;
        EXPECT_EQ(c.runs ? 1u : 0u, log.Count(General, L"WM_QUIT received...exitting thread.")) << c.label;
        EXPECT_EQ(c.runs ? 1u : 0u, log.Count(General, L"dwStaleMessageCleanFreqMillis: 86400000")) << c.label;
        EXPECT_EQ(1u, log.Count(General, L"Reaper thread has exited.")) << c.label;
    }
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kProductKey, L"MaxEmailAge");
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kProductKey, L"StaleMessageCleanFreq");
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
