// Notifications: Advise on the store, a folder and a message; the events MAPI gives with their
// entry ids and parent ids, in order, on MAPI's notification thread; changes made through another
// logon of the same file; new mail; Unadvise and logoff.
#include "NotifyRecorder.h"
#include "PstFixture.h"

#include <mapiguid.h>

namespace KvxPstTest {
namespace {

constexpr ULONG kObjectEvents =
    fnevObjectCreated | fnevObjectDeleted | fnevObjectModified | fnevObjectMoved | fnevObjectCopied;

class NotificationTest : public TwoFoldersTest {
protected:
    void TearDown() override
    {
        for (auto &[store, connection] : m_connections) {
            store->Unadvise(connection);
        }
        m_connections.clear();
        TwoFoldersTest::TearDown();
    }
    ComPtr<NotifyRecorder> Advise(IMsgStore *store, const std::vector<BYTE> &id, ULONG mask = kObjectEvents)
    {
        ComPtr<NotifyRecorder> sink(new NotifyRecorder());
        ULONG connection = 0;
        EXPECT_EQ(S_OK, store->Advise(Cb(id), id.empty() ? nullptr : Eid(id), mask, sink.Get(), &connection));
        m_connections.emplace_back(ComPtr<IMsgStore>::Share(store), connection);
        return sink;
    }
    // The events about messages, in order.
    static std::vector<NotifyRecorder::Event> Messages(const NotifyRecorder &sink)
    {
        std::vector<NotifyRecorder::Event> out;
        for (const auto &e : sink.Events()) {
            if (e.objType == MAPI_MESSAGE) {
                out.push_back(e);
            }
        }
        return out;
    }

    std::vector<std::pair<ComPtr<IMsgStore>, ULONG>> m_connections;
};

TEST_F(NotificationTest, FolderSinkSeesCreatedModifiedMovedDeletedInOrder)
{
    const auto a = EntryIdOf(m_a.Get()), b = EntryIdOf(m_b.Get());
    auto sink = Advise(m_logon.store.Get(), a);

    ComPtr<IMessage> m = SavedMessage(m_a.Get(), L"first");
    const auto id = EntryIdOf(m.Get());
    SetText(m.Get(), PR_SUBJECT_W, L"changed");
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    EntryList moving({id});
    ASSERT_EQ(S_OK, m_a->CopyMessages(moving.Get(), nullptr, m_b.Get(), 0, nullptr, MESSAGE_MOVE));
    const auto second = EntryIdOf(SavedMessage(m_a.Get(), L"second").Get());
    EntryList deleting({second});
    ASSERT_EQ(S_OK, m_a->DeleteMessages(deleting.Get(), 0, nullptr, 0));

    ASSERT_TRUE(sink->WaitFor([&](const auto &) { return sink->HasObjectEvent(fnevObjectDeleted, second); }));
    const auto events = Messages(*sink.Get());
    ASSERT_EQ(5u, events.size());
    const struct {
        ULONG type;
        const std::vector<BYTE> &id, &parent;
    } expected[] = {{fnevObjectCreated, id, a},
                    {fnevObjectModified, id, a},
                    {fnevObjectMoved, id, b},
                    {fnevObjectCreated, second, a},
                    {fnevObjectDeleted, second, a}};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].type, events[i].type);
        EXPECT_EQ(expected[i].id, events[i].id);
        EXPECT_EQ(expected[i].parent, events[i].parent);
        EXPECT_NE(GetCurrentThreadId(), events[i].thread);  // MAPI's notification thread
    }
    // A move in the store keeps the entry id and names where the message was.
    EXPECT_EQ(id, events[2].oldId);
    EXPECT_EQ(a, events[2].oldParent);
}

TEST_F(NotificationTest, StoreSinkHearsEveryFolderAndMessageSinkOnlyItsMessage)
{
    auto everything = Advise(m_logon.store.Get(), {});
    ComPtr<IMessage> watched = SavedMessage(m_a.Get(), L"watched");
    const auto watchedId = EntryIdOf(watched.Get());
    auto one = Advise(m_logon.store.Get(), watchedId);

    const auto other = EntryIdOf(SavedMessage(m_b.Get(), L"other").Get());
    SetText(watched.Get(), PR_SUBJECT_W, L"again");
    ASSERT_EQ(S_OK, watched->SaveChanges(KEEP_OPEN_READWRITE));

    ASSERT_TRUE(one->WaitFor([&](const auto &) { return one->HasObjectEvent(fnevObjectModified, watchedId); }));
    ASSERT_TRUE(everything->WaitFor([&](const auto &) { return everything->HasObjectEvent(fnevObjectModified, watchedId); }));
    EXPECT_TRUE(everything->HasObjectEvent(fnevObjectCreated, other));
    // Deliveries keep their order, so the message sink would have heard of the other one by now.
    for (const auto &e : one->Events()) {
        EXPECT_EQ(watchedId, e.id);
    }
}

