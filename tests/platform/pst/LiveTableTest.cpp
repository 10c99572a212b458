// Live tables: contents and hierarchy tables follow the store's changes row by row (added,
// modified, deleted) without being queried again, with their restriction and sort kept.
#include "NotifyRecorder.h"
#include "PstFixture.h"

#include <mapiguid.h>

namespace KvxPstTest {
namespace {

// Each test gets an empty folder "Live" below the IPM folder. Tables are watched through Watch,
// which records the connections that TearDown has to end.
class LiveTableTest : public PstTest {
protected:
    void SetUp() override
    {
        PstTest::SetUp();
        Open();
        m_ipm = Ipm(m_logon.store.Get());
        m_folder = NewFolder(m_ipm.Get(), L"Live");
    }
    // The order matters: notifications are ended first, then the tables are released with the
    // list, then the folders, and last the base fixture takes down what they depend on.
    void TearDown() override
    {
        for (auto &[table, connection] : m_connections) {
            table->Unadvise(connection);
        }
        m_connections.clear();
        m_folder = m_ipm = ComPtr<IMAPIFolder>();
        PstTest::TearDown();
    }
    // The table read whole (so that it patches its rows) with a recorder on it.
    ComPtr<NotifyRecorder> Watch(IMAPITable *table)
    {
        // The row count itself is not used; asking for it is what loads the table. Columns,
        // restriction and sort must be set before this, as the tests do, so that the loaded rows
        // and the recorded events belong to the final view.
        ULONG count = 0;
        EXPECT_EQ(S_OK, table->GetRowCount(0, &count));
        ComPtr<NotifyRecorder> sink(new NotifyRecorder());
        ULONG connection = 0;
        EXPECT_EQ(S_OK, table->Advise(fnevTableModified, sink.Get(), &connection));
        // The list shares ownership of the table, so the connection can still be ended in TearDown
        // after the test's own pointer has gone.
        m_connections.emplace_back(ComPtr<IMAPITable>::Share(table), connection);
        return sink;
    }
    // The text column of every row, in the table's order, read from the start.
    static std::vector<std::wstring> Column(IMAPITable *table, ULONG tag)
    {
        // Events and earlier reads may leave the cursor anywhere, so each read starts by going
        // back to the beginning.
        EXPECT_EQ(S_OK, table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr));
        std::vector<std::wstring> out;
        for (;;) {
            LPSRowSet rows = nullptr;
            // Reads blocks of up to 50 until an empty one arrives. With 60 rows that could be 50,
            // 10 and then 0.
            EXPECT_EQ(S_OK, table->QueryRows(50, 0, &rows));
            if (!rows || rows->cRows == 0) {
                FreeProws(rows);
                return out;
            }
            for (ULONG i = 0; i < rows->cRows; ++i) {
                const SPropValue *v = PpropFindProp(rows->aRow[i].lpProps, rows->aRow[i].cValues, tag);
                out.push_back(v ? v->Value.lpszW : L"<none>");
            }
            FreeProws(rows);
        }
    }
    static void SetColumns(IMAPITable *table, std::initializer_list<ULONG> tags)
    {
        // SPropTagArray ends in an array of variable length, so its bytes are allocated for the
        // number of tags and the structure is laid over them.
        std::vector<BYTE> buffer(CbNewSPropTagArray(tags.size()));
        auto *cols = reinterpret_cast<SPropTagArray *>(buffer.data());
        cols->cValues = static_cast<ULONG>(tags.size());
        std::copy(tags.begin(), tags.end(), cols->aulPropTag);
        EXPECT_EQ(S_OK, table->SetColumns(cols, 0));
    }

