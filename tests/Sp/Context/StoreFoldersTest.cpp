// MapiSpecialFolders over stores of the personal-folders stand-in: a fresh primary store's folders,
// creating a missing folder once (Sync Issues and its five-element value), a delegate store's
// folders named after the server's and its Deleted Items through the session, registrations of
// existing folders, folder classes, the id mappings, and the cache shared between threads.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapiutil.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Context/MapiStoreFolders.h"
#include "Context/StoreContext.h"
#include "Context/StoreContextManager.h"
#include "LoggingFixture.h"
#include "Mapi/MailFolder.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ProfileParams.h"
#include "PstFixture.h"
#include "Rpc/UserSession.h"
#include "Sync/ChangeList.h"
#include "Sync/ChangeManager.h"
#include "Sync/ChangeRecord.h"

namespace Korvex::Test {
namespace StoreFoldersTestFile {

using KvxPstTest::ComPtr;
using Store::g_StoreContextManager;
using Store::IStoreContext;
using Store::MapiSpecialFolders;
using Bytes = std::vector<BYTE>;
using Sync::ChangeList;
using Sync::ChangeManager;
using Sync::ChangeRecord;

constexpr ULONG kRenEids = PROP_TAG(PT_MV_BINARY, 0x36D8);
constexpr ULONG kRenEidsEx = PROP_TAG(PT_BINARY, 0x36D9);
constexpr const wchar_t *kProfile = L"FoldersTest";

struct Pst : KvxPstTest::PstTest {
    using PstTest::Binary;
    using PstTest::EntryIdOf;
    using PstTest::EntryIds;
    using PstTest::Ipm;
    using PstTest::NewFolder;
    using PstTest::OpenFolder;
    using PstTest::PropError;
    using PstTest::Set;
    using PstTest::Text;
};

Bytes Of(const SBinary &bin) { return Bytes(bin.lpb, bin.lpb + bin.cb); }

// The elements of a multi-valued binary, or none.
std::vector<Bytes> Elements(IMAPIProp *object, ULONG tag)
{
    KvxPstTest::Buffer<SPropValue> value;
    std::vector<Bytes> out;
    if (HrGetOneProp(object, tag, &value) == S_OK) {
        for (ULONG i = 0; i < value->Value.MVbin.cValues; ++i) {
            out.push_back(Of(value->Value.MVbin.lpbin[i]));
        }
    }
    return out;
}

class StoreFoldersTest : public LoggingTest {
protected:
    void SetUp() override
    {
        Start({{L"AreaGen", 1}, {L"AreaMAPI", 1}, {L"DetailCmntGen", 1}, {L"ThreadAllThreads", 1}});
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
        m_primary = KvxPstTest::Provider::Open(m_dir / L"primary.kdb");
        ASSERT_EQ(S_OK, m_primary.hr);
        m_delegate = KvxPstTest::Provider::Open(m_dir / L"delegate.kdb");
        ASSERT_EQ(S_OK, m_delegate.hr);
        Mapi::NamedPropsManager::Cleanup();
        Mapi::NamedPropsManager::SetNamedProps(m_primary.store.Get());
        Mapi::NamedPropsManager::SetNamedProps(m_delegate.store.Get());
    }
    void TearDown() override
    {
        for (IMsgStore *store : {m_primary.store.Get(), m_delegate.store.Get()}) {
            if (store) {
                while (g_StoreContextManager.RemoveStoreContext(Pst::Binary(store, PR_STORE_ENTRYID))) {
                }
            }
        }
        g_StoreContextManager.DeleteAllSyncRequests();
        Rpc::UserSession::ReleaseSupportObject(kProfile);
        m_primary = KvxPstTest::Logon();
        m_delegate = KvxPstTest::Logon();
        Mapi::NamedPropsManager::Cleanup();
        MAPIUninitialize();
        LoggingTest::TearDown();
    }

    IMsgStore *Primary() const { return m_primary.store.Get(); }
    IMsgStore *Delegate() const { return m_delegate.store.Get(); }

