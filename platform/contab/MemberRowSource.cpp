#include "MemberRowSource.h"

#include "ContactRowSource.h"
#include "ContactRows.h"
#include "EntryValues.h"
#include "common/HResultError.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>
#include <mapix.h>

#include <deque>

namespace KvxContab {

using KvxPlatform::ComObject;
using KvxPlatform::HResultError;

namespace {

// The rows of a cursor made before it is read.
class PreparedCursor final : public ComObject<PreparedCursor, IKvxRowCursor> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IKvxRowCursor; }

    PreparedCursor(std::vector<LPSPropValue> rows, ULONG columns)
        : m_rows(rows.begin(), rows.end()), m_columns(columns)
    {
    }

    STDMETHODIMP Next(ULONG cMax, LPSRowSet *lppRows) override
    {
        if (!lppRows) {
            return MAPI_E_INVALID_PARAMETER;
        }
        const ULONG n = static_cast<ULONG>(std::min<size_t>(cMax, m_rows.size()));
        LPSRowSet out = nullptr;
        const HRESULT hr = MAPIAllocateBuffer(CbNewSRowSet(n ? n : 1), reinterpret_cast<void **>(&out));
        if (FAILED(hr)) {
            return hr;
        }
        out->cRows = n;
        for (ULONG i = 0; i < n; ++i) {
            out->aRow[i] = SRow{0, m_columns, m_rows.front()};
            m_rows.pop_front();
        }
        *lppRows = out;
        return S_OK;
    }
    STDMETHODIMP GetCount(ULONG *lpulCount) override
    {
        if (!lpulCount) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lpulCount = static_cast<ULONG>(m_rows.size());
        return S_OK;
    }

private:
    ~PreparedCursor() override
    {
        for (LPSPropValue row : m_rows) {
            MAPIFreeBuffer(row);
        }
    }

    std::deque<LPSPropValue> m_rows;
    ULONG m_columns;
};

struct Buffer {
    void *p = nullptr;
    ~Buffer() { MAPIFreeBuffer(p); }
};

// The row of one member for the columns, appended to rows; nothing when the member is gone.
void MemberRow(ContabSession &session, const std::vector<BYTE> &member, const std::vector<ULONG> &columns,
               std::vector<LPSPropValue> &rows)
{
    ItemRef item;
    try {
        item = session.ResolveItem(member.data(), static_cast<ULONG>(member.size()));
    } catch (const HResultError &) {
        return;
    }
    if (item.oneOff) {
        RowWriter writer(columns);
        writer.Clear();
        EntryValues::OneOff(writer.Own(), item.entryId, *item.oneOff);
        writer.Own().Bytes(PROP_ID(PR_INSTANCE_KEY), member);
        rows.push_back(writer.Write());
        return;
    }
    ContactRows made(ContactSchema::Resolve(item.message.Get()), columns, item.container);
    const auto &wanted = made.ItemColumns();
    std::vector<BYTE> tagBuffer(CbNewSPropTagArray(wanted.size()));
    auto *tags = reinterpret_cast<LPSPropTagArray>(tagBuffer.data());
    tags->cValues = static_cast<ULONG>(wanted.size());
    std::copy(wanted.begin(), wanted.end(), tags->aulPropTag);
    ULONG count = 0;
    Buffer values;
    if (FAILED(item.message->GetProps(tags, MAPI_UNICODE, &count, reinterpret_cast<LPSPropValue *>(&values.p)))) {
        return;
    }
    made.Append(static_cast<LPSPropValue>(values.p), count, rows, item.slot);
}

}  // namespace

HRESULT MemberRowSource::CreateTable(std::shared_ptr<ContabSession> session, std::vector<std::vector<BYTE>> members,
                                     ULONG flags, LPMAPITABLE *table)
{
    return HResultError::Guard([&] {
        ComPtr<IKvxRowSource> source(new MemberRowSource(std::move(session), std::move(members)));
        LPSPropTagArray columns = ContactRowSource::DefaultColumns((flags & MAPI_UNICODE) != 0);
        const HRESULT hr = KvxCreateTableView(source.Get(), TBLTYPE_SNAPSHOT, columns, table);
        MAPIFreeBuffer(columns);
        return hr;
    });
}

STDMETHODIMP MemberRowSource::GetIndexColumn(ULONG *lpulPropTag)
{
    if (!lpulPropTag) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lpulPropTag = PR_INSTANCE_KEY;
    return S_OK;
}

STDMETHODIMP MemberRowSource::GetAllColumns(LPSPropTagArray *lppColumns)
{
    if (!lppColumns) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return HResultError::Guard([&] {
        *lppColumns = ContactRowSource::DefaultColumns(true);
        return S_OK;
    });
}

STDMETHODIMP MemberRowSource::OpenCursor(LPSRestriction, LPSSortOrderSet, LPSPropTagArray lpColumns,
                                         ULONG *lpulApplied, IKvxRowCursor **lppCursor)
{
    if (!lpColumns || !lpulApplied || !lppCursor) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppCursor = nullptr;
    *lpulApplied = 0;
    return HResultError::Guard([&] {
        const std::vector<ULONG> columns(lpColumns->aulPropTag, lpColumns->aulPropTag + lpColumns->cValues);
        std::vector<LPSPropValue> rows;
        try {
            for (const auto &member : m_members) {
                MemberRow(*m_session, member, columns, rows);
            }
        } catch (...) {
            for (LPSPropValue row : rows) {
                MAPIFreeBuffer(row);
            }
            throw;
        }
        *lppCursor = new PreparedCursor(std::move(rows), lpColumns->cValues);
        return S_OK;
    });
}

STDMETHODIMP MemberRowSource::Advise(IKvxRowSourceSink *, ULONG *lpulConnection)
{
    if (!lpulConnection) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lpulConnection = 0;
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP MemberRowSource::Unadvise(ULONG) { return MAPI_E_NOT_FOUND; }

}  // namespace KvxContab
