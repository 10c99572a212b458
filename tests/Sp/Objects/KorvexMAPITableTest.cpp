// The store's table over tables of the personal-folders stand-in: the client's tags in and out
// of the mapped kinds, the untouched associated kind and its row edits, duplicate content ids of
// attachment tables, the inner table behind the private interface, the advise connections and the
// sink that restores the rows of table notifications.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapiutil.h>

#include <string>
#include <vector>

#include "../Sync/ChangeStoreFixture.h"
#include "Logging/KVXLogging.h"
#include "Objects/KorvexMAPITable.h"
#include "TableKit.h"

namespace Korvex::Test::ObjectsTable {
namespace {

using ChangeTracking::P;
using KvxPstTest::ComPtr;
using Store::KorvexAdviseSink;
using Store::KorvexMAPITable;

constexpr ULONG kContentId = StoreObjects::kContentIdTag;
constexpr ULONG kWriterId = 0x685D0003;

struct Tags {
    std::vector<ULONG> raw;
    Tags(std::initializer_list<ULONG> tags) : raw(tags.size() + 1)
    {
        raw[0] = static_cast<ULONG>(tags.size());
        std::copy(tags.begin(), tags.end(), raw.begin() + 1);
    }
    SPropTagArray *Get() { return reinterpret_cast<SPropTagArray *>(raw.data()); }
};

using ClientSink = StoreObjects::RowSink;

class KorvexMAPITableTest : public ChangeTracking::ChangeStoreTest {
protected:
    void SetUp() override
    {
        ChangeStoreTest::SetUp();
        m_folder = Folder(m_ipm.Get(), L"Tables", 0);
        m_modTime = Tag(Mapi::NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME);
    }
    void TearDown() override
    {
        m_folder = ComPtr<IMAPIFolder>();
        ChangeStoreTest::TearDown();
    }

    // The table of the kind over the inner table, with one reference.
    KorvexMAPITable *Wrap(ULONG kind, ComPtr<IMAPITable> inner, const wchar_t *parent = L"Tables")
    {
        IMAPITable *raw = inner.Get();
        raw->AddRef();
        auto *table = new KorvexMAPITable(kind, raw, Np(), parent);
        table->AddRef();
        return table;
    }
    static std::vector<ULONG> RowTags(const SRow &row)
    {
        std::vector<ULONG> tags;
        for (ULONG i = 0; i < row.cValues; ++i) {
            tags.push_back(row.lpProps[i].ulPropTag);
        }
        return tags;
    }
    // A saved message with its own modification stamp, so the mapped column has a value.
    void StampedMessage(const std::wstring &subject)
    {
        ComPtr<IMessage> m = P::NewMessage(m_folder.Get());
        P::SetText(m.Get(), PR_SUBJECT_W, subject);
        SPropValue stamp{};
        stamp.ulPropTag = m_modTime;
        stamp.Value.ft = {1234, 5678};
        ASSERT_EQ(S_OK, m->SetProps(1, &stamp, nullptr));
        ASSERT_EQ(S_OK, m->SaveChanges(0));
    }
    std::vector<ULONG> InnerColumns(KorvexMAPITable *table)
    {
        IMAPITable *inner = nullptr;
        EXPECT_EQ(S_OK, table->QueryInterface(Store::IID_IKorvexTable, reinterpret_cast<void **>(&inner)));
        EXPECT_EQ(table->InnerTable(), inner);
        SPropTagArray *columns = nullptr;
        inner->QueryColumns(0, &columns);
        std::vector<ULONG> out(columns->aulPropTag, columns->aulPropTag + columns->cValues);
        MAPIFreeBuffer(columns);
        inner->Release();
        return out;
    }