    Bytes InboxId(IMsgStore *store)
    {
        ULONG cb = 0;
        LPENTRYID eid = nullptr;
        // The receive folder of mail, as the client registers its Inbox.
        EXPECT_EQ(S_OK, store->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"IPM.Note")),
                                                MAPI_UNICODE, &cb, &eid, nullptr));
        Bytes id(reinterpret_cast<BYTE *>(eid), reinterpret_cast<BYTE *>(eid) + cb);
        MAPIFreeBuffer(eid);
        return id;
    }
    ComPtr<IMAPIFolder> Inbox(IMsgStore *store) { return Pst::OpenFolder(store, InboxId(store)); }
    ComPtr<IMAPIFolder> Root(IMsgStore *store)
    {
        ComPtr<IMAPIFolder> root;
        ULONG type = 0;
        EXPECT_EQ(S_OK, store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_MODIFY, &type,
                                         reinterpret_cast<LPUNKNOWN *>(root.Put())));
        return root;
    }

    // A context of the profile for the store, one reference for the caller.
    IStoreContext *Context(KvxPstTest::Logon &logon, BOOL primary)
    {
        Mapi::ProfileParams params;
        params.bPrimaryStore = primary;
        params.wsServerName = L"mail.example.test";
        IMsgStore *store = logon.store.Get();
        g_StoreContextManager.LockStoreContextManager();
        EXPECT_TRUE(g_StoreContextManager.SetupContextForStore(store, store, kProfile));
        IStoreContext *context = nullptr;
        EXPECT_TRUE(g_StoreContextManager.GetContextForStore(store, &context, 0));
        if (context) {
            EXPECT_TRUE(context->InitStoreContext(logon.support, kProfile, params));
            g_StoreContextManager.EnsureSinglePrimaryContext(context);
        }
        g_StoreContextManager.UnlockStoreContextManager();
        return context;
    }

    TempDir m_dir;
    KvxPstTest::Logon m_primary;
    KvxPstTest::Logon m_delegate;
};

TEST_F(StoreFoldersTest, FreshPrimaryStoreFoldersAreTheStoresOwn)
{
    ULONG count = 0;
    SPropValue *values = nullptr;
    ASSERT_EQ(S_OK, HrValidateIPMSubtree(Primary(), MAPI_FORCE_CREATE | MAPI_FULL_IPM_TREE, &count, &values, nullptr));
    MAPIFreeBuffer(values);
    ComPtr<IMAPIFolder> root = Root(Primary());
    struct Case {
        ULONG id;
        Bytes expected;
    } cases[] = {
        {MapiSpecialFolders::Inbox, InboxId(Primary())},
        {MapiSpecialFolders::Calendar, Pst::Binary(root.Get(), PROP_TAG(PT_BINARY, 0x36D0))},
        {MapiSpecialFolders::Contacts, Pst::Binary(root.Get(), PROP_TAG(PT_BINARY, 0x36D1))},
        {MapiSpecialFolders::Drafts, Pst::Binary(root.Get(), PROP_TAG(PT_BINARY, 0x36D7))},
        {MapiSpecialFolders::Tasks, Pst::Binary(root.Get(), PROP_TAG(PT_BINARY, 0x36D4))},
        {MapiSpecialFolders::SentItems, Pst::Binary(Primary(), PR_IPM_SENTMAIL_ENTRYID)},
        {MapiSpecialFolders::DeletedItems, Pst::Binary(Primary(), PR_IPM_WASTEBASKET_ENTRYID)},
        {MapiSpecialFolders::IpmSubtree, Pst::Binary(Primary(), PR_IPM_SUBTREE_ENTRYID)},
    };
    MapiSpecialFolders folders(Primary());
    folders.InitSF(TRUE);
    for (const Case &c : cases) {
        ASSERT_FALSE(c.expected.empty()) << c.id;
        EXPECT_EQ(c.expected, Of(folders.GetSpecialFolderEid(c.id))) << c.id;
        ComPtr<IMAPIFolder> opened(folders.GetSpecialFolder(c.id, nullptr, nullptr));
        ASSERT_TRUE(opened) << c.id;
        EXPECT_EQ(c.expected, Pst::EntryIdOf(opened.Get())) << c.id;
    }
    EXPECT_TRUE(MapiSpecialFolders::IsDraftsFolder(ComPtr<IMAPIFolder>(folders.GetSpecialFolder(4, nullptr, nullptr)).Get(),
                                                   Primary()));
    EXPECT_FALSE(MapiSpecialFolders::IsDraftsFolder(ComPtr<IMAPIFolder>(folders.GetSpecialFolder(2, nullptr, nullptr)).Get(),
                                                    Primary()));
    // Conflicts to Junk E-mail read again from the Inbox.
    const Bytes junk = cases[1].expected;
    SBinary ren[5] = {{0, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr},
                      {static_cast<ULONG>(junk.size()), const_cast<BYTE *>(junk.data())}};
    SPropValue value{};
    value.ulPropTag = kRenEids;
    value.Value.MVbin = {5, ren};
    Pst::Set(Inbox(Primary()).Get(), value);
    EXPECT_EQ(S_OK, folders.InitSyncIssues());
    EXPECT_EQ(junk, Of(folders.GetSpecialFolderEid(MapiSpecialFolders::JunkEmail)));

    const Bytes drafts = cases[3].expected;
    EXPECT_TRUE(MapiSpecialFolders::IsDraftsFolder(static_cast<ULONG>(drafts.size()), drafts.data(), Primary()));
    EXPECT_FALSE(MapiSpecialFolders::IsDraftsFolder(0, nullptr, Primary()));
}

