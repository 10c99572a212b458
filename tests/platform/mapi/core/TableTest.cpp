// CreateTable / ITableData and its views: a table of (restriction, sort, expected row order) cases,
// instance expansion, positions and bookmarks, notifications and bad input.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "TableFixture.h"

namespace {

using namespace KvxTest;

struct TableCase {
    const char *name;
    std::function<SRestriction *(Arena &)> restriction;  // null: none
    std::vector<SSortOrder> sort;
    std::vector<LONG> expected;
    ULONG instanceColumn = 0;  // extra MVI column
};

const BYTE kPrefix12[] = {1, 2};
const BYTE kThree[] = {3};

const std::vector<TableCase> &Cases()
{
    static const std::vector<TableCase> cases = {
        {"exist", [](Arena &a) { return a.Exist(kName); }, {}, {1, 2, 3, 4}},
        {"not_exist", [](Arena &a) { return a.Not(a.Exist(kName)); }, {}, {5}},
        {"eq", [](Arena &a) { return a.Property(RELOP_EQ, kSize, Long(0x6702, 20)); }, {}, {2, 3}},
        {"ne", [](Arena &a) { return a.Property(RELOP_NE, kSize, Long(0x6702, 20)); }, {}, {1, 4, 5}},
        {"lt", [](Arena &a) { return a.Property(RELOP_LT, kSize, Long(0x6702, 20)); }, {}, {1, 5}},
        {"le", [](Arena &a) { return a.Property(RELOP_LE, kSize, Long(0x6702, 20)); }, {}, {1, 2, 3, 5}},
        {"gt", [](Arena &a) { return a.Property(RELOP_GT, kSize, Long(0x6702, 20)); }, {}, {4}},
        {"ge", [](Arena &a) { return a.Property(RELOP_GE, kSize, Long(0x6702, 20)); }, {}, {2, 3, 4}},
        {"eq_text_ignores_case", [](Arena &a) { return a.Property(RELOP_EQ, kName, Unicode(0x6701, L"ALPHA")); }, {}, {1}},
        {"lt_time", [](Arena &a) { return a.Property(RELOP_LT, kTime, SysTime(0x6706, 150)); }, {}, {1, 4}},
        {"mv_property_any_value", [](Arena &a) { return a.Property(RELOP_EQ, kNumbers, Long(0x6709, 2)); }, {}, {1, 4}},
        {"mv_property_gt", [](Arena &a) { return a.Property(RELOP_GT, kNumbers, Long(0x6709, 2)); }, {}, {2}},
        {"substring_ignorecase", [](Arena &a) { return a.Content(FL_SUBSTRING | FL_IGNORECASE, kName, Unicode(0x6701, L"TA")); }, {}, {2, 4}},
        {"prefix_ignorecase", [](Arena &a) { return a.Content(FL_PREFIX | FL_IGNORECASE, kName, Unicode(0x6701, L"gam")); }, {}, {3}},
        {"prefix_case", [](Arena &a) { return a.Content(FL_PREFIX, kName, Unicode(0x6701, L"gam")); }, {}, {}},
        {"fullstring_loose", [](Arena &a) { return a.Content(FL_FULLSTRING | FL_LOOSE, kName, Unicode(0x6701, L"DELTA")); }, {}, {4}},
        {"mv_unicode_substring_ignorecase", [](Arena &a) { return a.Content(FL_SUBSTRING | FL_IGNORECASE, kKeywords, Unicode(0x6704, L"green")); }, {}, {1, 4}},
        {"mv_unicode_fullstring", [](Arena &a) { return a.Content(FL_FULLSTRING, kKeywords, Unicode(0x6704, L"blue")); }, {}, {2}},
        {"binary_prefix", [](Arena &a) { return a.Content(FL_PREFIX, kBlob, Binary(0x6705, kPrefix12, 2)); }, {}, {1, 5}},
        {"binary_substring", [](Arena &a) { return a.Content(FL_SUBSTRING, kBlob, Binary(0x6705, kThree, 1)); }, {}, {1, 2}},
        {"compareprops_eq", [](Arena &a) { return a.Compare(RELOP_EQ, kSize, kScore); }, {}, {1, 4}},
        {"compareprops_gt", [](Arena &a) { return a.Compare(RELOP_GT, kSize, kScore); }, {}, {2, 5}},
        {"bitmask_nez", [](Arena &a) { return a.BitMask(BMR_NEZ, kFlags, 0x1); }, {}, {1, 3}},
        {"bitmask_eqz", [](Arena &a) { return a.BitMask(BMR_EQZ, kFlags, 0x3); }, {}, {4, 5}},
        {"size_lt", [](Arena &a) { return a.Size(RELOP_LT, kName, 12); }, {}, {2}},
        {"size_ge_binary", [](Arena &a) { return a.Size(RELOP_GE, kBlob, 2); }, {}, {1, 2, 5}},
        {"and", [](Arena &a) { return a.Join(RES_AND, {a.Exist(kName), a.Property(RELOP_EQ, kSize, Long(0x6702, 20))}); }, {}, {2, 3}},
        {"or", [](Arena &a) { return a.Join(RES_OR, {a.Property(RELOP_EQ, kSize, Long(0x6702, 30)), a.BitMask(BMR_NEZ, kFlags, 4)}); }, {}, {4, 5}},
        {"empty_and", [](Arena &a) { return a.Join(RES_AND, {}); }, {}, {1, 2, 3, 4, 5}},
        {"subrestriction_no_subobjects", [](Arena &a) { return a.Sub(PR_MESSAGE_RECIPIENTS, a.Exist(kName)); }, {}, {}},
        {"not_subrestriction", [](Arena &a) { return a.Not(a.Sub(PR_MESSAGE_RECIPIENTS, a.Exist(kName))); }, {}, {1, 2, 3, 4, 5}},
        {"comment", [](Arena &a) { return a.Comment(a.Property(RELOP_EQ, kSize, Long(0x6702, 10))); }, {}, {1, 5}},
        {"three_keys_second_descending", nullptr,
         {{kSize, TABLE_SORT_ASCEND}, {kName, TABLE_SORT_DESCEND}, {kId, TABLE_SORT_ASCEND}}, {1, 5, 3, 2, 4}},
        {"time_then_id_descending", nullptr, {{kTime, TABLE_SORT_ASCEND}, {kId, TABLE_SORT_DESCEND}}, {4, 1, 3, 2, 5}},
        {"restricted_and_sorted", [](Arena &a) { return a.Exist(kBlob); }, {{kBlob, TABLE_SORT_DESCEND}}, {4, 2, 1, 5}},
        {"instances_one_row_per_value", nullptr, {}, {1, 1, 2, 3, 4, 4, 5}, MVI_PROP(kKeywords)},
        {"instances_sorted", nullptr, {{MVI_PROP(kKeywords), TABLE_SORT_ASCEND}}, {3, 5, 2, 1, 4, 1, 4}, MVI_PROP(kKeywords)},
        {"instances_restricted", [](Arena &a) { return a.Content(FL_PREFIX | FL_IGNORECASE, MVI_PROP(kKeywords), Unicode(0x6704, L"gr")); },
         {}, {1, 4}, MVI_PROP(kKeywords)},
    };
    return cases;
}

class TableCases : public testing::TestWithParam<TableCase> {};

TEST_P(TableCases, RowsComeInTheExpectedOrder)
{
    const TableCase &c = GetParam();
    SampleRows sample;
    auto data = sample.MakeTable();
    LPMAPITABLE raw = nullptr;
    ASSERT_EQ(S_OK, data->HrGetView(nullptr, nullptr, 0, &raw));
    ComOwner<IMAPITable> view(raw);
    SizedSPropTagArray(2, cols) = {c.instanceColumn ? 2u : 1u, {kId, c.instanceColumn}};
    ASSERT_EQ(S_OK, view->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0));
    Arena arena;
    ASSERT_EQ(S_OK, view->Restrict(c.restriction ? c.restriction(arena) : nullptr, 0));
    if (!c.sort.empty()) {
        std::vector<BYTE> buffer(CbNewSSortOrderSet(c.sort.size()));
        auto *set = reinterpret_cast<SSortOrderSet *>(buffer.data());
        set->cSorts = static_cast<ULONG>(c.sort.size());
        std::copy(c.sort.begin(), c.sort.end(), set->aSort);
        ASSERT_EQ(S_OK, view->SortTable(set, 0));
    }
    ULONG count = 0;
    ASSERT_EQ(S_OK, view->GetRowCount(0, &count));
    EXPECT_EQ(c.expected.size(), count);
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, view->QueryRows(100, 0, &rows));
    RowsPtr guard(rows);
    EXPECT_EQ(c.expected, Ids(rows));
    if (c.instanceColumn && rows->cRows) {
        // The instance column holds a single value under the requested tag.
        const SPropValue &v = rows->aRow[0].lpProps[1];
        EXPECT_TRUE(v.ulPropTag == c.instanceColumn || PROP_TYPE(v.ulPropTag) == PT_ERROR);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TableCases, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TableCase> &info) { return std::string(info.param.name); });

class TableViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        data = sample.MakeTable();
        LPMAPITABLE raw = nullptr;
        ASSERT_EQ(S_OK, data->HrGetView(nullptr, nullptr, 0, &raw));
        view.reset(raw);
        SizedSPropTagArray(2, cols) = {2, {kId, kName}};
        ASSERT_EQ(S_OK, view->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0));
    }
    std::vector<LONG> Next(LONG n)
    {
        LPSRowSet rows = nullptr;
        EXPECT_EQ(S_OK, view->QueryRows(n, 0, &rows));
        RowsPtr guard(rows);
        return Ids(rows);
    }
    SampleRows sample;
    ComOwner<ITableData> data;
    ComOwner<IMAPITable> view;
    Arena arena;
};

TEST_F(TableViewTest, FindRowBackwardFromTheEndAndForwardFromABookmark)
{
    SRestriction *ten = arena.Property(RELOP_EQ, kSize, Long(0x6702, 10));
    ASSERT_EQ(S_OK, view->FindRow(ten, BOOKMARK_END, DIR_BACKWARD));
    EXPECT_EQ((std::vector<LONG>{5}), Next(1));
    ASSERT_EQ(S_OK, view->SeekRow(BOOKMARK_CURRENT, -2, nullptr));  // on row 4
    ASSERT_EQ(S_OK, view->FindRow(ten, BOOKMARK_CURRENT, DIR_BACKWARD));
    EXPECT_EQ((std::vector<LONG>{1}), Next(1));

    ASSERT_EQ(S_OK, view->SeekRow(BOOKMARK_BEGINNING, 2, nullptr));
    BOOKMARK mark = 0;
    ASSERT_EQ(S_OK, view->CreateBookmark(&mark));
    ASSERT_EQ(S_OK, view->FindRow(ten, mark, 0));
    EXPECT_EQ((std::vector<LONG>{5}), Next(1));
    SRestriction *none = arena.Property(RELOP_EQ, kSize, Long(0x6702, 99));
    EXPECT_EQ(MAPI_E_NOT_FOUND, view->FindRow(none, BOOKMARK_BEGINNING, 0));
    EXPECT_EQ(MAPI_E_NOT_FOUND, view->FindRow(none, BOOKMARK_END, DIR_BACKWARD));
    EXPECT_EQ(S_OK, view->FreeBookmark(mark));
    EXPECT_EQ(MAPI_E_INVALID_BOOKMARK, view->FreeBookmark(mark));
    EXPECT_EQ(MAPI_E_INVALID_BOOKMARK, view->FindRow(ten, mark, 0));
}

