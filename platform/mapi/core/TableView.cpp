#include "TableView.h"

#include "PropOps.h"
#include "RestrictionCopy.h"
#include "RestrictionEvaluator.h"
#include "TableData.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <algorithm>
#include <climits>
#include <numeric>

namespace KvxMapi {

namespace {

constexpr size_t kBatch = 512;

bool IsInstanceTag(ULONG tag) { return (PROP_TYPE(tag) & MVI_FLAG) == MVI_FLAG; }

// The view's rows as the restriction evaluator sees them.
class ViewRowAccess final : public IKvxRowAccess {
public:
    ViewRowAccess(const TableView::ViewRow &row, ULONG instanceTag) : m_row(row), m_instanceTag(instanceTag) {}
    LPSPropValue STDMETHODCALLTYPE FindProp(ULONG tag) override
    {
        if (m_instanceTag && IsInstanceTag(tag) && PROP_ID(tag) == PROP_ID(m_instanceTag)) {
            return m_row.instance >= 0 ? const_cast<SPropValue *>(&m_row.value) : nullptr;
        }
        return const_cast<SPropValue *>(m_row.row->Find(tag));
    }
    ULONG STDMETHODCALLTYPE SubRowCount(ULONG) override { return 0; }
    IKvxRowAccess *STDMETHODCALLTYPE SubRow(ULONG, ULONG) override { return nullptr; }

private:
    const TableView::ViewRow &m_row;
    ULONG m_instanceTag;
};

bool ValidColumn(ULONG tag)
{
    const ULONG type = PROP_TYPE(tag);
    return type == PT_UNSPECIFIED || PropOps::IsKnownType(type);
}

}  // namespace

TableView::TableView(std::shared_ptr<RowProvider> provider, ULONG tableType, std::vector<ULONG> columns,
                     const Allocators &alloc)
    : m_provider(std::move(provider)),
      m_type(tableType),
      m_alloc(alloc),
      m_rowsCarryAllColumns(dynamic_cast<TableData *>(m_provider.get()) != nullptr),
      m_columns(std::move(columns))
{
    m_instanceTag = InstanceTag();
    if (m_rowsCarryAllColumns) {
        Rebuild(false);  // in-memory rows: the view is what the data held when it was made
    } else {
        // A backend is read when the client first reads: it usually sets columns and a
        // restriction before that.
        Defer(false);
    }
    m_provider->Subscribe(this);
}

TableView::~TableView()
{
    m_provider->Unsubscribe(this);
    for (auto &[c, sink] : m_sinks) {
        sink->Release();
    }
    if (m_res) {
        m_alloc.free(m_res);
    }
}

ULONG TableView::InstanceTag() const
{
    for (ULONG tag : m_columns) {
        if (IsInstanceTag(tag)) {
            return tag;
        }
    }
    for (const auto &k : m_order.Keys()) {
        if (IsInstanceTag(k.ulPropTag)) {
            return k.ulPropTag;
        }
    }
    return 0;
}

const SPropValue *TableView::Value(const ViewRow &row, ULONG tag) const
{
    ViewRowAccess access(row, m_instanceTag);
    return access.FindProp(tag);
}

std::vector<TableView::ViewRow> TableView::Expand(const RowPtr &row, bool changed) const
{
    std::vector<ViewRow> out;
    const SPropValue *mv = m_instanceTag ? row->Find(m_instanceTag) : nullptr;
    if (mv && PropOps::IsMultiValued(PROP_TYPE(mv->ulPropTag)) && PropOps::ElementCount(*mv) > 0) {
        const ULONG n = PropOps::ElementCount(*mv);
        out.reserve(n);
        for (ULONG i = 0; i < n; ++i) {
            ViewRow v{row, static_cast<LONG>(i), PropOps::Element(*mv, i)};
            v.value.ulPropTag = m_instanceTag;
            out.push_back(v);
        }
    } else {
        out.push_back(ViewRow{row, -1, {}});
    }
    if (m_filter || (changed && m_res)) {
        out.erase(std::remove_if(out.begin(), out.end(), [this](const ViewRow &v) { return !Matches(v); }),
                  out.end());
    }
    return out;
}

bool TableView::Matches(const ViewRow &row) const
{
    if (!m_res) {
        return true;
    }
    ViewRowAccess access(row, m_instanceTag);
    return RestrictionEvaluator::Evaluate(*m_res, access);
}

void TableView::Rebuild(bool keepPosition)
{
    const size_t oldPos = m_pos;
    m_rows.clear();
    m_batch = false;
    std::vector<ULONG> needed;
    for (ULONG tag : m_columns) {
        needed.push_back(IsInstanceTag(tag) ? PROP_TAG(PROP_TYPE(tag) & ~MV_INSTANCE, PROP_ID(tag)) : tag);
    }
    for (const auto &k : m_order.Keys()) {
        needed.push_back(k.ulPropTag);
    }
    if (m_res) {
        RestrictionEvaluator::ForEachTag(*m_res, [&needed](ULONG t) { needed.push_back(t); });
    }
    needed.push_back(m_provider->IndexTag());
    // Instance expansion happens here, so nothing is pushed to the provider then.
    const bool push = m_instanceTag == 0;
    std::vector<BYTE> setBuffer(CbNewSSortOrderSet(m_order.Keys().size()));
    auto *set = reinterpret_cast<SSortOrderSet *>(setBuffer.data());
    set->cSorts = static_cast<ULONG>(m_order.Keys().size());
    set->cCategories = set->cExpanded = 0;
    std::copy(m_order.Keys().begin(), m_order.Keys().end(), set->aSort);
    ULONG applied = 0;
    m_cursor = m_provider->Open(push ? m_res : nullptr, push && !m_order.Empty() ? set : nullptr, needed, applied);
    if (!push) {
        applied = 0;
    }
    m_filter = m_res && !(applied & KVX_APPLIED_RESTRICTION);
    m_complete = false;
    if (!m_order.Empty() && !(applied & KVX_APPLIED_SORT)) {
        LoadAll();
        SortRows();
    } else if (m_rowsCarryAllColumns) {
        // The in-memory rows are a snapshot already; only a backend's cursor is read lazily.
        LoadAll();
    }
    m_pos = 0;
    if (keepPosition) {
        Load(oldPos);
        m_pos = std::min(oldPos, m_rows.size());
    }
}

void TableView::Defer(bool keepPosition)
{
    m_batchKeepsPosition = m_batch ? m_batchKeepsPosition && keepPosition : keepPosition;
    m_batch = true;
}

void TableView::ApplyBatch()
{
    if (m_batch) {
        Rebuild(m_batchKeepsPosition);
    }
}

bool TableView::Load(size_t wanted)
{
    std::vector<RowPtr> batch;
    while (!m_complete && m_rows.size() < wanted) {
        batch.clear();
        const size_t ask = wanted == SIZE_MAX ? kBatch * 16 : std::max(kBatch, wanted - m_rows.size());
        if (!m_cursor || !m_cursor->Next(ask, batch) || batch.empty()) {
            m_complete = true;
            m_cursor.reset();
            break;
        }
        for (const auto &row : batch) {
            auto expanded = Expand(row);
            m_rows.insert(m_rows.end(), expanded.begin(), expanded.end());
        }
    }
    return m_rows.size() >= wanted;
}

void TableView::SortRows()
{
    const auto &keys = m_order.Keys();
    const size_t k = keys.size(), n = m_rows.size();
    std::vector<const SPropValue *> values(n * k);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < k; ++j) {
            values[i * k + j] = Value(m_rows[i], keys[j].ulPropTag);
        }
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return m_order.Compare(&values[a * k], &values[b * k]) < 0;
    });
    std::vector<ViewRow> sorted;
    sorted.reserve(n);
    for (size_t i : order) {
        sorted.push_back(std::move(m_rows[i]));
    }
    m_rows.swap(sorted);
}