TEST_F(StoreFoldersTest, MissingFolderIsCreatedOnceAndRecordedInItsElement)
{
    const Bytes kept = {1, 2, 3, 4};
    struct Case {
        const char *label;
        std::vector<Bytes> before;  // empty: the Inbox has no PR_ADDITIONAL_REN_ENTRYIDS
        ULONG id;
        const wchar_t *name;
    } cases[] = {
        {"no value", {}, MapiSpecialFolders::SyncIssues, L"Sync Issues"},
        {"two elements", {kept, {}}, MapiSpecialFolders::ServerFailures, L"Server Failures"},
        {"five, all empty", {{}, {}, {}, {}, {}}, MapiSpecialFolders::Conflicts, L"Conflicts"},
    };
    for (const Case &c : cases) {
        ComPtr<IMAPIFolder> inbox = Inbox(Primary());
        SizedSPropTagArray(1, ren) = {1, {kRenEids}};
        inbox->DeleteProps(reinterpret_cast<LPSPropTagArray>(&ren), nullptr);
        if (!c.before.empty()) {
            std::vector<SBinary> bins;
            for (const Bytes &b : c.before) {
                bins.push_back({static_cast<ULONG>(b.size()), const_cast<BYTE *>(b.data())});
            }
            SPropValue value{};
            value.ulPropTag = kRenEids;
            value.Value.MVbin = {static_cast<ULONG>(bins.size()), bins.data()};
            Pst::Set(inbox.Get(), value);
        }
        MapiSpecialFolders folders(Primary());
        folders.InitSF(TRUE);
        ASSERT_EQ(0u, folders.GetSpecialFolderEid(c.id).cb) << c.label;

        ComPtr<IMAPIFolder> created(folders.GetSpecialFolder(c.id, c.name, nullptr));
        ASSERT_TRUE(created) << c.label;
        const Bytes id = Pst::EntryIdOf(created.Get());
        EXPECT_EQ(c.name, Pst::Text(created.Get(), PR_DISPLAY_NAME_W)) << c.label;
        EXPECT_EQ(L"IPF.Note", Pst::Text(created.Get(), PR_CONTAINER_CLASS_W)) << c.label;
        std::vector<Bytes> after = Elements(Inbox(Primary()).Get(), kRenEids);
        ASSERT_EQ(5u, after.size()) << c.label;
        for (ULONG e = 0; e < 5; ++e) {
            const Bytes expected = e == c.id - MapiSpecialFolders::Conflicts ? id
                                   : e < c.before.size()                     ? c.before[e]
                                                                             : Bytes();
            EXPECT_EQ(expected, after[e]) << c.label << " element " << e;
        }
        EXPECT_EQ(id, Of(folders.GetSpecialFolderEid(c.id))) << c.label;

        // Known now: opened, nothing made again, also by a cache read afresh.
        ComPtr<IMAPIFolder> again(folders.GetSpecialFolder(c.id, c.name, nullptr));
        ASSERT_TRUE(again);
        EXPECT_EQ(id, Pst::EntryIdOf(again.Get())) << c.label;
        MapiSpecialFolders reread(Primary());
        reread.InitSF(TRUE);
        EXPECT_EQ(id, Of(reread.GetSpecialFolderEid(c.id))) << c.label;
    }
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, Pst::Ipm(Primary())->GetHierarchyTable(MAPI_UNICODE, table.Put()));
    SPropValue name{};
    name.ulPropTag = PR_DISPLAY_NAME_W;
    name.Value.lpszW = const_cast<wchar_t *>(L"Sync Issues");
    SRestriction res{};
    res.rt = RES_PROPERTY;
    res.res.resProperty = {RELOP_EQ, PR_DISPLAY_NAME_W, &name};
    EXPECT_EQ(1u, Pst::EntryIds(table.Get(), &res).size());
}

