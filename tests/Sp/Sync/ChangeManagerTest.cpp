// The change manager over a store of the stand-in: folding of successive changes of one object,
// deletions of several messages, and the two-step recording with its recovery.
#include <gtest/gtest.h>

#include "ChangeStoreFixture.h"
#include "ChildProcess.h"
#include "KillHarness.h"
#include "Logging/CLoggingTempThreadName.h"
#include "Sync/CLocalChangesMap.h"
#include "Sync/CLocalStoreChanges.h"
#include "Sync/ChangeList.h"
#include "Sync/ChangeWriter.h"
#include "Sync/ItemChangeRecords.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;

class ChangeManagerTest : public ChangeStoreTest {
protected:
    void SetUp() override
    {
        ChangeStoreTest::SetUp();
        m_a = Folder(m_ipm.Get(), L"A", 300);
        m_b = Folder(m_ipm.Get(), L"B", 301);
        m_c = Folder(m_ipm.Get(), L"C", 302);
    }
    void TearDown() override
    {
        m_a = m_b = m_c = ComPtr<IMAPIFolder>();
        ChangeStoreTest::TearDown();
    }
    void MoveTo(ChangeManager &manager, Bytes &item, IMAPIFolder *from, IMAPIFolder *to)
    {
        KvxPstTest::EntryList list({item});
        PendingChanges pending = manager.PendMoveMessages(from, list.Get(), to);
        ASSERT_EQ(S_OK, from->CopyMessages(list.Get(), nullptr, to, 0, nullptr, MESSAGE_MOVE));
        manager.Commit(pending);
    }
    ComPtr<IMAPIFolder> m_a, m_b, m_c;
};

// Successive changes of one message; what stays recorded.
TEST_F(ChangeManagerTest, SuccessiveChangesOfOneObjectFoldAsTheRulesSay)
{
    enum Step { Create, Meta, Content, Alarms, Move, Delete };
    struct Case {
        const char *name;
        long serverId;
        const wchar_t *messageClass;
        std::vector<Step> steps;
        std::vector<long> ops;  // sorted
    } cases[] = {
        {"create then delete", 0, L"IPM.Note", {Create, Delete}, {}},
        {"create, edit, move", 0, L"IPM.Note", {Create, Content, Move}, {CO_Create}},
        {"note create then metadata edit", 0, L"IPM.StickyNote", {Create, Meta}, {CO_Create, CO_Edit}},
        {"metadata then content", 700, L"IPM.Note", {Meta, Content}, {CO_Edit}},
        {"content then metadata", 701, L"IPM.Note", {Content, Meta}, {CO_Edit}},
        {"alarms then content", 702, L"IPM.Note", {Alarms, Content}, {CO_Edit}},
        {"two moves", 703, L"IPM.Note", {Move, Move}, {CO_Move}},
        {"edit, move, delete", 704, L"IPM.Note", {Content, Move, Delete}, {CO_Delete}},
    };
    for (const Case &c : cases) {
        ChangeManager manager(StoreP());
        Bytes item = Message(m_a.Get(), L"item", c.serverId, c.messageClass);
        IMAPIFolder *where = m_a.Get();
        for (Step step : c.steps) {
            SBinary eid = Bin(item);
            switch (step) {
            case Create: manager.CreateItem(&eid); break;
            case Meta: manager.EditMetaData(&eid, FALSE); break;
            case Content: manager.EditContent(&eid, FALSE, TRUE); break;
            case Alarms: manager.EditContent(&eid, TRUE, TRUE); break;
            case Move: {
                IMAPIFolder *to = where == m_b.Get() ? m_c.Get() : m_b.Get();
                MoveTo(manager, item, where, to);
                where = to;
                break;
            }
            case Delete: {
                KvxPstTest::EntryList list({item});
                PendingChanges pending = manager.PendDeleteMessages(list.Get());
                ASSERT_EQ(S_OK, where->DeleteMessages(list.Get(), 0, nullptr, 0));
                manager.Commit(pending);
                break;
            }
            }
        }
        EXPECT_EQ(c.ops, OpsOf(item)) << c.name;
        ChangeList *all = manager.GetAllLocalChanges();
        int mine = 0;
        for (int i = 0; i < all->NumChanges(); ++i) {
            mine += Bytes(all->ChangeAt(i)->ObjectEid().lpb, all->ChangeAt(i)->ObjectEid().lpb + all->ChangeAt(i)->ObjectEid().cb) == item;
        }
        EXPECT_EQ(static_cast<int>(c.ops.size()), mine) << c.name << ": the cache agrees with the store";
        delete all;
    }
}

