#include "CRowSource.h"

#include "CRowCursor.h"
#include "Notifier.h"

#include "common/ComObject.h"
#include "common/ComPtr.h"
#include "store/EntryId.h"
#include "store/StoreError.h"

#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>

namespace KvxPst {

using KvxPlatform::ComObject;
using KvxPlatform::ComPtr;

// The source's subscription to the store's row events; MAPI may still deliver one while the source
// goes, so the source detaches itself first.
class CRowSource::StoreSink final : public ComObject<StoreSink, IMAPIAdviseSink> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIAdviseSink; }

    explicit StoreSink(CRowSource *owner) : m_owner(owner) {}

    STDMETHODIMP_(ULONG) OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications) override
    {
        std::lock_guard guard(m_lock);
        for (ULONG i = 0; m_owner && lpNotifications && i < cNotif; ++i) {
            if (lpNotifications[i].ulEventType == fnevExtended) {
                m_owner->OnStoreEvent(lpNotifications[i].info.ext);
            }
        }
        return 0;
    }
    void Detach()
    {
        std::lock_guard guard(m_lock);
        m_owner = nullptr;
    }

private:
    ~StoreSink() override = default;

    std::mutex m_lock;
    CRowSource *m_owner;
};

CRowSource::CRowSource(SessionPtr session, int64_t folder, TableQuery::Kind kind, bool deep, bool unicode)
    : m_session(std::move(session)), m_folder(folder), m_kind(kind), m_deep(deep), m_unicode(unicode)
{
}

CRowSource::~CRowSource()
{
    StopListening();
    for (auto &[connection, sink] : m_sinks) {
        sink->Release();
    }
}

HRESULT CRowSource::CreateTable(const SessionPtr &session, int64_t folder, TableQuery::Kind kind, bool deep,
                                bool unicode, LPMAPITABLE *table)
{
    std::vector<ULONG> columns;
    if (kind == TableQuery::Kind::Hierarchy) {
        columns = {PR_INSTANCE_KEY, PR_ENTRYID, unicode ? PR_DISPLAY_NAME_W : PR_DISPLAY_NAME_A, PR_DEPTH,
                   PR_CONTENT_COUNT, PR_CONTENT_UNREAD, PR_SUBFOLDERS, PR_FOLDER_TYPE,
                   unicode ? PR_CONTAINER_CLASS_W : PR_CONTAINER_CLASS_A};
    } else {
        columns = {PR_INSTANCE_KEY, PR_ENTRYID, unicode ? PR_SUBJECT_W : PR_SUBJECT_A,
                   unicode ? PR_MESSAGE_CLASS_W : PR_MESSAGE_CLASS_A, PR_MESSAGE_FLAGS, PR_MESSAGE_SIZE,
                   PR_LAST_MODIFICATION_TIME};
    }
    std::vector<BYTE> buffer(CbNewSPropTagArray(columns.size()));
    auto *cols = reinterpret_cast<SPropTagArray *>(buffer.data());
    cols->cValues = static_cast<ULONG>(columns.size());
    std::copy(columns.begin(), columns.end(), cols->aulPropTag);
    ComPtr<CRowSource> source(new CRowSource(session, folder, kind, deep, unicode));
    return KvxCreateTableView(source.Get(), TBLTYPE_DYNAMIC, cols, table);
}

HRESULT CRowSource::GetIndexColumn(ULONG *lpulPropTag)
{
    if (!lpulPropTag) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lpulPropTag = PR_INSTANCE_KEY;
    return S_OK;
}

HRESULT CRowSource::GetAllColumns(LPSPropTagArray *lppColumns)
{
    if (!lppColumns) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppColumns = nullptr;
    return Guard([&]() -> HRESULT {
        TableQuery query(*m_session->store, m_session->identity, m_folder, m_kind, m_deep);
        const auto tags = query.AllColumns(m_unicode);
        LPSPropTagArray out = nullptr;
        StoreError::Check(m_session->alloc.Allocate(CbNewSPropTagArray(tags.size()), out));
        out->cValues = static_cast<ULONG>(tags.size());
        std::copy(tags.begin(), tags.end(), out->aulPropTag);
        *lppColumns = out;
        return S_OK;
    });
}

HRESULT CRowSource::OpenCursor(LPSRestriction lpRes, LPSSortOrderSet lpSort, LPSPropTagArray lpColumns,
                               ULONG *lpulApplied, IKvxRowCursor **lppCursor)
{
    if (!lpulApplied || !lppCursor || !lpColumns) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppCursor = nullptr;
    *lpulApplied = 0;
    return Guard([&]() -> HRESULT {
        if (m_session->loggedOff) {
            return MAPI_E_INVALID_OBJECT;
        }
        auto query = std::make_unique<TableQuery>(*m_session->store, m_session->identity, m_folder, m_kind, m_deep);
        ULONG applied = 0;
        auto plan = query->Prepare(lpRes, lpSort, applied);
        std::vector<ULONG> columns(lpColumns->aulPropTag, lpColumns->aulPropTag + lpColumns->cValues);
        {
            std::lock_guard guard(m_lock);
            m_columns = columns;
        }
        *lppCursor = new CRowCursor(m_session, std::move(query), std::move(plan), std::move(columns), m_unicode);
        *lpulApplied = applied;
        return S_OK;
    });
}

