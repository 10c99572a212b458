#include "CRowSource.h"

#include "CRowCursor.h"

#include "store/StoreError.h"

#include <mapitags.h>
#include <mapiutil.h>

namespace KvxPst {

CRowSource::CRowSource(SessionPtr session, int64_t folder, TableQuery::Kind kind, bool deep, bool unicode)
    : m_session(std::move(session)), m_folder(folder), m_kind(kind), m_deep(deep), m_unicode(unicode)
{
}

CRowSource::~CRowSource()
{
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
        *lppCursor = new CRowCursor(m_session, std::move(query), std::move(plan), std::move(columns), m_unicode);
        *lpulApplied = applied;
        return S_OK;
    });
}

HRESULT CRowSource::Advise(IKvxRowSourceSink *lpSink, ULONG *lpulConnection)
{
    if (!lpSink || !lpulConnection) {
        return MAPI_E_INVALID_PARAMETER;
    }
    std::lock_guard guard(m_lock);
    lpSink->AddRef();
    *lpulConnection = m_nextConnection++;
    m_sinks[*lpulConnection] = lpSink;
    return S_OK;
}

HRESULT CRowSource::Unadvise(ULONG ulConnection)
{
    IKvxRowSourceSink *sink = nullptr;
    {
        std::lock_guard guard(m_lock);
        auto it = m_sinks.find(ulConnection);
        if (it == m_sinks.end()) {
            return MAPI_E_NOT_FOUND;
        }
        sink = it->second;
        m_sinks.erase(it);
    }
    sink->Release();
    return S_OK;
}

}  // namespace KvxPst