size_t TableView::InsertPosition(const ViewRow &row) const
{
    if (m_order.Empty()) {
        return m_rows.size();
    }
    const auto &keys = m_order.Keys();
    std::vector<const SPropValue *> mine(keys.size()), theirs(keys.size());
    for (size_t j = 0; j < keys.size(); ++j) {
        mine[j] = Value(row, keys[j].ulPropTag);
    }
    size_t lo = 0, hi = m_rows.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        for (size_t j = 0; j < keys.size(); ++j) {
            theirs[j] = Value(m_rows[mid], keys[j].ulPropTag);
        }
        if (m_order.Compare(mine.data(), theirs.data()) < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

SCODE TableView::BuildRow(const ViewRow &row, LPSRow out) const
{
    LPSPropValue props = nullptr;
    const ULONG n = static_cast<ULONG>(m_columns.size());
    if (FAILED(m_alloc.Allocate(sizeof(SPropValue) * (n ? n : 1), props)) || !props) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    for (ULONG i = 0; i < n; ++i) {
        const ULONG col = m_columns[i];
        const SPropValue *v = Value(row, col);
        if (!v) {
            props[i] = SPropValue{};
            props[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(col));
            props[i].Value.err = MAPI_E_NOT_FOUND;
            continue;
        }
        SCODE sc = PropOps::CopyMore(props[i], *v, m_alloc.more, props);
        if (FAILED(sc)) {
            m_alloc.free(props);
            return sc;
        }
        if (PROP_TYPE(col) != PT_UNSPECIFIED) {
            props[i].ulPropTag = col;
        }
    }
    out->ulAdrEntryPad = 0;
    out->cValues = n;
    out->lpProps = props;
    return S_OK;
}

SCODE TableView::Resolve(BOOKMARK bookmark, size_t &position, bool &moved)
{
    moved = false;
    switch (bookmark) {
    case BOOKMARK_BEGINNING: position = 0; return S_OK;
    case BOOKMARK_CURRENT: position = m_pos; return S_OK;
    case BOOKMARK_END: LoadAll(); position = m_rows.size(); return S_OK;
    default: break;
    }
    auto it = m_marks.find(bookmark);
    if (it == m_marks.end()) {
        return MAPI_E_INVALID_BOOKMARK;
    }
    Mark &m = it->second;
    moved = m.moved;
    m.moved = false;
    if (m.end) {
        LoadAll();
        position = m_rows.size();
        return S_OK;
    }
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].row == m.row && m_rows[i].instance == m.instance) {
            position = i;
            return S_OK;
        }
    }
    moved = true;
    position = std::min(m.fallback, m_rows.size());
    return S_OK;
}