TEST_F(StoreFoldersTest, DelegateStoreCreatesFoldersNamedAfterTheServersAndUsesThePrimaryTrash)
{
    Rpc::UserSession::SetGlobalProfileName(kProfile);
    KvxPstTest::SupportDouble *support = new KvxPstTest::SupportDouble;
    IMsgStore *primaryStore = Primary();
    support->openEntry = [primaryStore](ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, ULONG *type, LPUNKNOWN *out) {
        return primaryStore->OpenEntry(cb, eid, iid, flags, type, out);
    };
    Rpc::UserSession::SetSupportObject(kProfile, support);
    support->Release();
    IStoreContext *primary = Context(m_primary, TRUE);
    IStoreContext *delegate = Context(m_delegate, FALSE);
    ASSERT_TRUE(primary && delegate);
    MapiSpecialFolders &folders = delegate->GetSpecialFolders();

    EXPECT_EQ(0u, folders.GetSpecialFolderEid(MapiSpecialFolders::Calendar).cb);
    const std::wstring calendarName = Mail::Folder::GetFolderName(Mail::Folder::Calendar);
    ComPtr<IMAPIFolder> calendar(folders.GetSpecialFolder(MapiSpecialFolders::Calendar, L"Kalender", nullptr));
    ASSERT_TRUE(calendar);
    EXPECT_EQ(calendarName, Pst::Text(calendar.Get(), PR_DISPLAY_NAME_W));
    EXPECT_EQ(L"IPF.Appointment", Pst::Text(calendar.Get(), PR_CONTAINER_CLASS_W));
    EXPECT_EQ(Pst::Binary(Pst::Ipm(Delegate()).Get(), PR_ENTRYID), Pst::Binary(calendar.Get(), PR_PARENT_ENTRYID));
    // Not opened from the cache in a delegate store: the folder of that name is opened again.
    ComPtr<IMAPIFolder> second(folders.GetSpecialFolder(MapiSpecialFolders::Calendar, L"Kalender", nullptr));
    ASSERT_TRUE(second);
    EXPECT_EQ(Pst::EntryIdOf(calendar.Get()), Pst::EntryIdOf(second.Get()));
    ComPtr<IMAPIFolder> prefixed(folders.GetSpecialFolder(MapiSpecialFolders::Contacts, L"Contacts", L"Ann Lee"));
    ASSERT_TRUE(prefixed);
    EXPECT_EQ(L"Ann Lee - " + std::wstring(Mail::Folder::GetFolderName(Mail::Folder::Contacts)),
              Pst::Text(prefixed.Get(), PR_DISPLAY_NAME_W));

    // The temporary trash is recognised as such, the primary store's Deleted Items is not.
    EXPECT_TRUE(folders.InitDelegateTrash());
    ComPtr<IMAPIFolder> temporary = Pst::NewFolder(Root(Delegate()).Get(), L"Korvex Temporary Delegate Trash");
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(Delegate());
    ASSERT_NE(nullptr, names);
    const Bytes temporaryId = Pst::EntryIdOf(temporary.Get());
    SPropValue marker{};
    marker.ulPropTag = NAMED_PROP(Mapi::NamedProps::PR_KORVEX_DELEGATE_WASTEBASKET_ENTRYID, PT_BINARY, names);
    marker.Value.bin = {static_cast<ULONG>(temporaryId.size()), const_cast<BYTE *>(temporaryId.data())};
    Pst::Set(Delegate(), marker);
    EXPECT_TRUE(folders.IsTempDelegateTrash(temporary.Get()));
    EXPECT_FALSE(folders.IsTempDelegateTrash(calendar.Get()));
    EXPECT_FALSE(primary->GetSpecialFolders().IsTempDelegateTrash(temporary.Get())) << "never in the primary store";

    ASSERT_TRUE(folders.SetDelegateTrashToPrimary());
    const Bytes primaryTrash = Pst::Binary(Primary(), PR_IPM_WASTEBASKET_ENTRYID);
    EXPECT_EQ(primaryTrash, Of(folders.GetSpecialFolderEid(MapiSpecialFolders::DeletedItems)));
    ComPtr<IMAPIFolder> trash(folders.GetSpecialFolder(MapiSpecialFolders::DeletedItems, nullptr, nullptr));
    ASSERT_TRUE(trash) << "opened through the session's support object";
    EXPECT_EQ(primaryTrash, Pst::EntryIdOf(trash.Get()));
    EXPECT_TRUE(primary->GetSpecialFolders().SetDelegateTrashToPrimary());
    primary->Release();
    delegate->Release();
    Rpc::UserSession::SetGlobalProfileName(L"");
}