TEST_F(NotificationTest, FolderEventsAndCountChanges)
{
    const auto ipm = EntryIdOf(m_ipm.Get());
    auto sink = Advise(m_logon.store.Get(), ipm);
    ComPtr<IMAPIFolder> c = NewFolder(m_ipm.Get(), L"C");
    const auto cid = EntryIdOf(c.Get());
    SetText(c.Get(), PR_DISPLAY_NAME_W, L"C renamed");
    ASSERT_EQ(S_OK, m_ipm->CopyFolder(Cb(cid), Eid(cid), nullptr, m_a.Get(), nullptr, 0, nullptr, FOLDER_MOVE));
    ASSERT_TRUE(sink->WaitForCount(fnevObjectMoved, 1));
    const auto moved = sink->OfType(fnevObjectMoved)[0];
    EXPECT_EQ(MAPI_FOLDER, moved.objType);
    EXPECT_EQ(cid, moved.id);
    EXPECT_EQ(EntryIdOf(m_a.Get()), moved.parent);
    EXPECT_EQ(ipm, moved.oldParent);
    const auto created = sink->OfType(fnevObjectCreated);
    ASSERT_EQ(1u, created.size());
    EXPECT_EQ(cid, created[0].id);
    EXPECT_EQ(ipm, created[0].parent);
    EXPECT_TRUE(sink->HasObjectEvent(fnevObjectModified, cid));  // the rename

    // A message saved in A changes A's counts: A's sink and its parent's hear A modified.
    auto onA = Advise(m_logon.store.Get(), EntryIdOf(m_a.Get()));
    SavedMessage(m_a.Get(), L"counted");
    ASSERT_TRUE(onA->WaitFor([&](const auto &) { return onA->HasObjectEvent(fnevObjectModified, EntryIdOf(m_a.Get())); }));
    ASSERT_TRUE(sink->WaitFor([&](const auto &) { return sink->HasObjectEvent(fnevObjectModified, EntryIdOf(m_a.Get())); }));
}

TEST_F(NotificationTest, CopyNamesTheSourceAndDeleteOfAFolder)
{
    auto sink = Advise(m_logon.store.Get(), {});
    const auto source = EntryIdOf(SavedMessage(m_a.Get(), L"to copy").Get());
    EntryList list({source});
    ASSERT_EQ(S_OK, m_a->CopyMessages(list.Get(), nullptr, m_b.Get(), 0, nullptr, 0));
    ASSERT_TRUE(sink->WaitForCount(fnevObjectCopied, 1));
    const auto copied = sink->OfType(fnevObjectCopied)[0];
    EXPECT_NE(source, copied.id);
    EXPECT_EQ(EntryIdOf(m_b.Get()), copied.parent);
    EXPECT_EQ(source, copied.oldId);
    EXPECT_EQ(EntryIdOf(m_a.Get()), copied.oldParent);
    EXPECT_EQ(1u, EntryIds(Contents(m_b.Get()).Get()).size());

    const auto b = EntryIdOf(m_b.Get());
    m_b = ComPtr<IMAPIFolder>();
    ASSERT_EQ(S_OK, m_ipm->DeleteFolder(Cb(b), Eid(b), 0, nullptr, DEL_FOLDERS | DEL_MESSAGES));
    ASSERT_TRUE(sink->WaitFor([&](const auto &) { return sink->HasObjectEvent(fnevObjectDeleted, b); }));
    EXPECT_EQ(MAPI_FOLDER, sink->OfType(fnevObjectDeleted).back().objType);
    EXPECT_EQ(EntryIdOf(m_ipm.Get()), sink->OfType(fnevObjectDeleted).back().parent);
}

