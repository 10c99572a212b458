// The row source behind a folder's contents and hierarchy tables: the shared table engine of MAPI32
// builds the IMAPITable over it (KvxCreateTableView) and lets it apply what the property index can
// answer. While a view listens, the source hears the store's row events (on MAPI's notification
// thread), reads the rows they name again and hands them to the view, which tells its own sinks.
#pragma once

#include "Session.h"
#include "common/ComObject.h"
#include "common/ComPtr.h"

#include "store/TableQuery.h"

#include "KvxMapiTables.h"

#include <map>
#include <mutex>

namespace KvxPst {

using KvxPlatform::ComObject;

class CRowSource final : public ComObject<CRowSource, IKvxRowSource> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IKvxRowSource; }

    static HRESULT CreateTable(const SessionPtr &session, int64_t folder, TableQuery::Kind kind, bool deep,
                               bool unicode, LPMAPITABLE *table);

    STDMETHODIMP GetIndexColumn(ULONG *lpulPropTag) override;
    STDMETHODIMP GetAllColumns(LPSPropTagArray *lppColumns) override;
    STDMETHODIMP OpenCursor(LPSRestriction lpRes, LPSSortOrderSet lpSort, LPSPropTagArray lpColumns,
                            ULONG *lpulApplied, IKvxRowCursor **lppCursor) override;
    STDMETHODIMP Advise(IKvxRowSourceSink *lpSink, ULONG *lpulConnection) override;
    STDMETHODIMP Unadvise(ULONG ulConnection) override;

    // A row event of the store (fnevExtended from the Notifier).
    void OnStoreEvent(const EXTENDED_NOTIFICATION &event);

private:
    class StoreSink;

    CRowSource(SessionPtr session, int64_t folder, TableQuery::Kind kind, bool deep, bool unicode);
    ~CRowSource() override;
    void Listen();
    void StopListening();
    void Fire(ULONG event, LPSRow row);

    SessionPtr m_session;
    int64_t m_folder;
    TableQuery::Kind m_kind;
    bool m_deep;
    bool m_unicode;
    std::mutex m_lock;
    std::map<ULONG, IKvxRowSourceSink *> m_sinks;
    ULONG m_nextConnection = 1;
    std::vector<ULONG> m_columns;  // what the view last asked a cursor for; changed rows carry them
    StoreSink *m_storeSink = nullptr;
    ULONG m_storeConnection = 0;
};

}  // namespace KvxPst