    ComPtr<IMAPIFolder> m_ipm, m_folder;
    // Each table with the connection number that its Advise returned.
    std::vector<std::pair<ComPtr<IMAPITable>, ULONG>> m_connections;
};

TEST_F(LiveTableTest, ContentsTableSeesRowsAddedModifiedAndDeleted)
{
    // Saved before the table is opened, so this row is part of the first load and must cause no
    // event.
    SavedMessage(m_folder.Get(), L"already there");
    ComPtr<IMAPITable> table = Contents(m_folder.Get(), MAPI_UNICODE);
    SetColumns(table.Get(), {PR_ENTRYID, PR_SUBJECT_W});
    auto sink = Watch(table.Get());

    ComPtr<IMessage> m = SavedMessage(m_folder.Get(), L"new");
    const auto id = EntryIdOf(m.Get());
    // Events arrive asynchronously, so the test has to wait before it looks at the recorder. The
    // next line checks that they are delivered on another thread.
    ASSERT_TRUE(sink->WaitFor([&](const auto &) { return sink->HasRowEvent(TABLE_ROW_ADDED, id); }));
    EXPECT_NE(GetCurrentThreadId(), sink->Events()[0].thread);
    EXPECT_EQ((std::vector<std::wstring>{L"already there", L"new"}), Column(table.Get(), PR_SUBJECT_W));

    SetText(m.Get(), PR_SUBJECT_W, L"renamed");
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    // Matches on the kind of event as well as the id, so the earlier ADDED event can't satisfy
    // this wait.
    ASSERT_TRUE(sink->WaitFor([&](const auto &) { return sink->HasRowEvent(TABLE_ROW_MODIFIED, id); }));
    EXPECT_EQ((std::vector<std::wstring>{L"already there", L"renamed"}), Column(table.Get(), PR_SUBJECT_W));

    EntryList list({id});
    ASSERT_EQ(S_OK, m_folder->DeleteMessages(list.Get(), 0, nullptr, 0));
    // The whole test produces three events in order, added, modified and deleted, so the deletion
    // is at index 2.
    ASSERT_TRUE(sink->WaitForCount(fnevTableModified, 3));
    const auto deleted = sink->Events()[2];
    EXPECT_EQ(ULONG(TABLE_ROW_DELETED), deleted.tableEvent);
    // A deleted row is identified by its instance key, here the bytes of the entry id from offset
    // 20 on.
    EXPECT_EQ(std::vector<BYTE>(id.begin() + 20, id.end()), deleted.index);  // the row's instance key
    EXPECT_EQ((std::vector<std::wstring>{L"already there"}), Column(table.Get(), PR_SUBJECT_W));
}

TEST_F(LiveTableTest, RestrictedTableTakesOnlyMatchingRows)
{
    ComPtr<IMAPITable> table = Contents(m_folder.Get(), MAPI_UNICODE);
    SetColumns(table.Get(), {PR_ENTRYID, PR_SUBJECT_W});
    SPropValue keep{};
    keep.ulPropTag = PR_SUBJECT_W;
    keep.Value.lpszW = const_cast<wchar_t *>(L"keep");
    SRestriction res{};
    res.rt = RES_PROPERTY;
    res.res.resProperty = {RELOP_EQ, PR_SUBJECT_W, &keep};
    ASSERT_EQ(S_OK, table->Restrict(&res, 0));  // answered from the property index
    auto sink = Watch(table.Get());

    // Saved before the matching message on purpose. Once the event for "keep" has arrived, an
    // event for "drop" would already have been recorded, so a count of 1 shows there was none.
    SavedMessage(m_folder.Get(), L"drop");
    ComPtr<IMessage> kept = SavedMessage(m_folder.Get(), L"keep");
    const auto id = EntryIdOf(kept.Get());
    ASSERT_TRUE(sink->WaitFor([&](const auto &) { return sink->HasRowEvent(TABLE_ROW_ADDED, id); }));
    EXPECT_EQ(1u, sink->Events().size());  // the message that does not match was never a row
    EXPECT_EQ((std::vector<std::wstring>{L"keep"}), Column(table.Get(), PR_SUBJECT_W));

    // The message still exists but no longer meets the restriction, so the table has to report its
    // row as deleted.
    SetText(kept.Get(), PR_SUBJECT_W, L"no longer");
    ASSERT_EQ(S_OK, kept->SaveChanges(KEEP_OPEN_READWRITE));
    ASSERT_TRUE(sink->WaitForCount(fnevTableModified, 2));
    EXPECT_EQ(ULONG(TABLE_ROW_DELETED), sink->Events()[1].tableEvent);
    EXPECT_TRUE(Column(table.Get(), PR_SUBJECT_W).empty());
}

TEST_F(LiveTableTest, SortedTableMovesAChangedRowAndUnsortedKeepsItsPlace)
{
    ComPtr<IMessage> b = SavedMessage(m_folder.Get(), L"b");
    SavedMessage(m_folder.Get(), L"d");
    ComPtr<IMAPITable> sorted = Contents(m_folder.Get(), MAPI_UNICODE);
    ComPtr<IMAPITable> plain = Contents(m_folder.Get(), MAPI_UNICODE);
    for (IMAPITable *t : {sorted.Get(), plain.Get()}) {
        SetColumns(t, {PR_ENTRYID, PR_SUBJECT_W});
    }
    // One sort column, with no categories and none expanded.
    SizedSSortOrderSet(1, order) = {1, 0, 0, {{PR_SUBJECT_W, TABLE_SORT_ASCEND}}};
    ASSERT_EQ(S_OK, sorted->SortTable(reinterpret_cast<LPSSortOrderSet>(&order), 0));
    auto sortedSink = Watch(sorted.Get());
    auto plainSink = Watch(plain.Get());

    // "b" becomes "e" and "c" is added. The sorted table goes from b, d to d, e and then c, d, e.
    // The unsorted one keeps the changed row first and appends the new one: e, d, c.
    SetText(b.Get(), PR_SUBJECT_W, L"e");
    ASSERT_EQ(S_OK, b->SaveChanges(KEEP_OPEN_READWRITE));
    SavedMessage(m_folder.Get(), L"c");
    // One event for the changed message and one for the new one. Both tables must have handled
    // both before their rows are compared.
    ASSERT_TRUE(sortedSink->WaitForCount(fnevTableModified, 2));
    ASSERT_TRUE(plainSink->WaitForCount(fnevTableModified, 2));
    EXPECT_EQ((std::vector<std::wstring>{L"c", L"d", L"e"}), Column(sorted.Get(), PR_SUBJECT_W));
    EXPECT_EQ((std::vector<std::wstring>{L"e", L"d", L"c"}), Column(plain.Get(), PR_SUBJECT_W));
}

TEST_F(LiveTableTest, MovedMessageLeavesOneTableAndJoinsTheOther)
{
    ComPtr<IMAPIFolder> other = NewFolder(m_ipm.Get(), L"Other");
    // Only the id is kept; the message object is released at the end of this statement, before the
    // move.
    const auto id = EntryIdOf(SavedMessage(m_folder.Get(), L"travelling").Get());
    ComPtr<IMAPITable> from = Contents(m_folder.Get());
    ComPtr<IMAPITable> to = Contents(other.Get());
    SetColumns(from.Get(), {PR_ENTRYID});
    SetColumns(to.Get(), {PR_ENTRYID});
    auto fromSink = Watch(from.Get());
    auto toSink = Watch(to.Get());
    EntryList list({id});
    ASSERT_EQ(S_OK, m_folder->CopyMessages(list.Get(), nullptr, other.Get(), 0, nullptr, MESSAGE_MOVE));
    // The wait uses the id from before the move, so the message must keep its entry id in the new
    // folder.
    ASSERT_TRUE(toSink->WaitFor([&](const auto &) { return toSink->HasRowEvent(TABLE_ROW_ADDED, id); }));
    // Each table has its own recorder, and the arrival in one says nothing about the other, so
    // both are waited for.
    ASSERT_TRUE(fromSink->WaitForCount(fnevTableModified, 1));
    EXPECT_EQ(ULONG(TABLE_ROW_DELETED), fromSink->Events()[0].tableEvent);
}

TEST_F(LiveTableTest, HierarchyTableFollowsFoldersAndTheirCounts)
{
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, m_folder->GetHierarchyTable(MAPI_UNICODE, table.Put()));
    SetColumns(table.Get(), {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_CONTENT_COUNT});
    auto sink = Watch(table.Get());