TEST_F(NotificationTest, AnotherLogonOfTheSameFileHearsChangesAndKeepsItsTablesLive)
{
    Logon second = Provider::Open(StorePath());
    ASSERT_EQ(S_OK, second.hr);
    ComPtr<IMAPIFolder> a2 = OpenFolder(second.store.Get(), EntryIdOf(m_a.Get()));
    auto sink = Advise(second.store.Get(), EntryIdOf(m_a.Get()));
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, a2->GetContentsTable(0, table.Put()));
    ULONG count = 0;
    ASSERT_EQ(S_OK, table->GetRowCount(0, &count));
    ASSERT_EQ(0u, count);
    ComPtr<NotifyRecorder> rows(new NotifyRecorder());
    ULONG tableConnection = 0;
    ASSERT_EQ(S_OK, table->Advise(fnevTableModified, rows.Get(), &tableConnection));

    const auto id = EntryIdOf(SavedMessage(m_a.Get(), L"through the first logon").Get());
    ASSERT_TRUE(sink->WaitFor([&](const auto &) { return sink->HasObjectEvent(fnevObjectCreated, id); }));
    ASSERT_TRUE(rows->WaitForCount(fnevTableModified, 1));
    EXPECT_EQ(ULONG(TABLE_ROW_ADDED), rows->Events()[0].tableEvent);
    EXPECT_EQ(id, rows->Events()[0].rowEntryId);
    ASSERT_EQ(S_OK, table->GetRowCount(0, &count));
    EXPECT_EQ(1u, count);
    table->Unadvise(tableConnection);
}

TEST_F(NotificationTest, NewMailNamesTheMessageItsFolderAndClass)
{
    auto sink = Advise(m_logon.store.Get(), {}, fnevNewMail);
    ComPtr<IMessage> m = NewMessage(m_a.Get());
    SetText(m.Get(), PR_MESSAGE_CLASS_W, L"IPM.Note.Test");
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    auto id = EntryIdOf(m.Get());
    NOTIFICATION n{};
    n.ulEventType = fnevNewMail;
    n.info.newmail.cbEntryID = Cb(id);
    n.info.newmail.lpEntryID = Eid(id);
    ASSERT_EQ(S_OK, m_logon.store->NotifyNewMail(&n));
    ASSERT_TRUE(sink->WaitForCount(fnevNewMail, 1));
    const auto e = sink->OfType(fnevNewMail)[0];
    EXPECT_EQ(id, e.id);
    EXPECT_EQ(EntryIdOf(m_a.Get()), e.parent);
    EXPECT_EQ(L"IPM.Note.Test", e.messageClass);

    std::vector<BYTE> bad(id.begin(), id.end() - 1);
    n.info.newmail.cbEntryID = Cb(bad);
    n.info.newmail.lpEntryID = Eid(bad);
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, m_logon.store->NotifyNewMail(&n));
    n.ulEventType = fnevObjectCreated;
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, m_logon.store->NotifyNewMail(&n));
}

TEST_F(NotificationTest, UnadviseEndsDeliveryAndBadAdvisesAreRefused)
{
    ComPtr<NotifyRecorder> sink(new NotifyRecorder());
    ULONG connection = 0;
    const auto a = EntryIdOf(m_a.Get());
    ASSERT_EQ(S_OK, m_logon.store->Advise(Cb(a), Eid(a), kObjectEvents, sink.Get(), &connection));
    ASSERT_EQ(S_OK, m_logon.store->Unadvise(connection));
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_logon.store->Unadvise(connection));
    auto marker = Advise(m_logon.store.Get(), a);
    const auto id = EntryIdOf(SavedMessage(m_a.Get(), L"unheard").Get());
    ASSERT_TRUE(marker->WaitFor([&](const auto &) { return marker->HasObjectEvent(fnevObjectCreated, id); }));
    EXPECT_TRUE(sink->Events().empty());

    std::vector<BYTE> shorter(a.begin(), a.end() - 1);
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID,
              m_logon.store->Advise(Cb(shorter), Eid(shorter), kObjectEvents, sink.Get(), &connection));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, m_logon.store->Advise(Cb(a), Eid(a), 0, sink.Get(), &connection));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, m_logon.store->Advise(Cb(a), Eid(a), kObjectEvents, nullptr, &connection));
}

TEST_F(NotificationTest, LogoffEndsTheLogonsSubscriptions)
{
    Logon second = Provider::Open(StorePath());
    ASSERT_EQ(S_OK, second.hr);
    ComPtr<NotifyRecorder> sink(new NotifyRecorder());
    ULONG connection = 0;
    ASSERT_EQ(S_OK, second.logon->Advise(0, nullptr, kObjectEvents, sink.Get(), &connection));
    ULONG flags = 0;
    ASSERT_EQ(S_OK, second.logon->Logoff(&flags));
    auto marker = Advise(m_logon.store.Get(), {});
    const auto id = EntryIdOf(SavedMessage(m_a.Get(), L"after logoff").Get());
    ASSERT_TRUE(marker->WaitFor([&](const auto &) { return marker->HasObjectEvent(fnevObjectCreated, id); }));
    EXPECT_TRUE(sink->Events().empty());
}

}  // namespace
}  // namespace KvxPstTest