TEST_F(StoreFoldersTest, DelegateStoreGetsItsSixFoldersInOneRun)
{
    MapiSpecialFolders folders(Delegate());
    folders.InitSF(FALSE);
    ASSERT_EQ(S_OK, folders.CreateAllSpecialFolders());
    ASSERT_EQ(S_OK, folders.CreateCalendarSpecialFolder()) << "a second run finds them";
    ComPtr<IMAPIFolder> root = Root(Delegate());
    const Bytes ipm = Pst::Binary(Delegate(), PR_IPM_SUBTREE_ENTRYID);
    struct Case {
        ULONG tag;
        std::wstring name;
        const wchar_t *containerClass;
    } cases[] = {
        {PROP_TAG(PT_BINARY, 0x36D0), Mail::Folder::GetFolderName(Mail::Folder::Calendar), L"IPF.Appointment"},
        {PROP_TAG(PT_BINARY, 0x36D1), Mail::Folder::GetFolderName(Mail::Folder::Contacts), L"IPF.Contact"},
        {PROP_TAG(PT_BINARY, 0x36D7), Mail::Folder::GetFolderName(Mail::Folder::Drafts), nullptr},
        {PROP_TAG(PT_BINARY, 0x36D2), L"Journal", L"IPF.Journal"},
        {PROP_TAG(PT_BINARY, 0x36D3), L"Notes", L"IPF.StickyNote"},
        {PROP_TAG(PT_BINARY, 0x36D4), Mail::Folder::GetFolderName(Mail::Folder::Tasks), L"IPF.Task"},
    };
    for (const Case &c : cases) {
        const Bytes id = Pst::Binary(root.Get(), c.tag);
        ASSERT_FALSE(id.empty()) << c.tag;
        ComPtr<IMAPIFolder> folder = Pst::OpenFolder(Delegate(), id);
        ASSERT_TRUE(folder);
        EXPECT_EQ(c.name, Pst::Text(folder.Get(), PR_DISPLAY_NAME_W));
        EXPECT_EQ(ipm, Pst::Binary(folder.Get(), PR_PARENT_ENTRYID)) << c.name;
        if (c.containerClass) {
            EXPECT_EQ(c.containerClass, Pst::Text(folder.Get(), PR_CONTAINER_CLASS_W)) << c.name;
        }
    }
    // Of the six only the new Notes folder is announced to the server, by one creation record
    // kept in the IPM subtree.
    const Bytes notes = Pst::Binary(root.Get(), PROP_TAG(PT_BINARY, 0x36D3));
    ChangeList *all = ChangeManager(Delegate()).GetAllLocalChanges();
    ASSERT_TRUE(all);
    ASSERT_EQ(1, all->NumChanges());
    ChangeRecord *record = all->ChangeAt(0);
    EXPECT_EQ(Sync::CO_Create, record->ChangeOp());
    EXPECT_EQ(Mail::Item_Folder, record->ObjectType());
    EXPECT_EQ(notes, Bytes(record->ObjectEid().lpb, record->ObjectEid().lpb + record->ObjectEid().cb));
    ComPtr<IMAPIFolder> parent(record->ParentFolder());
    ASSERT_TRUE(parent);
    EXPECT_EQ(ipm, Pst::Binary(parent.Get(), PR_ENTRYID));
    delete all;
}

