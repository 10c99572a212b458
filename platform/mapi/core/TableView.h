// One view of a table: columns, restriction, sort order, multi-valued instances, cursor position,
// bookmarks and notifications, over a RowProvider. The IMAPITable object forwards to it.
#pragma once

#include "Allocators.h"
#include "RowOrder.h"
#include "RowProvider.h"

#include <map>
#include <mutex>

namespace KvxMapi {

class TableView final : public RowListener {
public:
    TableView(std::shared_ptr<RowProvider> provider, ULONG tableType, std::vector<ULONG> columns,
              const Allocators &alloc);
    ~TableView() override;
    TableView(const TableView &) = delete;
    TableView &operator=(const TableView &) = delete;

    SCODE SetColumns(const SPropTagArray *tags, ULONG flags);
    SCODE QueryColumns(ULONG flags, LPSPropTagArray *tags);
    SCODE GetRowCount(ULONG flags, ULONG *count);
    SCODE SeekRow(BOOKMARK origin, LONG rows, LONG *sought);
    SCODE SeekRowApprox(ULONG numerator, ULONG denominator);
    SCODE QueryPosition(ULONG *row, ULONG *numerator, ULONG *denominator);
    SCODE FindRow(const SRestriction *res, BOOKMARK origin, ULONG flags);
    SCODE Restrict(const SRestriction *res, ULONG flags);
    SCODE CreateBookmark(BOOKMARK *bookmark);
    SCODE FreeBookmark(BOOKMARK bookmark);
    SCODE SortTable(const SSortOrderSet *set, ULONG flags);
    SCODE QuerySortOrder(LPSSortOrderSet *set);
    SCODE QueryRows(LONG count, ULONG flags, LPSRowSet *rows);
    SCODE GetStatus(ULONG *status, ULONG *type);
    SCODE Advise(ULONG eventMask, IMAPIAdviseSink *sink, ULONG *connection);
    SCODE Unadvise(ULONG connection);

    // RowListener
    void OnRowAdded(const RowPtr &row) override;
    void OnRowModified(const std::string &oldKey, const RowPtr &row) override;
    void OnRowDeleted(const std::string &key) override;
    void OnTableChanged(ULONG tableEvent) override;

    struct ViewRow {
        RowPtr row;
        LONG instance = -1;  // which value of the instance column, or -1
        SPropValue value{};  // that value, tagged with the instance tag
    };

private:
    struct Mark {
        RowPtr row;
        LONG instance = -1;
        bool end = false;
        bool moved = false;
        size_t fallback = 0;
    };
    struct Pending {
        ULONG event = 0;
        RowPtr indexRow, priorRow;  // keep the values below alive
        SPropValue index{}, prior{};
        LPSRow row = nullptr;
    };

    // A restriction a row source restated for the view (a MAPI buffer).
    struct MappedRestriction {
        LPSRestriction res = nullptr;
        MappedRestriction() = default;
        MappedRestriction(const MappedRestriction &) = delete;
        MappedRestriction &operator=(const MappedRestriction &) = delete;
        ~MappedRestriction() { MAPIFreeBuffer(res); }
    };
    // Validates a client's restriction and asks the provider to restate it; both forms must be valid.
    SCODE Restate(const SRestriction *res, MappedRestriction &mapped);

    void Rebuild(bool keepPosition);
    // A rebuild to run before the next read (TBL_BATCH, or a backend not read yet).
    void Defer(bool keepPosition);
    void ApplyBatch();
    bool Load(size_t wanted);
    void LoadAll() { Load(SIZE_MAX); }
    // The view rows of a row (its instances), those the restriction keeps. A changed row from the
    // source is always checked against the restriction, even one the source applied itself.
    std::vector<ViewRow> Expand(const RowPtr &row, bool changed = false) const;
    bool Matches(const ViewRow &row) const;
    void SortRows();
    size_t InsertPosition(const ViewRow &row) const;
    const SPropValue *Value(const ViewRow &row, ULONG tag) const;
    SCODE BuildRow(const ViewRow &row, LPSRow out) const;
    SCODE Resolve(BOOKMARK bookmark, size_t &position, bool &moved);
    ULONG InstanceTag() const;

    // Incremental changes; each appends the notifications to send.
    void RemoveKey(const std::string &key, std::vector<Pending> &out, bool notify);
    void Insert(const RowPtr &row, std::vector<Pending> &out, ULONG event);
    Pending Notification(ULONG event, const ViewRow &row, size_t position, bool withRow) const;
    void Deliver(std::vector<Pending> &pending);
    template <class Apply>
    void ApplySourceChange(Apply apply);

    const std::shared_ptr<RowProvider> m_provider;
    const ULONG m_type;
    const Allocators m_alloc;
    const bool m_rowsCarryAllColumns;
    std::recursive_mutex m_lock;

    std::vector<ULONG> m_columns;
    LPSRestriction m_res = nullptr;  // a MAPI buffer of m_alloc
    RowOrder m_order{{}};
    ULONG m_instanceTag = 0;

    std::unique_ptr<RowCursor> m_cursor;
    bool m_complete = true;
    bool m_filter = false;
    bool m_batch = false;
    bool m_batchKeepsPosition = false;
    std::vector<ViewRow> m_rows;
    size_t m_pos = 0;

    std::map<BOOKMARK, Mark> m_marks;
    BOOKMARK m_nextMark = 3;
    std::map<ULONG, IMAPIAdviseSink *> m_sinks;
    ULONG m_nextConnection = 1;
};

}  // namespace KvxMapi