TEST_F(ChangeManagerTest, TwoMovesKeepTheFirstSourceFolder)
{
    ChangeManager manager(StoreP());
    Bytes item = Message(m_a.Get(), L"m", 710);
    MoveTo(manager, item, m_a.Get(), m_b.Get());
    MoveTo(manager, item, m_b.Get(), m_c.Get());
    ChangeList *all = manager.GetAllLocalChanges();
    ASSERT_EQ(1, all->NumChanges());
    EXPECT_EQ(300, all->ChangeAt(0)->GetOrigParentID());
    delete all;
}

// The cache's copy of a folder's edit keeps its rename mark, as written and after a reload.
TEST_F(ChangeManagerTest, AFolderRenameReadFromTheCacheIsStillARename)
{
    Bytes folder = P::EntryIdOf(Folder(m_a.Get(), L"renamed", 711).Get());
    SBinary eid = Bin(folder);
    ChangeManager manager(StoreP());
    manager.EditMetaData(&eid, TRUE);
    for (bool written : {true, false}) {
        if (!written) {
            ChangeManager::FreeChangeCache();
        }
        ChangeList *all = ChangeManager(StoreP()).GetAllLocalChanges();
        ASSERT_EQ(1, all->NumChanges());
        auto *edit = dynamic_cast<EditItemChangeRecord *>(all->ChangeAt(0));
        ASSERT_TRUE(edit);
        EXPECT_TRUE(edit->Rename()) << (written ? "as written" : "after a reload");
        delete all;
    }
}

// The thread's log name: the category updater's edits are not recorded; Outlook's main thread logs
// what is left to push.
TEST_F(ChangeManagerTest, TheThreadNameSteersMetadataEditsAndTheirLogLine)
{
    struct Case {
        const wchar_t *thread;
        long serverId;
        bool recorded;
        const wchar_t *logged;  // null: no line to push logged
    } cases[] = {
        {L"SYNCMAIN", 770, true, nullptr},
        {L"MAIN    ", 771, true, L"EDIT in folder 'A' - Changes to push: 2"},
        {L"KEYWUPDR", 772, false, L"Suppressing change recording for change made by KEYWUPDR thread"},
    };
    for (const Case &c : cases) {
        Bytes item = Message(m_a.Get(), L"m", c.serverId);
        SBinary eid = Bin(item);
        {
            CLoggingTempThreadName name(1, c.thread, 1);
            ChangeManager(StoreP()).EditMetaData(&eid, FALSE);
        }
        EXPECT_EQ(c.recorded ? std::vector<long>{CO_Edit} : std::vector<long>{}, OpsOf(item)) << c.serverId;
        EXPECT_EQ(c.logged != nullptr, LogHas(c.logged ? c.logged : L"Changes to push")) << c.serverId;
    }
}

TEST_F(ChangeManagerTest, DeleteMessagesGoesOnPastAnEmptyEntry)
{
    Bytes m1 = Message(m_a.Get(), L"m1", 720), m2 = Message(m_a.Get(), L"m2", 721);
    KvxPstTest::EntryList list({m1, Bytes(), m2});
    ChangeManager(StoreP()).DeleteMessages(list.Get());
    EXPECT_EQ(std::vector<long>{CO_Delete}, OpsOf(m1));
    EXPECT_EQ(std::vector<long>{CO_Delete}, OpsOf(m2));
}

TEST_F(ChangeManagerTest, AnAbortedDeletionLeavesNoRecordAndPendingRecordsStayInvisible)
{
    ChangeManager manager(StoreP());
    Bytes item = Message(m_a.Get(), L"kept", 730);
    KvxPstTest::EntryList list({item});
    PendingChanges pending = manager.PendDeleteMessages(list.Get());
    ChangeList *during = manager.GetAllLocalChanges();
    EXPECT_EQ(0, during->NumChanges());
    delete during;
    EXPECT_FALSE(manager.IsItemLocallyDeleted(730));
    manager.Abort(pending);
    EXPECT_TRUE(StoredRecords().empty());
}

