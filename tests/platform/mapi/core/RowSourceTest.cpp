// Views over a backend's row source: what the source applies itself is not evaluated again, the
// rest is; a source that sorted is read only as far as the client reads.
#include <gtest/gtest.h>

#include <algorithm>

#include "TableFixture.h"

namespace {

using namespace KvxTest;

// Rows with an id and a size; the cursor sorts by id descending when asked to sort by it.
class FakeSource final : public IKvxRowSource {
public:
    // Ids are 1 to rows in ascending order. The flag chooses whether OpenCursor filters for itself
    // or leaves that to the view.
    explicit FakeSource(int rows, bool appliesRestriction) : m_appliesRestriction(appliesRestriction)
    {
        for (int i = 1; i <= rows; ++i) {
            m_ids.push_back(i);
        }
    }
    // Counts rows handed out by all cursors of this source, which lets a test see how far the view
    // has read.
    int pulled = 0;
    // Describes the latest OpenCursor call only, and is set whether or not the restriction is then
    // applied.
    bool sawRestriction = false;
    IKvxRowSourceSink *sink = nullptr;

    STDMETHODIMP QueryInterface(REFIID, LPVOID *ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    // The count never deletes the object, because the tests keep the source on the stack.
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
    STDMETHODIMP GetIndexColumn(ULONG *tag) override
    {
        *tag = kId;
        return S_OK;
    }
    STDMETHODIMP GetAllColumns(LPSPropTagArray *tags) override
    {
        MAPIAllocateBuffer(CbNewSPropTagArray(2), reinterpret_cast<void **>(tags));
        (*tags)->cValues = 2;
        (*tags)->aulPropTag[0] = kId;
        (*tags)->aulPropTag[1] = kSize;
        return S_OK;
    }
    // Each cursor gets its own copy of the ids, sorted and filtered before it is opened. The bits
    // in applied tell the view which work is done; what is not reported there is left to the view.
    STDMETHODIMP OpenCursor(LPSRestriction res, LPSSortOrderSet sort, LPSPropTagArray, ULONG *applied,
                            IKvxRowCursor **cursor) override
    {
        sawRestriction = res != nullptr;
        std::vector<LONG> ids = m_ids;
        *applied = 0;
        // Only a sort on the id column alone is taken. Ascending needs no work, since the ids are
        // stored in that order.
        if (sort && sort->cSorts == 1 && sort->aSort[0].ulPropTag == kId) {
            if (sort->aSort[0].ulOrder == TABLE_SORT_DESCEND) {
                std::reverse(ids.begin(), ids.end());
            }
            *applied |= KVX_APPLIED_SORT;
        }
        if (res && m_appliesRestriction) {
            // Understands only "size = N" where size is id % 3.
            const LONG want = res->res.resProperty.lpProp->Value.l;
            // Keeps the ids whose remainder matches: with ids 1 to 10 and N = 1, that leaves 1, 4,
            // 7 and 10.
            ids.erase(std::remove_if(ids.begin(), ids.end(), [want](LONG id) { return id % 3 != want; }), ids.end());
            *applied |= KVX_APPLIED_RESTRICTION;
        }
        *cursor = new Cursor(this, std::move(ids));
        return S_OK;
    }
    STDMETHODIMP Advise(IKvxRowSourceSink *s, ULONG *connection) override
    {
        sink = s;
        // The source holds a reference to the sink until Unadvise, which also clears the pointer
        // so that a second call does nothing.
        sink->AddRef();
        *connection = 1;
        return S_OK;
    }
    STDMETHODIMP Unadvise(ULONG) override
    {
        if (sink) {
            sink->Release();
            sink = nullptr;
        }
        return S_OK;
    }

private:
    class Cursor final : public IKvxRowCursor {
    public:
        // The owner is kept as a plain pointer without a reference, so the source must outlive its
        // cursors.
        Cursor(FakeSource *owner, std::vector<LONG> ids) : m_owner(owner), m_ids(std::move(ids)) {}
        STDMETHODIMP QueryInterface(REFIID, LPVOID *ppv) override
        {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
        STDMETHODIMP_(ULONG) Release() override
        {
            // The count is kept in a local, because members must not be read after delete this.
            ULONG n = --m_refs;
            if (!n) {
                delete this;
            }
            return n;
        }
        STDMETHODIMP Next(ULONG max, LPSRowSet *rows) override
        {
            // Clamps the request to what is left: asking for 3 with 1 remaining gives 1, and at
            // the end gives an empty set. The allocation below still makes room for one row then.
            const ULONG n = static_cast<ULONG>(std::min<size_t>(max, m_ids.size() - m_next));
            MAPIAllocateBuffer(CbNewSRowSet(n ? n : 1), reinterpret_cast<void **>(rows));
            (*rows)->cRows = n;
            for (ULONG i = 0; i < n; ++i, ++m_next) {
                SPropValue *v = nullptr;
                // Each row's values get their own block, because FreeProws frees them row by row
                // before the set itself.
                MAPIAllocateBuffer(2 * sizeof(SPropValue), reinterpret_cast<void **>(&v));
                v[0] = Long(0x6700, m_ids[m_next]);
                v[1] = Long(0x6702, m_ids[m_next] % 3);
                (*rows)->aRow[i] = {0, 2, v};
                ++m_owner->pulled;
            }
            return S_OK;
        }
        STDMETHODIMP GetCount(ULONG *count) override
        {
            *count = static_cast<ULONG>(m_ids.size());
            return S_OK;
        }

    private:
        ULONG m_refs = 1;
        FakeSource *m_owner;
        std::vector<LONG> m_ids;
        size_t m_next = 0;
    };

    ULONG m_refs = 1;
    bool m_appliesRestriction;
    std::vector<LONG> m_ids;
};

ComOwner<IMAPITable> OpenView(FakeSource &source)
{
    SizedSPropTagArray(2, cols) = {2, {kId, kSize}};
    LPMAPITABLE table = nullptr;
    EXPECT_EQ(S_OK, KvxCreateTableView(&source, TBLTYPE_DYNAMIC, reinterpret_cast<LPSPropTagArray>(&cols), &table));
    return ComOwner<IMAPITable>(table);
}

TEST(RowSource, SortedSourceIsReadLazilyAndFilteredByTheView)
{
    FakeSource source(5000, false);
    {
        // The inner scope releases the view before the sink is checked at the end of the test.
        auto view = OpenView(source);
        SizedSSortOrderSet(1, sort) = {1, 0, 0, {{kId, TABLE_SORT_DESCEND}}};
        ASSERT_EQ(S_OK, view->SortTable(reinterpret_cast<LPSSortOrderSet>(&sort), 0));
        Arena arena;
        ASSERT_EQ(S_OK, view->Restrict(arena.Property(RELOP_EQ, kSize, Long(0x6702, 0)), 0));
        EXPECT_TRUE(source.sawRestriction);  // offered to the source, which declined it
        LPSRowSet rows = nullptr;
        ASSERT_EQ(S_OK, view->QueryRows(3, 0, &rows));
        // 5000 and 4999 leave remainders 2 and 1, so the first match is 4998. Reaching 4992 takes
        // at least nine rows.
        EXPECT_EQ((std::vector<LONG>{4998, 4995, 4992}), Ids(rows));
        FreeProws(rows);
        // Checked before GetRowCount, since counting the matches means evaluating the filter on
        // the remaining rows too.
        EXPECT_LT(source.pulled, 5000);
        ULONG count = 0;
        ASSERT_EQ(S_OK, view->GetRowCount(0, &count));
        // 5000 / 3 rounded down is 1666 multiples of three.
        EXPECT_EQ(1666u, count);
    }
    EXPECT_EQ(nullptr, source.sink);  // the view unadvised when it went
}

TEST(RowSource, UnsortedSourceIsSortedByTheView)
{
    FakeSource source(10, true);
    auto view = OpenView(source);
    // Two sort keys are more than the source accepts, so the view has to sort: sizes 2, 1, 0, with
    // ids ascending within each.
    SizedSSortOrderSet(2, sort) = {2, 0, 0, {{kSize, TABLE_SORT_DESCEND}, {kId, TABLE_SORT_ASCEND}}};
    ASSERT_EQ(S_OK, view->SortTable(reinterpret_cast<LPSSortOrderSet>(&sort), 0));
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, view->QueryRows(10, 0, &rows));
    EXPECT_EQ((std::vector<LONG>{2, 5, 8, 1, 4, 7, 10, 3, 6, 9}), Ids(rows));
    FreeProws(rows);
    Arena arena;
    // Here the source does the filtering while the view still sorts. Restrict also moves the
    // position back to the first row, so no seek is needed.
    ASSERT_EQ(S_OK, view->Restrict(arena.Property(RELOP_EQ, kSize, Long(0x6702, 1)), 0));
    ASSERT_EQ(S_OK, view->QueryRows(10, 0, &rows));
    EXPECT_EQ((std::vector<LONG>{1, 4, 7, 10}), Ids(rows));
    FreeProws(rows);
}

TEST(RowSource, SourceEventsBecomeTableNotifications)
{
    FakeSource source(4, false);
    // The view is declared after the source and so is destroyed first, while the source can still
    // take its Unadvise call.
    auto view = OpenView(source);
    ULONG count = 0;
    ASSERT_EQ(S_OK, view->GetRowCount(0, &count));
    ASSERT_NE(nullptr, source.sink);
    SPropValue values[] = {Long(0x6700, 9), Long(0x6702, 0)};
    SRow row{0, 2, values};
    // The source's own ids do not change, so a count of 5 can only come from the event. Id 9 is
    // outside 1 to 4 and therefore a new row.
    source.sink->OnRowEvent(TABLE_ROW_ADDED, &row);
    ASSERT_EQ(S_OK, view->GetRowCount(0, &count));
    EXPECT_EQ(5u, count);
    source.sink->OnRowEvent(TABLE_ROW_DELETED, &row);
    ASSERT_EQ(S_OK, view->GetRowCount(0, &count));
    EXPECT_EQ(4u, count);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, KvxCreateTableView(nullptr, 0, nullptr, nullptr));
}

}  // namespace
