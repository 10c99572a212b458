// Contents tables: restrictions and sorts answered from the property index, in the same order the
// table engine would give, and lookups whose work does not grow with the folder.
#include "PstFixture.h"

#include "store/EntryId.h"
#include "store/Store.h"
#include "store/TableQuery.h"

#include "KvxMapiTables.h"

#include <mapiguid.h>

#include <sqlite3.h>

#include <cstring>
#include <set>

namespace KvxPstTest {
namespace {

// Fills folders with messages whose subjects and ids follow from their index, then checks that
// contents tables restrict, batch and sort them correctly. ServerIdTag maps a named property to a
// tag, and Fill stores that property beside the subjects. Keys turns a table into its ordered list
// of instance keys, and EngineOrder yields the same list from an in-memory table, so one
// comparison checks a whole sort. The last test opens the store file directly and counts SQLite
// steps. Open has to come before Fill, which works on the fixture's logon.
const GUID kOwnSet = {0x20022104, 0x6842, 0x430D, {0x8B, 0x9C, 0x87, 0x39, 0xBF, 0xDB, 0x91, 0x88}};

class TableTest : public PstTest {
protected:
    ULONG ServerIdTag(IMAPIProp *object)
    {
        MAPINAMEID name{};
        name.lpguid = const_cast<GUID *>(&kOwnSet);
        name.ulKind = MNID_ID;
        name.Kind.lID = 0x8100;
        LPMAPINAMEID names[] = {&name};
        Buffer<SPropTagArray> tags;
        // MAPI_CREATE registers the name on first use. The returned tag carries no type, so
        // PT_LONG is put in before the tag is used to set or match values.
        EXPECT_EQ(S_OK, object->GetIDsFromNames(1, names, MAPI_CREATE, &tags));
        return CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_LONG);
    }
    // A folder of count messages: the server id i, subjects from a small set (with case variants),
    // every seventh without a subject.
    ComPtr<IMAPIFolder> Fill(const std::wstring &name, int count, ULONG idTag)
    {
        ComPtr<IMAPIFolder> folder = NewFolder(Ipm(m_logon.store.Get()).Get(), name);
        static const wchar_t *subjects[] = {L"beta", L"Alpha", L"alpha", L"Gamma", L"BETA", L"delta"};
        for (int i = 0; i < count; ++i) {
            ComPtr<IMessage> m = NewMessage(folder.Get());
            SPropValue v[2]{};
            v[0].ulPropTag = idTag;
            // 7919 is prime and larger than the counts used here, so the ids are 0 to count - 1 in
            // mixed order, each once. With 120 messages, number 43 gets 340517 % 120 = 77.
            v[0].Value.l = (i * 7919) % count;
            // SetProps skips a PR_NULL entry, so messages 3, 10, 17 and so on are saved with an id
            // but no subject.
            v[1].ulPropTag = i % 7 == 3 ? PR_NULL : PR_SUBJECT_W;
            v[1].Value.lpszW = const_cast<wchar_t *>(subjects[i % 6]);
            EXPECT_EQ(S_OK, m->SetProps(2, v, nullptr));
            EXPECT_EQ(S_OK, m->SaveChanges(0));
        }
        return folder;
    }
    static std::vector<std::vector<BYTE>> Keys(IMAPITable *table)
    {
        // Replaces the table's columns and moves its cursor to the start, so a caller that needs
        // other columns must set them again afterwards.
        SizedSPropTagArray(1, cols) = {1, {PR_INSTANCE_KEY}};
        EXPECT_EQ(S_OK, table->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0));
        EXPECT_EQ(S_OK, table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr));
        std::vector<std::vector<BYTE>> out;
        for (;;) {
            LPSRowSet rows = nullptr;
            EXPECT_EQ(S_OK, table->QueryRows(100, 0, &rows));
            // The end shows as a successful call with no rows, so a short batch does not stop the
            // loop.
            if (!rows || rows->cRows == 0) {
                FreeProws(rows);
                break;
            }
            for (ULONG i = 0; i < rows->cRows; ++i) {
                const SBinary &b = rows->aRow[i].lpProps[0].Value.bin;
                out.emplace_back(b.lpb, b.lpb + b.cb);
            }
            FreeProws(rows);
        }
        return out;
    }
    // The same rows sorted by the table engine in memory.
    static std::vector<std::vector<BYTE>> EngineOrder(IMAPITable *source, ULONG sortTag, ULONG order)
    {
        // The sort column is loaded along with the instance key, because the in-memory table can
        // sort only on values its rows hold.
        SizedSPropTagArray(2, cols) = {2, {PR_INSTANCE_KEY, sortTag}};
        LPSRowSet rows = nullptr;
        EXPECT_EQ(S_OK, HrQueryAllRows(source, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows));
        LPTABLEDATA data = nullptr;
        EXPECT_EQ(S_OK, CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                                    TBLTYPE_DYNAMIC, PR_INSTANCE_KEY, reinterpret_cast<LPSPropTagArray>(&cols), &data));
        for (ULONG i = 0; i < rows->cRows; ++i) {
            EXPECT_EQ(S_OK, data->HrModifyRow(&rows->aRow[i]));
        }
        FreeProws(rows);
        ComPtr<ITableData> owned(data);
        SizedSSortOrderSet(1, sort) = {1, 0, 0, {{sortTag, order}}};
        ComPtr<IMAPITable> view;
        EXPECT_EQ(S_OK, data->HrGetView(reinterpret_cast<LPSSortOrderSet>(&sort), nullptr, 0, view.Put()));
        return Keys(view.Get());
    }
};

