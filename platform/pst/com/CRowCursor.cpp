#include "CRowCursor.h"

#include "store/StoreError.h"

#include <mapiutil.h>

#include <algorithm>

namespace KvxPst {

CRowCursor::CRowCursor(SessionPtr session, std::unique_ptr<TableQuery> query, TableQuery::Plan plan,
                       std::vector<ULONG> columns, bool unicode)
    : m_session(std::move(session)), m_query(std::move(query)), m_plan(std::move(plan)), m_columns(std::move(columns)),
      m_unicode(unicode)
{
}

void CRowCursor::Run()
{
    if (!m_ran) {
        m_ids = m_query->Run(m_plan);
        m_ran = true;
    }
}

HRESULT CRowCursor::Next(ULONG cMax, LPSRowSet *lppRows)
{
    if (!lppRows) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppRows = nullptr;
    return Guard([&]() -> HRESULT {
        if (m_session->loggedOff) {
            return MAPI_E_INVALID_OBJECT;
        }
        Run();
        const size_t n = std::min<size_t>(cMax, m_ids.size() - m_next);
        *lppRows = m_query->Rows(std::span<const int64_t>(m_ids.data() + m_next, n), m_columns, m_unicode,
                                 m_session->alloc);
        m_next += n;
        return S_OK;
    });
}

HRESULT CRowCursor::GetCount(ULONG *lpulCount)
{
    if (!lpulCount) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return Guard([&]() -> HRESULT {
        Run();
        *lpulCount = static_cast<ULONG>(m_ids.size());
        return S_OK;
    });
}

}  // namespace KvxPst
