// One pass over a table's rows: the objects are chosen and ordered when the view first reads (a view
// often changes its columns or restriction before it reads at all), their columns a batch at a time
// as the view asks.
#pragma once

#include "Session.h"
#include "common/ComObject.h"
#include "common/ComPtr.h"

#include "store/TableQuery.h"

#include "KvxMapiTables.h"

#include <memory>
#include <vector>

namespace KvxPst {

using KvxPlatform::ComObject;

class CRowCursor final : public ComObject<CRowCursor, IKvxRowCursor> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IKvxRowCursor; }

    CRowCursor(SessionPtr session, std::unique_ptr<TableQuery> query, TableQuery::Plan plan,
               std::vector<ULONG> columns, bool unicode);

    STDMETHODIMP Next(ULONG cMax, LPSRowSet *lppRows) override;
    STDMETHODIMP GetCount(ULONG *lpulCount) override;

private:
    ~CRowCursor() override = default;
    void Run();

    SessionPtr m_session;
    std::unique_ptr<TableQuery> m_query;
    TableQuery::Plan m_plan;
    bool m_ran = false;
    std::vector<int64_t> m_ids;
    std::vector<ULONG> m_columns;
    bool m_unicode;
    size_t m_next = 0;
};

}  // namespace KvxPst