void CRowSource::Listen()
{
    auto *sink = new StoreSink(this);
    const MAPIUID &key = m_session->identity.key;
    const auto notifKey = m_kind == TableQuery::Kind::Hierarchy ? Notifier::TreeKey(key) : Notifier::RowsKey(key, m_folder);
    ULONG connection = 0;
    if (SUCCEEDED(m_session->Subscribe(notifKey, fnevExtended, sink, &connection))) {
        std::lock_guard guard(m_lock);
        m_storeSink = sink;
        m_storeConnection = connection;
        return;
    }
    sink->Release();  // the table stays a snapshot
}

void CRowSource::StopListening()
{
    StoreSink *sink = nullptr;
    ULONG connection = 0;
    {
        std::lock_guard guard(m_lock);
        std::swap(sink, m_storeSink);
        std::swap(connection, m_storeConnection);
    }
    if (sink) {
        m_session->Unsubscribe(connection);
        sink->Detach();
        sink->Release();
    }
}

HRESULT CRowSource::Advise(IKvxRowSourceSink *lpSink, ULONG *lpulConnection)
{
    if (!lpSink || !lpulConnection) {
        return MAPI_E_INVALID_PARAMETER;
    }
    bool first = false;
    {
        std::lock_guard guard(m_lock);
        lpSink->AddRef();
        *lpulConnection = m_nextConnection++;
        first = m_sinks.empty() && !m_storeSink;
        m_sinks[*lpulConnection] = lpSink;
    }
    if (first) {
        Listen();
    }
    return S_OK;
}

HRESULT CRowSource::Unadvise(ULONG ulConnection)
{
    IKvxRowSourceSink *sink = nullptr;
    bool last = false;
    {
        std::lock_guard guard(m_lock);
        auto it = m_sinks.find(ulConnection);
        if (it == m_sinks.end()) {
            return MAPI_E_NOT_FOUND;
        }
        sink = it->second;
        m_sinks.erase(it);
        last = m_sinks.empty();
    }
    if (last) {
        StopListening();
    }
    sink->Release();
    return S_OK;
}

void CRowSource::Fire(ULONG event, LPSRow row)
{
    std::vector<IKvxRowSourceSink *> sinks;
    {
        std::lock_guard guard(m_lock);
        for (auto &[connection, sink] : m_sinks) {
            sink->AddRef();
            sinks.push_back(sink);
        }
    }
    for (IKvxRowSourceSink *sink : sinks) {
        sink->OnRowEvent(event, row);
        sink->Release();
    }
}

void CRowSource::OnStoreEvent(const EXTENDED_NOTIFICATION &event)
{
    std::vector<ULONG> columns;
    {
        std::lock_guard guard(m_lock);
        if (m_sinks.empty()) {
            return;
        }
        columns = m_columns;
    }
    if (m_session->loggedOff) {
        return;
    }
    const bool reload = event.ulEvent == Notifier::kRowsReload || (event.ulEvent == Notifier::kTreeChanged && m_deep);
    if (reload || columns.empty() || !event.pbEventParameters || event.cb % sizeof(int64_t)) {
        Fire(TABLE_RELOAD, nullptr);
        return;
    }
    std::vector<int64_t> oids(event.cb / sizeof(int64_t));
    std::memcpy(oids.data(), event.pbEventParameters, event.cb);
    try {
        TableQuery query(*m_session->store, m_session->identity, m_folder, m_kind, m_deep);
        for (int64_t oid : oids) {
            if (query.Member(oid)) {
                LPSRowSet rows = query.Rows(std::span<const int64_t>(&oid, 1), columns, m_unicode, m_session->alloc);
                if (rows && rows->cRows == 1) {
                    Fire(TABLE_ROW_MODIFIED, &rows->aRow[0]);
                }
                FreeProws(rows);
                continue;
            }
            // Gone from the table (or never in it): the index value is all a deletion needs.
            ULONG nid = EntryId::NodeId(oid, query.NodeKind());
            SPropValue index{};
            index.ulPropTag = PR_INSTANCE_KEY;
            index.Value.bin.cb = sizeof(nid);
            index.Value.bin.lpb = reinterpret_cast<LPBYTE>(&nid);
            SRow row{0, 1, &index};
            Fire(TABLE_ROW_DELETED, &row);
        }
    } catch (...) {
        Fire(TABLE_RELOAD, nullptr);
    }
}

}  // namespace KvxPst