SCODE TableView::SetColumns(const SPropTagArray *tags, ULONG flags)
{
    if (!tags || tags->cValues == 0) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (flags & ~(TBL_BATCH | TBL_ASYNC)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    for (ULONG i = 0; i < tags->cValues; ++i) {
        if (!ValidColumn(tags->aulPropTag[i])) {
            return MAPI_E_INVALID_PARAMETER;
        }
    }
    std::lock_guard guard(m_lock);
    m_columns.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    const ULONG instance = InstanceTag();
    if (instance != m_instanceTag) {
        m_instanceTag = instance;
        Defer(false);
    } else if (!m_rowsCarryAllColumns) {
        Defer(true);  // the backend's rows must carry the new columns
    }
    if (!(flags & TBL_BATCH)) {
        ApplyBatch();
    }
    return S_OK;
}

SCODE TableView::QueryColumns(ULONG flags, LPSPropTagArray *tags)
{
    if (!tags) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (flags & ~TBL_ALL_COLUMNS) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    std::lock_guard guard(m_lock);
    const std::vector<ULONG> list = (flags & TBL_ALL_COLUMNS) ? m_provider->AllColumns() : m_columns;
    LPSPropTagArray out = nullptr;
    if (FAILED(m_alloc.Allocate(CbNewSPropTagArray(list.size()), out)) || !out) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    out->cValues = static_cast<ULONG>(list.size());
    std::copy(list.begin(), list.end(), out->aulPropTag);
    *tags = out;
    return S_OK;
}

SCODE TableView::GetRowCount(ULONG flags, ULONG *count)
{
    if (!count) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (flags) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    std::lock_guard guard(m_lock);
    ApplyBatch();
    LoadAll();
    *count = static_cast<ULONG>(m_rows.size());
    return S_OK;
}

SCODE TableView::SeekRow(BOOKMARK origin, LONG rows, LONG *sought)
{
    std::lock_guard guard(m_lock);
    ApplyBatch();
    size_t start = 0;
    bool moved = false;
    SCODE sc = Resolve(origin, start, moved);
    if (FAILED(sc)) {
        return sc;
    }
    LONGLONG target = static_cast<LONGLONG>(start) + rows;
    if (target < 0) {
        target = 0;
    }
    if (rows > 0) {
        Load(static_cast<size_t>(target));
    }
    target = std::min<LONGLONG>(target, static_cast<LONGLONG>(m_rows.size()));
    m_pos = static_cast<size_t>(target);
    if (sought) {
        *sought = static_cast<LONG>(target - static_cast<LONGLONG>(start));
    }
    return moved ? MAPI_W_POSITION_CHANGED : S_OK;
}

SCODE TableView::SeekRowApprox(ULONG numerator, ULONG denominator)
{
    if (denominator == 0) {
        return MAPI_E_INVALID_PARAMETER;
    }
    std::lock_guard guard(m_lock);
    ApplyBatch();
    LoadAll();
    if (numerator >= denominator) {
        m_pos = m_rows.size();
    } else {
        m_pos = static_cast<size_t>(static_cast<ULONGLONG>(m_rows.size()) * numerator / denominator);
    }
    return S_OK;
}

SCODE TableView::QueryPosition(ULONG *row, ULONG *numerator, ULONG *denominator)
{
    if (!row || !numerator || !denominator) {
        return MAPI_E_INVALID_PARAMETER;
    }
    std::lock_guard guard(m_lock);
    ApplyBatch();
    LoadAll();
    *row = static_cast<ULONG>(m_pos);
    *numerator = static_cast<ULONG>(m_pos);
    *denominator = m_rows.empty() ? 1 : static_cast<ULONG>(m_rows.size());
    return S_OK;
}

SCODE TableView::Restate(const SRestriction *res, MappedRestriction &mapped)
{
    SCODE sc = RestrictionEvaluator::Validate(res);
    if (FAILED(sc)) {
        return sc;
    }
    sc = m_provider->MapRestriction(*res, &mapped.res);
    if (FAILED(sc)) {
        return sc;
    }
    return mapped.res ? RestrictionEvaluator::Validate(mapped.res) : S_OK;
}

SCODE TableView::FindRow(const SRestriction *original, BOOKMARK origin, ULONG flags)
{
    MappedRestriction mapped;
    SCODE sc = Restate(original, mapped);
    if (FAILED(sc)) {
        return sc;
    }
    const SRestriction *res = mapped.res ? mapped.res : original;
    if (flags & ~DIR_BACKWARD) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    std::lock_guard guard(m_lock);
    ApplyBatch();
    size_t start = 0;
    bool moved = false;
    sc = Resolve(origin, start, moved);
    if (FAILED(sc)) {
        return sc;
    }
    auto matches = [&](size_t i) {
        ViewRowAccess access(m_rows[i], m_instanceTag);
        return RestrictionEvaluator::Evaluate(*res, access);
    };
    if (flags & DIR_BACKWARD) {
        LoadAll();
        if (m_rows.empty()) {
            return MAPI_E_NOT_FOUND;
        }
        for (size_t i = std::min(start, m_rows.size() - 1) + 1; i-- > 0;) {
            if (matches(i)) {
                m_pos = i;
                return moved ? MAPI_W_POSITION_CHANGED : S_OK;
            }
        }
        return MAPI_E_NOT_FOUND;
    }
    for (size_t i = start;; ++i) {
        if (i >= m_rows.size() && !Load(i + 1)) {
            return MAPI_E_NOT_FOUND;
        }
        if (matches(i)) {
            m_pos = i;
            return moved ? MAPI_W_POSITION_CHANGED : S_OK;
        }
    }
}

SCODE TableView::Restrict(const SRestriction *res, ULONG flags)
{
    if (flags & ~(TBL_BATCH | TBL_ASYNC)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    LPSRestriction copy = nullptr;
    if (res) {
        MappedRestriction mapped;
        SCODE sc = Restate(res, mapped);
        if (FAILED(sc)) {
            return sc;
        }
        sc = RestrictionCopy::Copy(mapped.res ? *mapped.res : *res, m_alloc, &copy);
        if (FAILED(sc)) {
            return sc;
        }
    }
    std::lock_guard guard(m_lock);
    if (m_res) {
        m_alloc.free(m_res);
    }
    m_res = copy;
    Defer(false);
    if (!(flags & TBL_BATCH)) {
        ApplyBatch();
    }
    return S_OK;
}

SCODE TableView::CreateBookmark(BOOKMARK *bookmark)
{
    if (!bookmark) {
        return MAPI_E_INVALID_PARAMETER;
    }
    std::lock_guard guard(m_lock);
    ApplyBatch();
    Load(m_pos + 1);
    Mark m;
    if (m_pos >= m_rows.size()) {
        m.end = true;
    } else {
        m.row = m_rows[m_pos].row;
        m.instance = m_rows[m_pos].instance;
    }
    m.fallback = m_pos;
    *bookmark = m_nextMark++;
    m_marks[*bookmark] = m;
    return S_OK;
}

SCODE TableView::FreeBookmark(BOOKMARK bookmark)
{
    std::lock_guard guard(m_lock);
    if (bookmark <= BOOKMARK_END) {
        return S_OK;
    }
    return m_marks.erase(bookmark) ? S_OK : MAPI_E_INVALID_BOOKMARK;
}

SCODE TableView::SortTable(const SSortOrderSet *set, ULONG flags)
{
    if (flags & ~(TBL_BATCH | TBL_ASYNC)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    SCODE sc = RowOrder::Validate(set);
    if (FAILED(sc)) {
        return sc;
    }
    std::lock_guard guard(m_lock);
    m_order = RowOrder(std::vector<SSortOrder>(set->aSort, set->aSort + set->cSorts));
    m_instanceTag = InstanceTag();
    Defer(false);
    if (!(flags & TBL_BATCH)) {
        ApplyBatch();
    }
    return S_OK;
}

SCODE TableView::QuerySortOrder(LPSSortOrderSet *set)
{
    if (!set) {
        return MAPI_E_INVALID_PARAMETER;
    }
    std::lock_guard guard(m_lock);
    const auto &keys = m_order.Keys();
    LPSSortOrderSet out = nullptr;
    if (FAILED(m_alloc.Allocate(CbNewSSortOrderSet(keys.size()), out)) || !out) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    out->cSorts = static_cast<ULONG>(keys.size());
    out->cCategories = out->cExpanded = 0;
    std::copy(keys.begin(), keys.end(), out->aSort);
    *set = out;
    return S_OK;
}

SCODE TableView::QueryRows(LONG count, ULONG flags, LPSRowSet *rows)
{
    if (!rows || count == 0 || count == LONG_MIN) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (flags & ~TBL_NOADVANCE) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    *rows = nullptr;
    std::lock_guard guard(m_lock);
    ApplyBatch();
    size_t first, last;
    if (count > 0) {
        Load(m_pos + static_cast<size_t>(count));
        first = std::min(m_pos, m_rows.size());
        last = std::min(m_rows.size(), first + static_cast<size_t>(count));
    } else {
        last = std::min(m_pos, m_rows.size());
        const size_t back = static_cast<size_t>(-static_cast<LONGLONG>(count));
        first = last > back ? last - back : 0;
    }
    const size_t n = last - first;
    LPSRowSet set = nullptr;
    if (FAILED(m_alloc.Allocate(CbNewSRowSet(n ? n : 1), set)) || !set) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    set->cRows = 0;
    for (size_t i = first; i < last; ++i) {
        SCODE sc = BuildRow(m_rows[i], &set->aRow[set->cRows]);
        if (FAILED(sc)) {
            FreeProws(set);
            return sc;
        }
        ++set->cRows;
    }
    if (!(flags & TBL_NOADVANCE)) {
        m_pos = count > 0 ? last : first;
    }
    *rows = set;
    return S_OK;
}

SCODE TableView::GetStatus(ULONG *status, ULONG *type)
{
    if (!status || !type) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *status = TBLSTAT_COMPLETE;
    *type = m_type;
    return S_OK;
}

SCODE TableView::Advise(ULONG eventMask, IMAPIAdviseSink *sink, ULONG *connection)
{
    if (!sink || !connection) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (!(eventMask & fnevTableModified)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    std::lock_guard guard(m_lock);
    sink->AddRef();
    *connection = m_nextConnection++;
    m_sinks[*connection] = sink;
    return S_OK;
}

SCODE TableView::Unadvise(ULONG connection)
{
    IMAPIAdviseSink *sink = nullptr;
    {
        std::lock_guard guard(m_lock);
        auto it = m_sinks.find(connection);
        if (it == m_sinks.end()) {
            return MAPI_E_NOT_FOUND;
        }
        sink = it->second;
        m_sinks.erase(it);
    }
    sink->Release();
    return S_OK;
}

TableView::Pending TableView::Notification(ULONG event, const ViewRow &row, size_t position, bool withRow) const
{
    Pending p;
    p.event = event;
    p.indexRow = row.row;
    if (const SPropValue *index = row.row->IndexValue()) {
        p.index = *index;
    }
    p.prior.ulPropTag = PR_NULL;
    if (position > 0 && position - 1 < m_rows.size()) {
        p.priorRow = m_rows[position - 1].row;
        if (const SPropValue *prior = p.priorRow->IndexValue()) {
            p.prior = *prior;
        }
    }
    if (withRow) {
        LPSRow built = nullptr;
        if (SUCCEEDED(m_alloc.Allocate(sizeof(SRow), built)) && built) {
            if (SUCCEEDED(BuildRow(row, built))) {
                p.row = built;
            } else {
                m_alloc.free(built);
            }
        }
    }
    return p;
}

void TableView::RemoveKey(const std::string &key, std::vector<Pending> &out, bool notify)
{
    for (size_t i = m_rows.size(); i-- > 0;) {
        if (m_rows[i].row->Key() != key) {
            continue;
        }
        const ViewRow removed = m_rows[i];
        if (notify) {
            out.push_back(Notification(TABLE_ROW_DELETED, removed, 0, false));
        }
        m_rows.erase(m_rows.begin() + i);
        if (i < m_pos) {
            --m_pos;
        }
        for (auto &[id, mark] : m_marks) {
            if (!mark.end && mark.row == removed.row && mark.instance == removed.instance) {
                mark.moved = true;
                if (i < m_rows.size()) {
                    mark.row = m_rows[i].row;
                    mark.instance = m_rows[i].instance;
                } else {
                    mark.end = true;
                }
            }
        }
    }
}

void TableView::Insert(const RowPtr &row, std::vector<Pending> &out, ULONG event)
{
    for (const ViewRow &v : Expand(row, true)) {
        const size_t at = InsertPosition(v);
        m_rows.insert(m_rows.begin() + at, v);
        if (at < m_pos) {
            ++m_pos;
        }
        out.push_back(Notification(event, v, at, true));
    }
}

// A change the row source reports: ignored while a batch is pending; a view not yet fully read
// reloads instead of patching its rows.
template <class Apply>
void TableView::ApplySourceChange(Apply apply)
{
    std::vector<Pending> pending;
    {
        std::lock_guard guard(m_lock);
        if (m_batch) {
            return;
        }
        if (!m_complete) {
            Rebuild(true);
            pending.push_back(Pending{TABLE_RELOAD});
        } else {
            apply(pending);
        }
    }
    Deliver(pending);
}

void TableView::OnRowAdded(const RowPtr &row)
{
    ApplySourceChange([&](std::vector<Pending> &pending) { Insert(row, pending, TABLE_ROW_ADDED); });
}

void TableView::OnRowModified(const std::string &oldKey, const RowPtr &row)
{
    ApplySourceChange([&](std::vector<Pending> &pending) {
        size_t before = 0, place = 0;
        RowPtr oldRow;
        for (size_t i = 0; i < m_rows.size(); ++i) {
            if (m_rows[i].row->Key() == oldKey) {
                ++before;
                oldRow = m_rows[i].row;
                place = i;
            }
        }
        const auto fresh = Expand(row, true);
        if (before == 1 && fresh.size() == 1) {
            // One row changed in place: it may move; bookmarks follow it.
            std::vector<BOOKMARK> following;
            for (const auto &[id, mark] : m_marks) {
                if (!mark.end && mark.row == oldRow) {
                    following.push_back(id);
                }
            }
            RemoveKey(oldKey, pending, false);
            // Without a sort order a changed row keeps its place.
            const size_t at = m_order.Empty() ? std::min(place, m_rows.size()) : InsertPosition(fresh[0]);
            m_rows.insert(m_rows.begin() + at, fresh[0]);
            if (at < m_pos) {
                ++m_pos;
            }
            for (BOOKMARK id : following) {
                Mark &mark = m_marks[id];
                mark = Mark{fresh[0].row, fresh[0].instance, false, false, at};
            }
            pending.push_back(Notification(TABLE_ROW_MODIFIED, fresh[0], at, true));
        } else {
            RemoveKey(oldKey, pending, true);
            Insert(row, pending, TABLE_ROW_ADDED);
        }
    });
}

void TableView::OnRowDeleted(const std::string &key)
{
    ApplySourceChange([&](std::vector<Pending> &pending) { RemoveKey(key, pending, true); });
}

void TableView::OnTableChanged(ULONG tableEvent)
{
    std::vector<Pending> pending;
    {
        std::lock_guard guard(m_lock);
        if (m_batch) {
            return;
        }
        Rebuild(true);
        pending.push_back(Pending{tableEvent});
    }
    Deliver(pending);
}

void TableView::Deliver(std::vector<Pending> &pending)
{
    std::vector<IMAPIAdviseSink *> sinks;
    {
        std::lock_guard guard(m_lock);
        for (auto &[c, sink] : m_sinks) {
            sink->AddRef();
            sinks.push_back(sink);
        }
    }
    for (Pending &p : pending) {
        NOTIFICATION n{};
        n.ulEventType = fnevTableModified;
        n.info.tab.ulTableEvent = p.event;
        n.info.tab.hResult = S_OK;
        n.info.tab.propIndex = p.index;
        n.info.tab.propPrior = p.prior;
        if (p.row) {
            n.info.tab.row = *p.row;
        }
        for (IMAPIAdviseSink *sink : sinks) {
            sink->OnNotify(1, &n);
        }
        if (p.row) {
            m_alloc.free(p.row->lpProps);
            m_alloc.free(p.row);
            p.row = nullptr;
        }
    }
    for (IMAPIAdviseSink *sink : sinks) {
        sink->Release();
    }
}

}  // namespace KvxMapi