TEST_F(TableViewTest, SeekPositionsAndBackwardReads)
{
    LONG sought = 0;
    ASSERT_EQ(S_OK, view->SeekRow(BOOKMARK_BEGINNING, 10, &sought));
    EXPECT_EQ(5, sought);
    ASSERT_EQ(S_OK, view->SeekRow(BOOKMARK_END, -2, &sought));
    EXPECT_EQ(-2, sought);
    EXPECT_EQ((std::vector<LONG>{4, 5}), Next(5));
    EXPECT_EQ((std::vector<LONG>{}), Next(1));
    EXPECT_EQ((std::vector<LONG>{3, 4, 5}), Next(-3));
    ULONG row = 0, num = 0, den = 0;
    ASSERT_EQ(S_OK, view->QueryPosition(&row, &num, &den));
    EXPECT_EQ(2u, row);
    EXPECT_EQ(5u, den);
    ASSERT_EQ(S_OK, view->SeekRowApprox(1, 5));
    EXPECT_EQ((std::vector<LONG>{2}), Next(1));
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, view->QueryRows(1, TBL_NOADVANCE, &rows));
    FreeProws(rows);
    EXPECT_EQ((std::vector<LONG>{3}), Next(1));
}

TEST_F(TableViewTest, BookmarkOnADeletedRowMovesToTheNextRow)
{
    ASSERT_EQ(S_OK, view->SeekRow(BOOKMARK_BEGINNING, 1, nullptr));
    BOOKMARK mark = 0;
    ASSERT_EQ(S_OK, view->CreateBookmark(&mark));
    SPropValue id2 = Long(0x6700, 2);
    ASSERT_EQ(S_OK, data->HrDeleteRow(&id2));
    EXPECT_EQ(MAPI_W_POSITION_CHANGED, view->SeekRow(mark, 0, nullptr));
    EXPECT_EQ((std::vector<LONG>{3}), Next(1));
}

