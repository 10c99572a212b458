// A RowProvider over a backend's IKvxRowSource (KvxCreateTableView).
#pragma once

#include "RowProvider.h"

#include "KvxMapiTables.h"

#include <mutex>

namespace KvxMapi {

class SourceAdapter final : public RowProvider {
public:
    explicit SourceAdapter(IKvxRowSource *source);
    ~SourceAdapter() override;
    SourceAdapter(const SourceAdapter &) = delete;
    SourceAdapter &operator=(const SourceAdapter &) = delete;

    ULONG IndexTag() const override { return m_indexTag; }
    std::vector<ULONG> AllColumns() const override;
    std::unique_ptr<RowCursor> Open(const SRestriction *res, const SSortOrderSet *sort,
                                    const std::vector<ULONG> &columns, ULONG &applied) override;
    void Subscribe(RowListener *listener) override;
    void Unsubscribe(RowListener *listener) override;
    SCODE MapRestriction(const SRestriction &res, LPSRestriction *mapped) override;

    // From the source's sink.
    void OnRowEvent(ULONG event, const SRow *row);

private:
    class Sink;

    IKvxRowSource *m_source;
    IKvxRestrictionMapper *m_mapper = nullptr;  // when the source restates restrictions
    ULONG m_indexTag = PR_NULL;
    std::recursive_mutex m_lock;
    RowListener *m_listener = nullptr;
    Sink *m_sink = nullptr;
    ULONG m_connection = 0;
};

}  // namespace KvxMapi
