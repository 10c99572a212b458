// The row source of a distribution list's contents table: one row per member the list keeps whose
// item is still there, in the list's order. A member is a wrapped id (unwrapped), one of the
// provider's own ids or a one-off; a contact member gives the row its container shows for that
// slot (contacts kept by type 0xC3: the first slot with an address), a one-off member a one-off
// row whose entry id is the member wrapped as a one-off. The rows are read when the view first
// reads; the list does not change under the table.
#pragma once

#include "ContabSession.h"
#include "common/ComObject.h"

#include "KvxMapiTables.h"

#include <memory>
#include <vector>

namespace KvxContab {

class MemberRowSource final : public KvxPlatform::ComObject<MemberRowSource, IKvxRowSource> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IKvxRowSource; }

    static HRESULT CreateTable(std::shared_ptr<ContabSession> session, std::vector<std::vector<BYTE>> members,
                               ULONG flags, LPMAPITABLE *table);

    STDMETHODIMP GetIndexColumn(ULONG *lpulPropTag) override;
    STDMETHODIMP GetAllColumns(LPSPropTagArray *lppColumns) override;
    STDMETHODIMP OpenCursor(LPSRestriction lpRes, LPSSortOrderSet lpSort, LPSPropTagArray lpColumns,
                            ULONG *lpulApplied, IKvxRowCursor **lppCursor) override;
    STDMETHODIMP Advise(IKvxRowSourceSink *lpSink, ULONG *lpulConnection) override;
    STDMETHODIMP Unadvise(ULONG ulConnection) override;

private:
    MemberRowSource(std::shared_ptr<ContabSession> session, std::vector<std::vector<BYTE>> members)
        : m_session(std::move(session)), m_members(std::move(members))
    {
    }

    std::shared_ptr<ContabSession> m_session;
    std::vector<std::vector<BYTE>> m_members;
};

}  // namespace KvxContab
