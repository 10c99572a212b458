// The row source of a contact container's contents table: the rows of ContactRows over the
// folder's contents table, read as the view reads. The view evaluates restrictions and sorts with
// the shared engine; the source restates PR_ANR for it (AnrMatch). While a view listens, the source
// watches the folder's contents table and has the view reload when the folder changes.
#pragma once

#include "ContabIds.h"
#include "ContactSchema.h"
#include "common/ComObject.h"
#include "common/ComPtr.h"

#include "KvxMapiTables.h"

#include <mapidefs.h>

#include <map>
#include <mutex>

namespace KvxContab {

using KvxPlatform::ComPtr;

class ContactRowSource final
    : public KvxPlatform::ComObject<ContactRowSource, IKvxRowSource, IKvxRestrictionMapper> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IKvxRowSource; }
    void *AnswerOther(REFIID riid);

    // A contents table over the folder (MAPI_UNICODE in flags: the default columns are Unicode).
    static HRESULT CreateTable(IMAPIFolder *folder, const ContactSchema &schema, const Key &container, ULONG flags,
                               LPMAPITABLE *table);
    // The default columns of the provider's contents tables (a MAPI buffer; Unicode or 8-bit texts).
    static LPSPropTagArray DefaultColumns(bool unicode);

    STDMETHODIMP GetIndexColumn(ULONG *lpulPropTag) override;
    STDMETHODIMP GetAllColumns(LPSPropTagArray *lppColumns) override;
    STDMETHODIMP OpenCursor(LPSRestriction lpRes, LPSSortOrderSet lpSort, LPSPropTagArray lpColumns,
                            ULONG *lpulApplied, IKvxRowCursor **lppCursor) override;
    STDMETHODIMP Advise(IKvxRowSourceSink *lpSink, ULONG *lpulConnection) override;
    STDMETHODIMP Unadvise(ULONG ulConnection) override;
    STDMETHODIMP MapRestriction(LPSRestriction lpRes, LPSRestriction *lppMapped) override;

    // The watched folder table changed.
    void OnFolderChanged();

private:
    class FolderSink;

    ContactRowSource(IMAPIFolder *folder, const ContactSchema &schema, const Key &container);
    ~ContactRowSource() override;
    void StopWatching();

    ComPtr<IMAPIFolder> m_folder;
    ContactSchema m_schema;
    Key m_container;
    std::mutex m_lock;
    std::map<ULONG, ComPtr<IKvxRowSourceSink>> m_sinks;
    ULONG m_nextConnection = 1;
    ComPtr<IMAPITable> m_watched;
    FolderSink *m_folderSink = nullptr;
    ULONG m_folderConnection = 0;
};

}  // namespace KvxContab