TEST_F(StoreFoldersTest, NewInboxTakesTheReceiveFoldersAndTheRootsFolderEntryIds)
{
    ULONG count = 0;
    SPropValue *values = nullptr;
    ASSERT_EQ(S_OK, HrValidateIPMSubtree(Delegate(), MAPI_FORCE_CREATE | MAPI_FULL_IPM_TREE, &count, &values, nullptr));
    MAPIFreeBuffer(values);
    const Bytes calendar = Pst::Binary(Root(Delegate()).Get(), PROP_TAG(PT_BINARY, 0x36D0));
    ASSERT_FALSE(calendar.empty());
    MapiSpecialFolders folders(Delegate());
    folders.InitSF(FALSE);
    ComPtr<IMAPIFolder> inbox(folders.GetSpecialFolder(MapiSpecialFolders::Inbox, L"Inbox", L"Ann Lee"));
    ASSERT_TRUE(inbox);
    const Bytes id = Pst::EntryIdOf(inbox.Get());
    EXPECT_NE(InboxId(Primary()), id);
    EXPECT_EQ(L"Ann Lee - " + std::wstring(Mail::Folder::GetFolderName(Mail::Folder::Inbox)),
              Pst::Text(inbox.Get(), PR_DISPLAY_NAME_W));
    for (const wchar_t *messageClass : {L"", L"IPM", L"Report.IPM", L"IPC"}) {
        ULONG cb = 0;
        LPENTRYID eid = nullptr;
        ASSERT_EQ(S_OK, Delegate()->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(messageClass)),
                                                     MAPI_UNICODE, &cb, &eid, nullptr));
        EXPECT_EQ(id, Bytes(reinterpret_cast<BYTE *>(eid), reinterpret_cast<BYTE *>(eid) + cb))
            << std::string(messageClass, messageClass + wcslen(messageClass));
        MAPIFreeBuffer(eid);
    }
    EXPECT_EQ(calendar, Pst::Binary(Pst::OpenFolder(Delegate(), id).Get(), PROP_TAG(PT_BINARY, 0x36D0)));
}

TEST_F(StoreFoldersTest, ExistingFoldersAreRegisteredWhereOutlookLooks)
{
    MapiSpecialFolders folders(Primary());
    folders.InitSF(TRUE);
    ComPtr<IMAPIFolder> ipm = Pst::Ipm(Primary());
    ComPtr<IMAPIFolder> root = Root(Primary());
    ComPtr<IMAPIFolder> suggested = Pst::NewFolder(ipm.Get(), L"Suggested Contacts");
    ComPtr<IMAPIFolder> journal = Pst::NewFolder(ipm.Get(), L"Journal");
    ComPtr<IMAPIFolder> sent = Pst::NewFolder(ipm.Get(), L"Sent");
    ComPtr<IMAPIFolder> other = Pst::NewFolder(ipm.Get(), L"Other");
    const Bytes rootBefore = Pst::Binary(root.Get(), PROP_TAG(PT_BINARY, 0x36D2));

    EXPECT_EQ(S_FALSE, folders.UpdateSpecialFolderEntryIds(99, L"Other", other.Get()));
    EXPECT_EQ(rootBefore, Pst::Binary(root.Get(), PROP_TAG(PT_BINARY, 0x36D2))) << "nothing changed";
    EXPECT_EQ(E_INVALIDARG, folders.UpdateSpecialFolderEntryIds(10, L"Calendar", nullptr));

    struct Case {
        LONG serverId;
        const wchar_t *name;
        IMAPIFolder *folder;
        ULONG id;
        bool onRoot;
        ULONG tag;
        const wchar_t *containerClass;
    } cases[] = {
        {-1, L"journal", journal.Get(), MapiSpecialFolders::Journal, true, PROP_TAG(PT_BINARY, 0x36D2),
         L"IPF.Journal"},
        {5, L"Sent", sent.Get(), MapiSpecialFolders::SentItems, false, PR_IPM_SENTMAIL_ENTRYID, L"IPF.Note"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(S_OK, folders.UpdateSpecialFolderEntryIds(c.serverId, c.name, c.folder)) << c.id;
        // Folder objects read their properties when opened: the root is opened afresh.
        ComPtr<IMAPIFolder> freshRoot = Root(Primary());
        IMAPIProp *holder = c.onRoot ? static_cast<IMAPIProp *>(freshRoot.Get()) : Primary();
        EXPECT_EQ(Pst::EntryIdOf(c.folder), Pst::Binary(holder, c.tag)) << c.id;
        EXPECT_EQ(Pst::EntryIdOf(c.folder), Of(folders.GetSpecialFolderEid(c.id))) << c.id;
        EXPECT_EQ(c.containerClass, Pst::Text(c.folder, PR_CONTAINER_CLASS_W)) << c.id;
    }
    EXPECT_EQ(S_FALSE, folders.UpdateSpecialFolderEntryIds(5, L"Sent", other.Get())) << "the store has one";

    // Suggested Contacts: a block of PR_ADDITIONAL_REN_ENTRYIDS_EX, found again by another reader
    // of the store file after the logon is gone.
    ASSERT_EQ(S_OK, folders.UpdateSpecialFolderEntryIds(13, L"Suggested Contacts", suggested.Get()));
    const Bytes suggestedId = Pst::EntryIdOf(suggested.Get());
    EXPECT_EQ(suggestedId, Of(folders.GetSpecialFolderEid(MapiSpecialFolders::SuggestedContacts)));
    EXPECT_EQ(L"IPF.Contact", Pst::Text(suggested.Get(), PR_CONTAINER_CLASS_W));
    // Registered again with an entry id of another length: refused, the value unchanged.
    root = Root(Primary());
    const Bytes blocks = Pst::Binary(root.Get(), kRenEidsEx);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(E_INVALIDARG, folders.UpdateRenExSFEntryIds(13, nullptr, 0, suggested.Get()));
    EXPECT_EQ(E_INVALIDARG, folders.UpdateRenExSFEntryIds(99, L"Other", 0x8008, suggested.Get()));
    Bytes shorter = blocks;
    shorter[2] = static_cast<BYTE>(shorter[2] - 1);
    shorter[6] = static_cast<BYTE>(shorter[6] - 1);
    shorter.erase(shorter.begin() + 8);
    SPropValue value{};
    value.ulPropTag = kRenEidsEx;
    value.Value.bin = {static_cast<ULONG>(shorter.size()), shorter.data()};
    Pst::Set(root.Get(), value);
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, folders.UpdateSpecialFolderEntryIds(13, L"Suggested Contacts", suggested.Get()));
    EXPECT_EQ(shorter, Pst::Binary(Root(Primary()).Get(), kRenEidsEx));
    value.Value.bin = {static_cast<ULONG>(blocks.size()), const_cast<BYTE *>(blocks.data())};
    Pst::Set(root.Get(), value);

    const std::filesystem::path path = m_dir / L"primary.kdb";
    m_primary = KvxPstTest::Logon();
    KvxPstTest::Logon reopened = KvxPstTest::Provider::Open(path);
    ASSERT_EQ(S_OK, reopened.hr);
    MapiSpecialFolders later(reopened.store.Get());
    later.InitSF(TRUE);
    EXPECT_EQ(suggestedId, Of(later.GetSpecialFolderEid(MapiSpecialFolders::SuggestedContacts)));
    m_primary = std::move(reopened);
}