    ComPtr<IMAPIFolder> child = NewFolder(m_folder.Get(), L"Child");
    const auto id = EntryIdOf(child.Get());
    ASSERT_TRUE(sink->WaitFor([&](const auto &) { return sink->HasRowEvent(TABLE_ROW_ADDED, id); }));
    // A message saved inside the child changes the child's PR_CONTENT_COUNT, which is a column
    // here, so the parent's table must report the child's row as modified.
    SavedMessage(child.Get(), L"counted");
    ASSERT_TRUE(sink->WaitFor([&](const auto &) { return sink->HasRowEvent(TABLE_ROW_MODIFIED, id); }));
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr));
    ASSERT_EQ(S_OK, table->QueryRows(10, 0, &rows));
    // Asserted before aRow[0] is read, as there would be no such row in an empty set.
    ASSERT_EQ(1u, rows->cRows);
    EXPECT_EQ(1, rows->aRow[0].lpProps[2].Value.l);
    FreeProws(rows);

    // The MODIFIED event caused by the message count is still recorded and would satisfy the next
    // wait at once, before the rename had reached the table.
    sink->Clear();
    // No SaveChanges follows: property changes on a folder take effect directly, unlike those on a
    // message.
    SetText(child.Get(), PR_DISPLAY_NAME_W, L"Renamed");
    ASSERT_TRUE(sink->WaitFor([&](const auto &) { return sink->HasRowEvent(TABLE_ROW_MODIFIED, id); }));
    EXPECT_EQ((std::vector<std::wstring>{L"Renamed"}), Column(table.Get(), PR_DISPLAY_NAME_W));
    // Lets go of the open folder before it is deleted.
    child = ComPtr<IMAPIFolder>();
    ASSERT_EQ(S_OK, m_folder->DeleteFolder(Cb(id), Eid(id), 0, nullptr, DEL_FOLDERS | DEL_MESSAGES));
    // Looks at the last event by kind, since a deletion carries the instance key and not the row's
    // entry id.
    ASSERT_TRUE(sink->WaitFor([](const auto &events) {
        return !events.empty() && events.back().tableEvent == TABLE_ROW_DELETED;
    }));
    EXPECT_TRUE(Column(table.Get(), PR_DISPLAY_NAME_W).empty());
}

TEST_F(LiveTableTest, DeepHierarchyReloadsWhenTheTreeChanges)
{
    ComPtr<IMAPIFolder> child = NewFolder(m_folder.Get(), L"Child");
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, m_folder->GetHierarchyTable(MAPI_UNICODE | CONVENIENT_DEPTH, table.Put()));
    SetColumns(table.Get(), {PR_DISPLAY_NAME_W, PR_DEPTH});
    auto sink = Watch(table.Get());
    NewFolder(child.Get(), L"Grandchild");
    // A change below the first level is reported as a reload of the table, not as an added row.
    // The read that follows must then show both levels.
    ASSERT_TRUE(sink->WaitFor([](const auto &events) {
        return !events.empty() && events.back().tableEvent == TABLE_RELOAD;
    }));
    EXPECT_EQ((std::vector<std::wstring>{L"Child", L"Grandchild"}), Column(table.Get(), PR_DISPLAY_NAME_W));
}

}  // namespace
}  // namespace KvxPstTest