TEST_F(TableTest, RestrictionsFindMessagesByStoredAndNamedProperties)
{
    Open();
    const ULONG idTag = ServerIdTag(m_logon.store.Get());
    ComPtr<IMAPIFolder> folder = Fill(L"Lookup", 120, idTag);
    ComPtr<IMAPIFolder> ipm = Ipm(m_logon.store.Get());
    ASSERT_EQ(S_OK, NewMessage(folder.Get(), MAPI_ASSOCIATED)->SaveChanges(0));
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, folder->GetContentsTable(MAPI_UNICODE, table.Put()));

    SPropValue id{};
    id.ulPropTag = idTag;
    id.Value.l = 77;
    SRestriction byId{};
    byId.rt = RES_PROPERTY;
    byId.res.resProperty = {RELOP_EQ, idTag, &id};
    ULONG count = 0;
    ASSERT_EQ(S_OK, table->Restrict(&byId, 0));
    ASSERT_EQ(S_OK, table->GetRowCount(0, &count));
    EXPECT_EQ(1u, count);

    SPropValue subject{};
    subject.ulPropTag = PR_SUBJECT_W;
    subject.Value.lpszW = const_cast<wchar_t *>(L"ALPHA");  // text matches ignoring case
    SRestriction bySubject{};
    bySubject.rt = RES_PROPERTY;
    bySubject.res.resProperty = {RELOP_EQ, PR_SUBJECT_W, &subject};
    ASSERT_EQ(S_OK, table->Restrict(&bySubject, 0));
    ASSERT_EQ(S_OK, table->GetRowCount(0, &count));
    ULONG expected = 0;
    // Of the 120 messages 40 carry one of the two alpha spellings; 31, 38, 73, 80 and 115 lose
    // theirs to the rule that leaves every seventh without a subject, so 35 remain.
    for (int i = 0; i < 120; ++i) {
        expected += (i % 7 != 3) && (i % 6 == 1 || i % 6 == 2);
    }
    EXPECT_EQ(expected, count);

    SRestriction exists{};
    exists.rt = RES_EXIST;
    exists.res.resExist.ulPropTag = PR_SUBJECT_W;
    ASSERT_EQ(S_OK, table->Restrict(&exists, 0));
    ASSERT_EQ(S_OK, table->GetRowCount(0, &count));
    EXPECT_EQ(120u - 17u, count);

    // These are shallow copies that still point at id and subject, so both must stay alive while
    // the restriction is set.
    SRestriction both[2] = {bySubject, byId};
    SRestriction all{};
    all.rt = RES_AND;
    all.res.resAnd = {2, both};
    ASSERT_EQ(S_OK, table->Restrict(&all, 0));
    ASSERT_EQ(S_OK, table->GetRowCount(0, &count));
    EXPECT_EQ(1u, count);  // server id 77 is message 43, an "Alpha"

    ComPtr<IMAPITable> hidden;
    ASSERT_EQ(S_OK, folder->GetContentsTable(MAPI_ASSOCIATED, hidden.Put()));
    ASSERT_EQ(S_OK, hidden->GetRowCount(0, &count));
    EXPECT_EQ(1u, count);
}