TEST_F(StoreFoldersTest, FolderClassIsGivenOnlyToAFolderWithout)
{
    MapiSpecialFolders folders(Primary());
    struct Case {
        ULONG id;
        const wchar_t *expected;
    } cases[] = {
        {MapiSpecialFolders::Calendar, L"IPF.Appointment"}, {MapiSpecialFolders::Contacts, L"IPF.Contact"},
        {MapiSpecialFolders::SuggestedContacts, L"IPF.Contact"}, {MapiSpecialFolders::Journal, L"IPF.Journal"},
        {MapiSpecialFolders::Notes, L"IPF.StickyNote"}, {MapiSpecialFolders::Tasks, L"IPF.Task"},
        {MapiSpecialFolders::Inbox, L"IPF.Note"}, {MapiSpecialFolders::JunkEmail, L"IPF.Note"},
    };
    ComPtr<IMAPIFolder> ipm = Pst::Ipm(Primary());
    for (const Case &c : cases) {
        ComPtr<IMAPIFolder> folder = Pst::NewFolder(ipm.Get(), L"Folder " + std::to_wstring(c.id));
        ASSERT_EQ(MAPI_E_NOT_FOUND, Pst::PropError(folder.Get(), PR_CONTAINER_CLASS_W));
        EXPECT_EQ(S_OK, folders.UpdateSpecialFolderClass(folder.Get(), c.id));
        EXPECT_EQ(c.expected, Pst::Text(folder.Get(), PR_CONTAINER_CLASS_W)) << c.id;
        EXPECT_EQ(S_OK, folders.UpdateSpecialFolderClass(folder.Get(), MapiSpecialFolders::Tasks));
        EXPECT_EQ(c.expected, Pst::Text(folder.Get(), PR_CONTAINER_CLASS_W)) << "kept, " << c.id;
    }
    EXPECT_EQ(E_INVALIDARG, folders.UpdateSpecialFolderClass(nullptr, MapiSpecialFolders::Tasks));
}