    ComPtr<IMAPIFolder> m_folder;
    ULONG m_modTime = 0;
};

TEST_F(KorvexMAPITableTest, KindsHaveTheirNamesInTheLogTagAndOnlyFourAreMapped)
{
    const struct {
        ULONG kind;
        const wchar_t *name;
        bool mapped;
    } cases[] = {{0, L"Cont", true}, {1, L"Assoc", false}, {2, L"Hier", true},
                 {3, L"Recip", true}, {4, L"Attach", true}, {5, L"OGQ", false}};
    for (const auto &c : cases) {
        KorvexMAPITable *table = Wrap(c.kind, P::Contents(m_folder.Get()));
        EXPECT_NE(std::wstring::npos, table->LogTag().find(std::wstring(L"Tbl") + c.name + L" 'Tables'")) << c.kind;
        EXPECT_EQ(c.mapped, KorvexMAPITable::IsMappedKind(c.kind));
        table->Release();
    }
}

TEST_F(KorvexMAPITableTest, MappedColumnsGoInAsTheSystemsTagsAndComeBackAsTheClientsOnACopy)
{
    StampedMessage(L"one");
    KorvexMAPITable *table = Wrap(KorvexMAPITable::Cont, P::Contents(m_folder.Get()));
    Tags columns{PR_SUBJECT_W, PR_LAST_MODIFICATION_TIME};
    ASSERT_EQ(S_OK, table->SetColumns(columns.Get(), 0));
    // The caller's array is never written.
    EXPECT_EQ(static_cast<ULONG>(PR_LAST_MODIFICATION_TIME), columns.raw[2]);
    EXPECT_EQ((std::vector<ULONG>{PR_SUBJECT_W, m_modTime}), InnerColumns(table));

    SPropTagArray *queried = nullptr;
    ASSERT_EQ(S_OK, table->QueryColumns(0, &queried));
    EXPECT_EQ(static_cast<ULONG>(PR_LAST_MODIFICATION_TIME), queried->aulPropTag[1]);
    MAPIFreeBuffer(queried);

    SRowSet *rows = nullptr;
    ASSERT_EQ(S_OK, table->QueryRows(10, 0, &rows));
    ASSERT_EQ(1u, rows->cRows);
    EXPECT_EQ((std::vector<ULONG>{PR_SUBJECT_W, PR_LAST_MODIFICATION_TIME}), RowTags(rows->aRow[0]));
    EXPECT_EQ(1234u, rows->aRow[0].lpProps[1].Value.ft.dwLowDateTime);
    FreeProws(rows);
    table->Release();
}

TEST_F(KorvexMAPITableTest, QueryRowsBeforeSetColumnsDerivesTheMappingFromTheInnerColumns)
{
    StampedMessage(L"one");
    ComPtr<IMAPITable> inner = P::Contents(m_folder.Get());
    Tags columns{PR_LAST_MODIFICATION_TIME, PR_SUBJECT_W};
    ASSERT_EQ(S_OK, inner->SetColumns(columns.Get(), 0));
    KorvexMAPITable *table = Wrap(KorvexMAPITable::Cont, inner);
    SRowSet *rows = nullptr;
    ASSERT_EQ(S_OK, table->QueryRows(10, 0, &rows));
    ASSERT_EQ(1u, rows->cRows);
    EXPECT_EQ((std::vector<ULONG>{PR_LAST_MODIFICATION_TIME, PR_SUBJECT_W}), RowTags(rows->aRow[0]));
    EXPECT_EQ(1234u, rows->aRow[0].lpProps[0].Value.ft.dwLowDateTime);
    FreeProws(rows);
    EXPECT_EQ((std::vector<ULONG>{m_modTime, PR_SUBJECT_W}), InnerColumns(table));
    table->Release();
}

TEST_F(KorvexMAPITableTest, SortOrdersAndRestrictionsAreMappedOnCopies)
{
    StampedMessage(L"b");
    StampedMessage(L"a");
    KorvexMAPITable *table = Wrap(KorvexMAPITable::Cont, P::Contents(m_folder.Get()));
    Tags columns{PR_SUBJECT_W};
    ASSERT_EQ(S_OK, table->SetColumns(columns.Get(), 0));
    SizedSSortOrderSet(2, sort) = {2, 0, 0, {{PR_LAST_MODIFICATION_TIME, TABLE_SORT_ASCEND}, {PR_SUBJECT_W, TABLE_SORT_ASCEND}}};
    ASSERT_EQ(S_OK, table->SortTable(reinterpret_cast<SSortOrderSet *>(&sort), 0));
    EXPECT_EQ(static_cast<ULONG>(PR_LAST_MODIFICATION_TIME), sort.aSort[0].ulPropTag);
    SSortOrderSet *queried = nullptr;
    ASSERT_EQ(S_OK, table->QuerySortOrder(&queried));
    ASSERT_EQ(2u, queried->cSorts);
    EXPECT_EQ(static_cast<ULONG>(PR_LAST_MODIFICATION_TIME), queried->aSort[0].ulPropTag);
    MAPIFreeBuffer(queried);

    // A restriction on the client's tag finds rows through the system's value.
    SPropValue when{};
    when.ulPropTag = PR_LAST_MODIFICATION_TIME;
    when.Value.ft = {1234, 5678};
    SRestriction res{};
    res.rt = RES_PROPERTY;
    res.res.resProperty.relop = RELOP_EQ;
    res.res.resProperty.ulPropTag = PR_LAST_MODIFICATION_TIME;
    res.res.resProperty.lpProp = &when;
    ASSERT_EQ(S_OK, table->Restrict(&res, 0));
    EXPECT_EQ(static_cast<ULONG>(PR_LAST_MODIFICATION_TIME), res.res.resProperty.ulPropTag);
    ULONG count = 0;
    ASSERT_EQ(S_OK, table->GetRowCount(0, &count));
    EXPECT_EQ(2u, count);
    ASSERT_EQ(S_OK, table->FindRow(&res, BOOKMARK_BEGINNING, 0));
    EXPECT_EQ(static_cast<ULONG>(PR_LAST_MODIFICATION_TIME), when.ulPropTag);
    table->Release();
}

TEST_F(KorvexMAPITableTest, AnAssociatedTablePassesTagsUntouchedAndEditsOnlyTheCategoryListRow)
{
    const struct {
        const wchar_t *messageClass;
        LONG writer;
        LONG expectedWriter;
        DWORD addedToTime;
    } cases[] = {{L"IPM.Configuration.CategoryList", 5, 20, 100}, {L"ipm.configuration.categorylist", 3, 12, 100},
                 {L"IPM.Configuration.Other", 5, 5, 0}};
    int serial = 0;
    for (const auto &c : cases) {
        ComPtr<IMAPIFolder> folder = Folder(m_ipm.Get(), L"Assoc " + std::to_wstring(++serial), 0);
        ComPtr<IMessage> m = P::NewMessage(folder.Get(), MAPI_ASSOCIATED);
        SPropValue values[3]{};
        values[0].ulPropTag = PR_MESSAGE_CLASS_W;
        values[0].Value.lpszW = const_cast<wchar_t *>(c.messageClass);
        values[1].ulPropTag = kWriterId;
        values[1].Value.l = c.writer;
        values[2].ulPropTag = PR_LAST_MODIFICATION_TIME;
        values[2].Value.ft = {1000, 7};
        ASSERT_EQ(S_OK, m->SetProps(3, values, nullptr));
        ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
        SPropValue *stored = nullptr;
        ASSERT_EQ(S_OK, HrGetOneProp(m.Get(), PR_LAST_MODIFICATION_TIME, &stored));
        const DWORD storedLow = stored->Value.ft.dwLowDateTime;
        MAPIFreeBuffer(stored);
        KorvexMAPITable *table = Wrap(KorvexMAPITable::Assoc, P::Contents(folder.Get(), MAPI_ASSOCIATED));
        Tags columns{PR_MESSAGE_CLASS_W, kWriterId, PR_LAST_MODIFICATION_TIME};
        ASSERT_EQ(S_OK, table->SetColumns(columns.Get(), 0));
        EXPECT_EQ((std::vector<ULONG>{PR_MESSAGE_CLASS_W, kWriterId, PR_LAST_MODIFICATION_TIME}), InnerColumns(table));
        SRowSet *rows = nullptr;
        ASSERT_EQ(S_OK, table->QueryRows(10, 0, &rows));
        ASSERT_EQ(1u, rows->cRows) << c.messageClass;
        EXPECT_EQ(c.expectedWriter, rows->aRow[0].lpProps[1].Value.l) << c.messageClass;
        EXPECT_EQ(storedLow + c.addedToTime, rows->aRow[0].lpProps[2].Value.ft.dwLowDateTime) << c.messageClass;
        FreeProws(rows);
        table->Release();
    }
}

TEST_F(KorvexMAPITableTest, RepeatedAttachmentContentIdsBecomeErrorsInEveryRowThatHasThem)
{
    const std::wstring longId(10000, L'x');
    const struct {
        std::vector<std::wstring> ids;
        std::vector<bool> kept;
    } cases[] = {
        {{L"cid1", L"cid1", L"cid1"}, {false, false, false}},
        {{L"cid1"}, {true}},
        {{L"a", L"b", L"a", L"B"}, {false, true, false, true}},
        {{L"", L""}, {true, true}},
        {{longId, longId}, {false, false}},
    };
    for (const auto &c : cases) {
        ComPtr<IMessage> m = P::NewMessage(m_folder.Get());
        ASSERT_EQ(S_OK, StoreObjects::AddContentIdAttachments(m.Get(), c.ids));
        ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
        ComPtr<IMAPITable> inner;
        ASSERT_EQ(S_OK, m->GetAttachmentTable(0, inner.Put()));
        KorvexMAPITable *table = Wrap(KorvexMAPITable::Attach, inner, L"Msg 'x'");
        Tags columns{PR_ATTACH_NUM, kContentId};
        ASSERT_EQ(S_OK, table->SetColumns(columns.Get(), 0));
        SRowSet *rows = nullptr;
        ASSERT_EQ(S_OK, table->QueryRows(100, 0, &rows));
        ASSERT_EQ(c.ids.size(), rows->cRows);
        for (ULONG r = 0; r < rows->cRows; ++r) {
            const SPropValue &v = rows->aRow[r].lpProps[1];
            if (c.kept[r]) {
                EXPECT_EQ(kContentId, v.ulPropTag) << r;
            } else {
                EXPECT_EQ(PROP_TAG(PT_ERROR, 0x3712), v.ulPropTag) << r;
                EXPECT_EQ(MAPI_E_NOT_FOUND, v.Value.err) << r;
            }
        }
        FreeProws(rows);
        table->Release();
    }
}

TEST_F(KorvexMAPITableTest, AdviseKeepsTheConnectionUntilUnadviseAndTheSinkKeepsTheTableAlive)
{
    KorvexMAPITable *table = Wrap(KorvexMAPITable::Cont, P::Contents(m_folder.Get()));
    ClientSink client;
    ULONG connection = 0;
    ASSERT_EQ(S_OK, table->Advise(fnevTableModified, &client, &connection));
    EXPECT_EQ(1u, table->ConnectionCount());
    EXPECT_EQ(2, client.refs);  // the sink's reference
    ASSERT_EQ(S_OK, table->Unadvise(connection));
    EXPECT_EQ(0u, table->ConnectionCount());
    EXPECT_EQ(1, client.refs);
    EXPECT_EQ(MAPI_E_NOT_FOUND, table->Unadvise(connection));

    // The sink's reference keeps the table after the client's last release; the Unadvise that
    // follows ends both.
    ASSERT_EQ(S_OK, table->Advise(fnevTableModified, &client, &connection));
    EXPECT_EQ(1u, table->Release());
    ASSERT_EQ(S_OK, table->Unadvise(connection));
    EXPECT_EQ(1, client.refs);
}

TEST_F(KorvexMAPITableTest, TheDestructorEndsConnectionsStillOpen)
{
    ClientSink client;
    {
        KorvexMAPITable *table = Wrap(KorvexMAPITable::Cont, P::Contents(m_folder.Get()));
        ULONG connection = 0;
        ASSERT_EQ(S_OK, table->Advise(fnevTableModified, &client, &connection));
        // The inner table releases its sink with itself; the sink then lets go of the client.
        IMAPITable *inner = table->InnerTable();
        inner->AddRef();
        ASSERT_EQ(S_OK, inner->Unadvise(connection));
        inner->Release();
        EXPECT_EQ(1u, table->ConnectionCount());
        table->Release();  // the destructor's Unadvise of the stale number fails quietly
    }
    EXPECT_EQ(1, client.refs);
}

TEST_F(KorvexMAPITableTest, NotifiedRowsAddedOrModifiedGetTheClientsTagsOthersPassUnchanged)
{
    StampedMessage(L"one");
    KorvexMAPITable *table = Wrap(KorvexMAPITable::Cont, P::Contents(m_folder.Get()));
    Tags columns{PR_SUBJECT_W, PR_LAST_MODIFICATION_TIME};
    ASSERT_EQ(S_OK, table->SetColumns(columns.Get(), 0));
    ClientSink client;
    client.AddRef();  // the reference the sink takes over
    auto *sink = new KorvexAdviseSink(&client, table);
    sink->AddRef();

    const struct {
        ULONG event;
        ULONG expected;
    } cases[] = {{TABLE_ROW_ADDED, PR_LAST_MODIFICATION_TIME},
                 {TABLE_ROW_MODIFIED, PR_LAST_MODIFICATION_TIME},
                 {TABLE_ROW_DELETED, m_modTime}};
    for (const auto &c : cases) {
        SPropValue values[2]{};
        values[0].ulPropTag = PR_SUBJECT_W;
        values[0].Value.lpszW = const_cast<wchar_t *>(L"one");
        values[1].ulPropTag = m_modTime;
        NOTIFICATION n{};
        n.ulEventType = fnevTableModified;
        n.info.tab.ulTableEvent = c.event;
        n.info.tab.row = {0, 2, values};
        client.Clear();
        sink->OnNotify(1, &n);
        ASSERT_EQ(1u, client.seen.size());
        EXPECT_EQ((std::vector<ULONG>{PR_SUBJECT_W, c.expected}), client.seen[0]) << c.event;
    }
    // A row with fewer values than the mapped position is left as it is.
    SPropValue one{};
    one.ulPropTag = PR_SUBJECT_W;
    NOTIFICATION n{};
    n.ulEventType = fnevTableModified;
    n.info.tab.ulTableEvent = TABLE_ROW_MODIFIED;
    n.info.tab.row = {0, 1, &one};
    client.Clear();
    sink->OnNotify(1, &n);
    EXPECT_EQ((std::vector<ULONG>{PR_SUBJECT_W}), client.seen.at(0));

    sink->Release();
    EXPECT_EQ(1, client.refs);
    table->Release();
}

TEST_F(KorvexMAPITableTest, SeekRowNamesTheThreadOnlyForTheItemSearchFolder)
{
    const struct {
        ULONG kind;
        const wchar_t *parent;
        bool named;
    } cases[] = {{KorvexMAPITable::Cont, L"Tables", false},
                 {KorvexMAPITable::Assoc, L"ItemProcSearch", false},
                 {KorvexMAPITable::Cont, L"ItemProcSearch", true}};
    for (const auto &c : cases) {
        KorvexMAPITable *table = Wrap(c.kind, P::Contents(m_folder.Get()), c.parent);
        LONG sought = 0;
        ASSERT_EQ(S_OK, table->SeekRow(BOOKMARK_BEGINNING, 0, &sought));
        EXPECT_EQ(c.named, g_logger.IsThreadName(L"IPSRCH  ") != 0) << c.parent;
        table->Release();
    }
}

}  // namespace
}  // namespace Korvex::Test::ObjectsTable