TEST_F(TableViewTest, BatchedSortAppliesAtTheNextRead)
{
    SizedSSortOrderSet(1, sort) = {1, 0, 0, {{kId, TABLE_SORT_DESCEND}}};
    ASSERT_EQ(S_OK, view->SortTable(reinterpret_cast<LPSSortOrderSet>(&sort), TBL_BATCH));
    EXPECT_EQ((std::vector<LONG>{5, 4, 3, 2, 1}), Next(10));
    LPSSortOrderSet back = nullptr;
    ASSERT_EQ(S_OK, view->QuerySortOrder(&back));
    EXPECT_EQ(1u, back->cSorts);
    EXPECT_EQ(kId, back->aSort[0].ulPropTag);
    MAPIFreeBuffer(back);
    LPSPropTagArray all = nullptr;
    ASSERT_EQ(S_OK, view->QueryColumns(TBL_ALL_COLUMNS, &all));
    EXPECT_EQ(9u, all->cValues);
    MAPIFreeBuffer(all);
}

// Records the table notifications a view sends.
class RecordingSink final : public IMAPIAdviseSink {
public:
    struct Event {
        ULONG type;
        LONG index;
        LONG prior;  // -1 for PR_NULL
        LONG rowId;  // -1 when no row came
    };
    std::vector<Event> events;