TEST(StoreFolderIds, ServerAndOutlookNumberingMapBothWays)
{
    struct Case {
        LONG serverId;
        const wchar_t *name;
        LONG id;
    } toOutlook[] = {
        {5, nullptr, 9}, {6, nullptr, 4}, {7, nullptr, 3}, {10, nullptr, 2}, {13, nullptr, 16}, {15, nullptr, 7},
        {2, nullptr, -1}, {3, nullptr, -1}, {4, nullptr, -1}, {-1, L"JOURNAL", 5}, {-1, L"notes", 6},
        {-1, L"Tasks", -1}, {99, nullptr, -1},
    };
    for (const Case &c : toOutlook) {
        EXPECT_EQ(c.id, MapiSpecialFolders::GetSFID(c.serverId, c.name)) << c.serverId;
    }
    const std::pair<ULONG, LONG> toServer[] = {{0, 2},  {1, 1},   {2, 10}, {3, 7},   {4, 6},   {5, -1},  {6, -1},
                                               {7, 15}, {8, -1},  {9, 5},  {10, 3},  {11, -1}, {12, -1}, {13, -1},
                                               {14, -1}, {15, 4}, {16, 13}, {17, -1}, {18, 11}};
    for (const auto &[id, serverId] : toServer) {
        EXPECT_EQ(serverId, MapiSpecialFolders::MapiSFIdToKXSSFId(id)) << id;
    }
    EXPECT_EQ(0x8008, MapiSpecialFolders::GetRenExType(13));
    EXPECT_EQ(0, MapiSpecialFolders::GetRenExType(7));
}

// Our own allocations, to see that reloads give back what they replace.
std::set<void *> g_live;
CRITICAL_SECTION *g_liveLock = nullptr;

SCODE STDMETHODCALLTYPE CountedAllocate(ULONG size, void **out)
{
    SCODE sc = MAPIAllocateBuffer(size, out);
    if (SUCCEEDED(sc)) {
        EnterCriticalSection(g_liveLock);
        g_live.insert(*out);
        LeaveCriticalSection(g_liveLock);
    }
    return sc;
}

ULONG STDMETHODCALLTYPE CountedFree(void *buffer)
{
    EnterCriticalSection(g_liveLock);
    g_live.erase(buffer);
    LeaveCriticalSection(g_liveLock);
    return MAPIFreeBuffer(buffer);
}

TEST_F(StoreFoldersTest, ReloadsFreeWhatTheyReplaceAndLookupsOnOtherThreadsGetWholeCopies)
{
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    g_liveLock = &lock;
    Mapi::Memory::SetMemAllocRoutines(nullptr, CountedAllocate, MAPIAllocateMore, CountedFree, TRUE);
    const Bytes inbox = InboxId(Primary());
    const size_t before = g_live.size();
    {
        MapiSpecialFolders folders(Primary());
        folders.InitSF(TRUE);
        EXPECT_EQ(inbox, Of(folders.GetSpecialFolderEid(MapiSpecialFolders::Inbox)));
        const size_t held = g_live.size();
        EXPECT_GT(held, 0u);
        for (int i = 0; i < 5; ++i) {
            folders.GetAllSpecialFolders();
            folders.ReInitSF();
        }
        EXPECT_EQ(held, g_live.size()) << "a reload frees the cache it replaces";

        std::atomic<int> wrong{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([&] {
                for (int i = 0; i < 3000 && !stop; ++i) {
                    if (Of(folders.GetSpecialFolderEid(MapiSpecialFolders::Inbox)) != inbox) {
                        ++wrong;
                    }
                }
            });
        }
        for (int i = 0; i < 30; ++i) {
            folders.ReInitSF();
        }
        stop = true;
        for (std::thread &reader : readers) {
            reader.join();
        }
        EXPECT_EQ(0, wrong.load());
    }
    EXPECT_EQ(before, g_live.size()) << "the destructor frees the cache";
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    g_liveLock = nullptr;
    DeleteCriticalSection(&lock);
}

}  // namespace StoreFoldersTestFile
}  // namespace Korvex::Test