TEST_F(TableTest, ReadingInBatchesGivesEveryRowOnce)
{
    Open();
    const ULONG idTag = ServerIdTag(m_logon.store.Get());
    ComPtr<IMAPIFolder> folder = Fill(L"Batches", 1300, idTag);
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, folder->GetContentsTable(MAPI_UNICODE, table.Put()));
    SizedSPropTagArray(3, cols) = {3, {PR_INSTANCE_KEY, PR_SUBJECT_W, idTag}};
    ASSERT_EQ(S_OK, table->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0));
    // The row total alone would hide a row read twice in place of a lost one; the set of keys
    // shows that.
    std::set<std::vector<BYTE>> seen;
    size_t rows = 0;
    for (;;) {
        LPSRowSet set = nullptr;
        ASSERT_EQ(S_OK, table->QueryRows(500, 0, &set));
        const ULONG n = set->cRows;
        for (ULONG i = 0; i < n; ++i) {
            const SBinary &b = set->aRow[i].lpProps[0].Value.bin;
            seen.emplace(b.lpb, b.lpb + b.cb);
        }
        rows += n;
        FreeProws(set);
        if (n == 0) {
            break;
        }
    }
    EXPECT_EQ(1300u, rows);
    EXPECT_EQ(1300u, seen.size());
    ULONG count = 0;
    ASSERT_EQ(S_OK, table->GetRowCount(0, &count));
    EXPECT_EQ(1300u, count);
}

TEST_F(TableTest, SortedTablesMatchTheEnginesOwnOrder)
{
    Open();
    const ULONG idTag = ServerIdTag(m_logon.store.Get());
    ComPtr<IMAPIFolder> folder = Fill(L"Sorted", 90, idTag);
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, folder->GetContentsTable(MAPI_UNICODE, table.Put()));
    for (ULONG tag : {PR_SUBJECT_W, idTag}) {
        for (ULONG order : {static_cast<ULONG>(TABLE_SORT_ASCEND), static_cast<ULONG>(TABLE_SORT_DESCEND)}) {
            SCOPED_TRACE(testing::Message() << std::hex << tag << " " << order);
            // Subjects repeat and some are missing, so the comparison also covers where equal
            // values and rows without a subject land. Keys sets its own column, which replaces the
            // pair EngineOrder left on the table.
            const auto expected = EngineOrder(table.Get(), tag, order);
            SizedSSortOrderSet(1, sort) = {1, 0, 0, {{tag, order}}};
            ASSERT_EQ(S_OK, table->SortTable(reinterpret_cast<LPSSortOrderSet>(&sort), 0));
            EXPECT_EQ(expected, Keys(table.Get()));
        }
    }
}