    STDMETHODIMP QueryInterface(REFIID, LPVOID *ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP_(ULONG) OnNotify(ULONG n, LPNOTIFICATION list) override
    {
        for (ULONG i = 0; i < n; ++i) {
            const TABLE_NOTIFICATION &t = list[i].info.tab;
            events.push_back({t.ulTableEvent, PROP_TYPE(t.propIndex.ulPropTag) == PT_LONG ? t.propIndex.Value.l : -1,
                              t.propPrior.ulPropTag == PR_NULL ? -1 : t.propPrior.Value.l,
                              t.row.cValues ? t.row.lpProps[0].Value.l : -1});
        }
        return 0;
    }
    ULONG refs = 1;
};

TEST_F(TableViewTest, NotificationsComeInTheOrderRowsChanged)
{
    SizedSSortOrderSet(1, sort) = {1, 0, 0, {{kSize, TABLE_SORT_ASCEND}}};
    ASSERT_EQ(S_OK, view->SortTable(reinterpret_cast<LPSSortOrderSet>(&sort), 0));  // 1 5 2 3 4
    RecordingSink sink;
    ULONG connection = 0;
    ASSERT_EQ(S_OK, view->Advise(fnevTableModified, &sink, &connection));

    SPropValue added[] = {Long(0x6700, 6), Long(0x6702, 15)};
    SRow addRow{0, 2, added};
    ASSERT_EQ(S_OK, data->HrModifyRow(&addRow));  // 1 5 6 2 3 4
    SPropValue changed[] = {Long(0x6700, 2), Long(0x6702, 40)};
    SPropValue removed[] = {Long(0x6700, 1)};
    SRowSet *set = nullptr;
    MAPIAllocateBuffer(CbNewSRowSet(2), reinterpret_cast<void **>(&set));
    set->cRows = 1;
    set->aRow[0] = {0, 2, changed};
    ASSERT_EQ(S_OK, data->HrModifyRows(0, set));  // 1 5 6 3 4 2
    set->aRow[0] = {0, 1, removed};
    ULONG deleted = 0;
    ASSERT_EQ(S_OK, data->HrDeleteRows(0, set, &deleted));  // 5 6 3 4 2
    EXPECT_EQ(1u, deleted);
    MAPIFreeBuffer(set);
    SPropValue notifyId = Long(0x6700, 3);
    ASSERT_EQ(S_OK, data->HrNotify(0, 1, &notifyId));
    ASSERT_EQ(S_OK, data->HrDeleteRows(TAD_ALL_ROWS, nullptr, &deleted));
    EXPECT_EQ(5u, deleted);

    ASSERT_EQ(5u, sink.events.size());
    EXPECT_EQ(TABLE_ROW_ADDED, sink.events[0].type);
    EXPECT_EQ(6, sink.events[0].index);
    EXPECT_EQ(5, sink.events[0].prior);
    EXPECT_EQ(6, sink.events[0].rowId);
    EXPECT_EQ(TABLE_ROW_MODIFIED, sink.events[1].type);
    EXPECT_EQ(2, sink.events[1].index);
    EXPECT_EQ(4, sink.events[1].prior);
    EXPECT_EQ(TABLE_ROW_DELETED, sink.events[2].type);
    EXPECT_EQ(1, sink.events[2].index);
    EXPECT_EQ(-1, sink.events[2].rowId);
    EXPECT_EQ(TABLE_ROW_MODIFIED, sink.events[3].type);
    EXPECT_EQ(3, sink.events[3].index);
    EXPECT_EQ(TABLE_CHANGED, sink.events[4].type);
    EXPECT_EQ(S_OK, view->Unadvise(connection));
    EXPECT_EQ(MAPI_E_NOT_FOUND, view->Unadvise(connection));
    EXPECT_EQ(1u, sink.refs);
}

TEST_F(TableViewTest, RestrictedViewFollowsChanges)
{
    ASSERT_EQ(S_OK, view->Restrict(arena.Property(RELOP_EQ, kSize, Long(0x6702, 20)), 0));
    RecordingSink sink;
    ULONG connection = 0;
    ASSERT_EQ(S_OK, view->Advise(fnevTableModified, &sink, &connection));
    SPropValue leaves[] = {Long(0x6700, 2), Long(0x6702, 21)};
    SRow leavesRow{0, 2, leaves};
    ASSERT_EQ(S_OK, data->HrModifyRow(&leavesRow));
    SPropValue enters[] = {Long(0x6700, 4), Long(0x6702, 20)};
    SRow entersRow{0, 2, enters};
    ASSERT_EQ(S_OK, data->HrModifyRow(&entersRow));
    ASSERT_EQ(2u, sink.events.size());
    EXPECT_EQ(TABLE_ROW_DELETED, sink.events[0].type);
    EXPECT_EQ(TABLE_ROW_ADDED, sink.events[1].type);
    EXPECT_EQ((std::vector<LONG>{3, 4}), Next(10));
    view->Unadvise(connection);
}

TEST(TableData, RowOperations)
{
    SampleRows sample;
    auto data = sample.MakeTable();
    SPropValue id3 = Long(0x6700, 3);
    LPSRow row = nullptr;
    ULONG position = 0;
    ASSERT_EQ(S_OK, data->HrQueryRow(&id3, &row, &position));
    EXPECT_EQ(2u, position);
    EXPECT_STREQ(L"Gamma ray", PpropFindProp(row->lpProps, row->cValues, kName)->Value.lpszW);
    MAPIFreeBuffer(row);
    ASSERT_EQ(S_OK, data->HrEnumRow(4, &row));
    EXPECT_EQ(5, row->lpProps[0].Value.l);
    MAPIFreeBuffer(row);
    ASSERT_EQ(S_OK, data->HrEnumRow(5, &row));
    EXPECT_EQ(nullptr, row);
    SPropValue inserted[] = {Long(0x6700, 9)};
    SRow insertRow{0, 1, inserted};
    ASSERT_EQ(S_OK, data->HrInsertRow(0, &insertRow));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, data->HrInsertRow(0, &insertRow));
    ASSERT_EQ(S_OK, data->HrEnumRow(0, &row));
    EXPECT_EQ(9, row->lpProps[0].Value.l);
    MAPIFreeBuffer(row);
    SPropValue missing = Long(0x6700, 77);
    EXPECT_EQ(MAPI_E_NOT_FOUND, data->HrDeleteRow(&missing));
    EXPECT_EQ(MAPI_E_NOT_FOUND, data->HrQueryRow(&missing, &row, nullptr));
    SPropValue noIndex[] = {Long(0x6702, 1)};
    SRow noIndexRow{0, 1, noIndex};
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, data->HrModifyRow(&noIndexRow));

    LPMAPITABLE raw = nullptr;
    ASSERT_EQ(S_OK, data->HrGetView(nullptr, nullptr, 0, &raw));
    ComOwner<IMAPITable> view(raw);
    SizedSPropTagArray(1, cols) = {1, {kId}};
    Arena arena;
    LPSRowSet rows = nullptr;
    SizedSSortOrderSet(1, sort) = {1, 0, 0, {{kId, TABLE_SORT_ASCEND}}};
    ASSERT_EQ(S_OK, HrQueryAllRows(view.get(), reinterpret_cast<LPSPropTagArray>(&cols), arena.Exist(kSize),
                                   reinterpret_cast<LPSSortOrderSet>(&sort), 0, &rows));
    EXPECT_EQ((std::vector<LONG>{1, 2, 3, 4, 5}), Ids(rows));
    FreeProws(rows);
    EXPECT_EQ(MAPI_E_TABLE_TOO_BIG, HrQueryAllRows(view.get(), nullptr, nullptr, nullptr, 2, &rows));
}