// A writer in another process: pends a deletion or a metadata edit of the message (after a
// committed edit when asked) and ends without committing. Args: store, message entry id,
// "delete" or "edit", "edited" or "".
std::wstring HexOf(const Bytes &bytes)
{
    const std::string hex = ReportHex(bytes);
    return std::wstring(hex.begin(), hex.end());
}

KVX_CHILD_ROLE(pend_and_end)
{
    return WithChangeStore(args.at(0), [&](OpenedStore &opened) {
        Bytes item = ParseReportHex(std::string(args.at(1).begin(), args.at(1).end()));
        SBinary eid = Bin(item);
        ChangeManager writer(opened.Store());
        if (args.at(3) == L"edited") {
            writer.EditMetaData(&eid, FALSE);
        }
        KvxPstTest::EntryList list({item});
        PendingChanges pending =
            args.at(2) == L"delete" ? writer.PendDeleteMessages(list.Get()) : writer.PendEditMetaData(&eid, FALSE);
        if (pending.entries.size() != 1) {
            return 4;
        }
        TerminateProcess(GetCurrentProcess(), 9);
        return 5;
    });
}

// A pending record whose writer, another process, has ended is resolved by the next reader.
TEST_F(ChangeManagerTest, PendingRecordsOfAnEndedWriterAreCommittedOrDroppedByTheObjectsState)
{
    struct Case {
        const char *name;
        bool deletion;
        bool objectGone;
        std::vector<long> ops;
        bool editedBefore = false;
        bool unsynced = false;  // no server id; the create record has gone with a fold cut short
    } cases[] = {
        {"deletion, object still there", true, false, {}},
        {"deletion, object gone", true, true, {CO_Delete}},
        {"metadata edit, object there", false, false, {CO_Edit}},
        {"metadata edit, object gone", false, true, {}},
        {"metadata edit of an object with an edit record", false, false, {CO_Edit}, true},
        {"deletion of an object the server never had", true, true, {}, false, true},
    };
    long id = 740;
    for (const Case &c : cases) {
        ++id;
        Bytes item = Message(m_a.Get(), L"p", c.unsynced ? 0 : id);
        ASSERT_EQ(9, RunChild("pend_and_end", {(m_dir.Path() / L"changes.kdb").wstring(), HexOf(item),
                                               c.deletion ? L"delete" : L"edit", c.editedBefore ? L"edited" : L""}))
            << c.name;
        if (c.objectGone) {
            KvxPstTest::EntryList list({item});
            ASSERT_EQ(S_OK, m_a->DeleteMessages(list.Get(), 0, nullptr, 0));
        }
        ChangeManager::FreeChangeCache();
        ChangeManager reader(StoreP());
        ChangeList *all = reader.GetAllLocalChanges();
        delete all;
        EXPECT_EQ(c.ops, OpsOf(item)) << c.name;
        for (const Stored &s : StoredRecords()) {
            EXPECT_NE(std::wstring(kPendingChangeClass), s.messageClass) << c.name;
        }
    }
}

// The recording session's markers made to name an ended writer; the cache forgotten.
void EndTheSessions(IMsgStore *store, IMAPIFolder *ipm)
{
    for (const Bytes &eid : P::EntryIds(P::Contents(ipm, MAPI_ASSOCIATED).Get())) {
        ComPtr<IMessage> m = P::OpenMessage(store, eid);
        if (P::Text(m.Get(), PR_MESSAGE_CLASS_W) == kRecordingSessionClass) {
            ChangeWriter other = ChangeWriter::Current();
            other.created.dwHighDateTime ^= 1;
            P::SetText(m.Get(), PR_SUBJECT_W, other.Text());
            ASSERT_EQ(S_OK, m->SaveChanges(0));
        }
    }
    CLocalChangesMap::Instance().FreeChangeRecords();
}

// A session opened and ended, then a read of the records: the missed-creation scan runs.
void ReadAfterAnEndedSession(IMsgStore *store, IMAPIFolder *ipm)
{
    {
        ChangeManager writer(store);
        writer.OpenRecordingSession();
    }
    EndTheSessions(store, ipm);
    ChangeManager reader(store);
    delete reader.GetAllLocalChanges();
}