TEST_F(TableTest, LookupsAndSortsAreAnsweredByTheIndex)
{
    Open();
    const ULONG idTag = ServerIdTag(m_logon.store.Get());
    ComPtr<IMAPIFolder> small = Fill(L"Small", 60, idTag);
    ComPtr<IMAPIFolder> large = Fill(L"Large", 1200, idTag);
    // The node id is read from bytes 20 to 23 of the entry id and turned into the folder's oid. It
    // goes through memcpy because the byte buffer gives no alignment guarantee for a ULONG.
    auto oidOf = [](IMAPIFolder *f) {
        auto eid = Binary(f, PR_ENTRYID);
        ULONG nid;
        std::memcpy(&nid, eid.data() + 20, 4);
        return KvxPst::EntryId::OidOf(nid);
    };
    const int64_t smallOid = oidOf(small.Get()), largeOid = oidOf(large.Get());
    m_logon = Logon();

    MAPIUID none{};
    auto store = KvxPst::Store::Open(StorePath(), false, none, L"");
    KvxPst::StoreIdentity identity;
    identity.key = store->Key();
    sqlite3 *db = store->Db().Handle();
    SPropValue id{};
    id.ulPropTag = idTag;
    id.Value.l = 31;
    SRestriction byId{};
    byId.rt = RES_PROPERTY;
    byId.res.resProperty = {RELOP_EQ, idTag, &id};
    auto work = [&](int64_t folder, ULONG &applied) {
        long steps = 0;
        // Called after every virtual machine instruction, the handler counts one step; the comma
        // makes it return 0, since any other value would interrupt the query.
        sqlite3_progress_handler(db, 1, [](void *n) { return ++*static_cast<long *>(n), 0; }, &steps);
        KvxPst::TableQuery query(*store, identity, folder, KvxPst::TableQuery::Kind::Contents, false);
        EXPECT_EQ(1u, query.Ids(&byId, nullptr, applied).size());
        // Removed before steps goes out of scope, or later statements would write through a dead
        // pointer.
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        return steps;
    };
    ULONG applied = 0;
    const long few = work(smallOid, applied);
    // The sort flag is expected even though no sort order was passed.
    EXPECT_EQ(KVX_APPLIED_RESTRICTION | KVX_APPLIED_SORT, applied);
    // If the small folder took 100 steps, the large one may take at most 249; a full scan would
    // need far more with twenty times the rows.
    const long many = work(largeOid, applied);
    // Twenty times the messages, about the same work: an index seek, not a scan.
    EXPECT_LT(many, few * 2 + 50) << few << " / " << many;

    SizedSSortOrderSet(1, sort) = {1, 0, 0, {{PR_SUBJECT_W, TABLE_SORT_ASCEND}}};
    KvxPst::TableQuery query(*store, identity, largeOid, KvxPst::TableQuery::Kind::Contents, false);
    EXPECT_EQ(1200u, query.Ids(nullptr, reinterpret_cast<LPSSortOrderSet>(&sort), applied).size());
    EXPECT_EQ(KVX_APPLIED_SORT, applied);
    sqlite3_stmt *plan = nullptr;
    // The constants only have to fit the query's shape, because EXPLAIN QUERY PLAN describes the
    // chosen plan without running the statement.
    ASSERT_EQ(SQLITE_OK,
              sqlite3_prepare_v2(db,
                                 "EXPLAIN QUERY PLAN SELECT p.oid FROM props p JOIN objects o ON o.oid = p.oid "
                                 "WHERE p.parent = 1 AND p.id = 55 AND p.type = 31 AND o.kind = 4 AND o.parent = 1 "
                                 "AND o.oid <> 1 ORDER BY p.value ASC, p.oid ASC",
                                 -1, &plan, nullptr));
    std::string steps;
    while (sqlite3_step(plan) == SQLITE_ROW) {
        // Column 3 holds the readable detail of a plan step. A step naming a temporary B-tree
        // would mean SQLite sorts the rows itself instead of reading them in index order.
        steps += reinterpret_cast<const char *>(sqlite3_column_text(plan, 3));
        steps += "\n";
    }
    sqlite3_finalize(plan);
    EXPECT_NE(std::string::npos, steps.find("props_by_value")) << steps;
    EXPECT_EQ(std::string::npos, steps.find("TEMP B-TREE")) << steps;
}

}  // namespace
}  // namespace KvxPstTest