ULONG g_releasedWith = 0;

void WINAPI NoteRelease(ULONG data, LPTABLEDATA table, LPMAPITABLE view)
{
    if (table && view) {
        g_releasedWith = data;
    }
}

TEST(TableData, ViewReleaseCallsTheCallerCallback)
{
    SampleRows sample;
    auto data = sample.MakeTable();
    LPMAPITABLE view = nullptr;
    ASSERT_EQ(S_OK, data->HrGetView(nullptr, NoteRelease, 7, &view));
    EXPECT_EQ(0u, g_releasedWith);
    view->Release();
    EXPECT_EQ(7u, g_releasedWith);
}

TEST(TableBadInput, ReturnsDocumentedErrors)
{
    SampleRows sample;
    auto data = sample.MakeTable();
    LPMAPITABLE raw = nullptr;
    ASSERT_EQ(S_OK, data->HrGetView(nullptr, nullptr, 0, &raw));
    ComOwner<IMAPITable> view(raw);
    Arena arena;

    SRestriction unknown{};
    unknown.rt = 99;
    EXPECT_EQ(MAPI_E_TOO_COMPLEX, view->Restrict(&unknown, 0));
    SRestriction badAnd{};
    badAnd.rt = RES_AND;
    badAnd.res.resAnd = {2, nullptr};
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, view->Restrict(&badAnd, 0));
    EXPECT_EQ(MAPI_E_TOO_COMPLEX, view->Restrict(arena.Property(RELOP_RE, kName, Unicode(0x6701, L".*")), 0));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, view->Restrict(arena.Property(17, kSize, Long(0x6702, 1)), 0));
    EXPECT_EQ(MAPI_E_TOO_COMPLEX, view->Restrict(arena.Content(FL_SUBSTRING, kSize, Long(0x6702, 1)), 0));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, view->Restrict(arena.Content(7, kName, Unicode(0x6701, L"a")), 0));
    SRestriction nullProp{};
    nullProp.rt = RES_PROPERTY;
    nullProp.res.resProperty = {RELOP_EQ, kSize, nullptr};
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, view->Restrict(&nullProp, 0));
    SPropValue oddType{};
    oddType.ulPropTag = PROP_TAG(0x0055, 0x6702);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, view->Restrict(arena.Property(RELOP_EQ, kSize, oddType), 0));
    SRestriction *deep = arena.Exist(kName);
    for (int i = 0; i < 100; ++i) {
        deep = arena.Not(deep);
    }
    EXPECT_EQ(MAPI_E_TOO_COMPLEX, view->Restrict(deep, 0));
    EXPECT_EQ(MAPI_E_TOO_COMPLEX, KvxValidateRestriction(deep));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, view->FindRow(nullptr, BOOKMARK_BEGINNING, 0));
    EXPECT_EQ(MAPI_E_UNKNOWN_FLAGS, view->FindRow(arena.Exist(kName), BOOKMARK_BEGINNING, 0x80));
    // The view still answers after all that.
    ULONG count = 0;
    ASSERT_EQ(S_OK, view->GetRowCount(0, &count));
    EXPECT_EQ(5u, count);

    SizedSSortOrderSet(1, categorised) = {1, 1, 0, {{kSize, TABLE_SORT_ASCEND}}};
    EXPECT_EQ(MAPI_E_TOO_COMPLEX, view->SortTable(reinterpret_cast<LPSSortOrderSet>(&categorised), 0));
    SizedSSortOrderSet(1, badOrder) = {1, 0, 0, {{kSize, 9}}};
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, view->SortTable(reinterpret_cast<LPSSortOrderSet>(&badOrder), 0));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, view->SortTable(nullptr, 0));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, view->SetColumns(nullptr, 0));
    SizedSPropTagArray(1, badCols) = {1, {PROP_TAG(0x0055, 0x6000)}};
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, view->SetColumns(reinterpret_cast<LPSPropTagArray>(&badCols), 0));
    LPSRowSet rows = nullptr;
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, view->QueryRows(0, 0, &rows));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, view->QueryRows(1, 0, nullptr));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, view->SeekRowApprox(1, 0));
    EXPECT_EQ(MAPI_E_INVALID_BOOKMARK, view->SeekRow(12345, 0, nullptr));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, view->Advise(fnevTableModified, nullptr, &count));

    LPTABLEDATA table = nullptr;
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore,
                                                    MAPIFreeBuffer, nullptr, TBLTYPE_DYNAMIC, kId, nullptr, &table));
    SizedSPropTagArray(1, cols) = {1, {kId}};
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER,
              CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                          TBLTYPE_DYNAMIC, PROP_TAG(0x0055, 1), reinterpret_cast<LPSPropTagArray>(&cols), &table));
    EXPECT_EQ(MAPI_E_INTERFACE_NOT_SUPPORTED,
              CreateTable(&IID_IMAPIProp, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                          TBLTYPE_DYNAMIC, kId, reinterpret_cast<LPSPropTagArray>(&cols), &table));
}

}  // namespace