TEST_F(ChangeManagerTest, AnEndedSessionMakesTheNextReaderRecordMissedCreations)
{
    Bytes synced = Message(m_a.Get(), L"synced", 760);
    Bytes missed = Message(m_a.Get(), L"missed", 0);
    Bytes recorded = Message(m_a.Get(), L"recorded", 0);
    {
        ChangeManager writer(StoreP());
        writer.OpenRecordingSession();
        SBinary eid = Bin(recorded);
        writer.CreateItem(&eid);
    }
    EndTheSessions(StoreP(), m_ipm.Get());
    ChangeManager reader(StoreP());
    delete reader.GetAllLocalChanges();
    EXPECT_TRUE(LogHas(L" unrecorded creations"));
    EXPECT_EQ(std::vector<long>{CO_Create}, OpsOf(missed));
    EXPECT_EQ(std::vector<long>{CO_Create}, OpsOf(recorded));
    EXPECT_TRUE(OpsOf(synced).empty());
}

// A hidden folder the server has (a document folder without notes yet) is mirrored: the scan
// records what was saved in it, but not the folder. A hidden folder of the client's own is left
// alone with what it holds.
TEST_F(ChangeManagerTest, TheMissedCreationScanLooksIntoHiddenFoldersTheServerHas)
{
    auto hide = [](IMAPIFolder *folder) {
        SPropValue hidden{};
        hidden.ulPropTag = PROP_TAG(PT_BOOLEAN, 0x10F4);  // PR_ATTR_HIDDEN
        hidden.Value.b = TRUE;
        ASSERT_EQ(S_OK, HrSetOneProp(folder, &hidden));
        ASSERT_EQ(S_OK, folder->SaveChanges(KEEP_OPEN_READWRITE));
    };
    ComPtr<IMAPIFolder> mirrored = Folder(m_ipm.Get(), L"Briefcase", 770);
    ComPtr<IMAPIFolder> own = Folder(m_ipm.Get(), L"Own hidden", 0);
    hide(mirrored.Get());
    hide(own.Get());
    const Bytes inMirrored = Message(mirrored.Get(), L"in the briefcase", 0);
    const Bytes inOwn = Message(own.Get(), L"in the own folder", 0);
    ReadAfterAnEndedSession(StoreP(), m_ipm.Get());
    EXPECT_EQ(std::vector<long>{CO_Create}, OpsOf(inMirrored));
    EXPECT_TRUE(OpsOf(P::EntryIdOf(mirrored.Get())).empty());
    EXPECT_TRUE(OpsOf(inOwn).empty());
    EXPECT_TRUE(OpsOf(P::EntryIdOf(own.Get())).empty());
}

// The store's own folders that the server has no folder for are never recorded by the scan; a
// folder the user made without a record is, and the Notes folder keeps the one record the store
// made for it.
TEST_F(ChangeManagerTest, TheMissedCreationScanLeavesTheStoresOwnFoldersAlone)
{
    SyncIssuesFolders issues;
    MakeSyncIssuesFolders(issues);
    Bytes made = P::EntryIdOf(Folder(m_ipm.Get(), L"Made", 0).Get());
    ReadAfterAnEndedSession(StoreP(), m_ipm.Get());
    EXPECT_EQ(std::vector<long>{CO_Create}, OpsOf(made));
    using SF = Store::MapiSpecialFolders;
    const std::pair<SF::SpecialFolderId, const char *> own[] = {
        {SF::Journal, "Journal"}, {SF::Outbox, "Outbox"}, {SF::SyncIssues, "Sync Issues"},
        {SF::LocalFailures, "Local Failures"}, {SF::ServerFailures, "Server Failures"},
    };
    for (const auto &[id, name] : own) {
        const Store::SpecialFolderEid eid = m_context->GetSpecialFolders().GetSpecialFolderEid(id);
        ASSERT_NE(0u, eid.cb) << name;
        EXPECT_TRUE(OpsOf(Bytes(eid.lpb, eid.lpb + eid.cb)).empty()) << name;
    }
    const Store::SpecialFolderEid notes = m_context->GetSpecialFolders().GetSpecialFolderEid(SF::Notes);
    ASSERT_NE(0u, notes.cb);
    EXPECT_EQ(std::vector<long>{CO_Create}, OpsOf(Bytes(notes.lpb, notes.lpb + notes.cb)));
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
