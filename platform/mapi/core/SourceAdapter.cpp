#include "SourceAdapter.h"

#include "CMapiTable.h"
#include "common/ComObject.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <new>

namespace KvxMapi {

class SourceAdapter::Sink final : public KvxPlatform::ComObject<Sink, IKvxRowSourceSink> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IKvxRowSourceSink; }

    explicit Sink(SourceAdapter *owner) : m_owner(owner) {}
    STDMETHODIMP_(void) OnRowEvent(ULONG ulEvent, LPSRow lpRow) override
    {
        std::lock_guard guard(m_lock);
        if (m_owner) {
            m_owner->OnRowEvent(ulEvent, lpRow);
        }
    }
    void Detach()
    {
        std::lock_guard guard(m_lock);
        m_owner = nullptr;
    }

private:
    std::recursive_mutex m_lock;
    SourceAdapter *m_owner;
};

namespace {

class SourceCursor final : public RowCursor {
public:
    SourceCursor(IKvxRowCursor *cursor, ULONG indexTag) : m_cursor(cursor), m_indexTag(indexTag) {}
    ~SourceCursor() override
    {
        if (m_cursor) {
            m_cursor->Release();
        }
    }
    bool Next(size_t max, std::vector<RowPtr> &out) override
    {
        if (!m_cursor) {
            return false;
        }
        LPSRowSet rows = nullptr;
        const ULONG ask = static_cast<ULONG>(std::min<size_t>(max, 0x10000));
        if (FAILED(m_cursor->Next(ask, &rows)) || !rows) {
            return false;
        }
        bool any = rows->cRows > 0;
        ULONG i = 0;
        try {
            // Each row's values are one buffer of the source: the stored row takes it over.
            for (; i < rows->cRows; ++i) {
                out.push_back(std::make_shared<const StoredRow>(StoredRow::Adopt{}, rows->aRow[i].cValues,
                                                                rows->aRow[i].lpProps, m_indexTag));
                rows->aRow[i].lpProps = nullptr;
            }
        } catch (...) {
            any = false;
        }
        FreeProws(rows);  // what is left: the set and any rows not taken over
        return any;
    }
    std::optional<size_t> Count() override
    {
        ULONG n = 0;
        if (m_cursor && SUCCEEDED(m_cursor->GetCount(&n))) {
            return n;
        }
        return std::nullopt;
    }

private:
    IKvxRowCursor *m_cursor;
    ULONG m_indexTag;
};

}  // namespace

SourceAdapter::SourceAdapter(IKvxRowSource *source) : m_source(source)
{
    m_source->AddRef();
    m_source->GetIndexColumn(&m_indexTag);
    void *mapper = nullptr;
    if (SUCCEEDED(m_source->QueryInterface(IID_IKvxRestrictionMapper, &mapper))) {
        m_mapper = static_cast<IKvxRestrictionMapper *>(mapper);
    }
}

SourceAdapter::~SourceAdapter()
{
    if (m_sink) {
        m_source->Unadvise(m_connection);
        m_sink->Detach();
        m_sink->Release();
    }
    if (m_mapper) {
        m_mapper->Release();
    }
    m_source->Release();
}

SCODE SourceAdapter::MapRestriction(const SRestriction &res, LPSRestriction *mapped)
{
    *mapped = nullptr;
    return m_mapper ? m_mapper->MapRestriction(const_cast<SRestriction *>(&res), mapped) : S_OK;
}

std::vector<ULONG> SourceAdapter::AllColumns() const
{
    LPSPropTagArray tags = nullptr;
    std::vector<ULONG> out;
    if (SUCCEEDED(m_source->GetAllColumns(&tags)) && tags) {
        out.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    }
    MAPIFreeBuffer(tags);
    return out;
}

std::unique_ptr<RowCursor> SourceAdapter::Open(const SRestriction *res, const SSortOrderSet *sort,
                                               const std::vector<ULONG> &columns, ULONG &applied)
{
    applied = 0;
    std::vector<BYTE> buffer(CbNewSPropTagArray(columns.size()));
    auto *tags = reinterpret_cast<SPropTagArray *>(buffer.data());
    tags->cValues = static_cast<ULONG>(columns.size());
    std::copy(columns.begin(), columns.end(), tags->aulPropTag);
    IKvxRowCursor *cursor = nullptr;
    if (FAILED(m_source->OpenCursor(const_cast<SRestriction *>(res), const_cast<SSortOrderSet *>(sort), tags,
                                    &applied, &cursor))) {
        applied = 0;
        cursor = nullptr;
    }
    return std::make_unique<SourceCursor>(cursor, m_indexTag);
}

void SourceAdapter::Subscribe(RowListener *listener)
{
    std::lock_guard guard(m_lock);
    m_listener = listener;
    if (!m_sink) {
        m_sink = new Sink(this);
        if (FAILED(m_source->Advise(m_sink, &m_connection))) {
            m_sink->Detach();
            m_sink->Release();
            m_sink = nullptr;
        }
    }
}

void SourceAdapter::Unsubscribe(RowListener *listener)
{
    std::lock_guard guard(m_lock);
    if (m_listener == listener) {
        m_listener = nullptr;
    }
}

void SourceAdapter::OnRowEvent(ULONG event, const SRow *row)
{
    std::lock_guard guard(m_lock);
    if (!m_listener) {
        return;
    }
    try {
        if (event == TABLE_RELOAD || event == TABLE_CHANGED || !row) {
            m_listener->OnTableChanged(event == TABLE_CHANGED ? TABLE_CHANGED : TABLE_RELOAD);
            return;
        }
        auto stored = std::make_shared<const StoredRow>(row->cValues, row->lpProps, m_indexTag);
        switch (event) {
        case TABLE_ROW_ADDED: m_listener->OnRowAdded(stored); break;
        case TABLE_ROW_MODIFIED: m_listener->OnRowModified(stored->Key(), stored); break;
        case TABLE_ROW_DELETED: m_listener->OnRowDeleted(stored->Key()); break;
        default: break;
        }
    } catch (...) {
        m_listener->OnTableChanged(TABLE_RELOAD);
    }
}

}  // namespace KvxMapi

STDAPI KvxCreateTableView(IKvxRowSource *lpSource, ULONG ulTableType, LPSPropTagArray lpColumns, LPMAPITABLE *lppTable)
{
    if (!lppTable) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppTable = nullptr;
    if (!lpSource || !lpColumns || lpColumns->cValues == 0) {
        return MAPI_E_INVALID_PARAMETER;
    }
    try {
        auto provider = std::make_shared<KvxMapi::SourceAdapter>(lpSource);
        auto view = std::make_unique<KvxMapi::TableView>(
            provider, ulTableType, std::vector<ULONG>(lpColumns->aulPropTag, lpColumns->aulPropTag + lpColumns->cValues),
            KvxMapi::Allocators{});
        *lppTable = new KvxMapi::CMapiTable(std::move(view), nullptr);
        return S_OK;
    } catch (const std::bad_alloc &) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
}
