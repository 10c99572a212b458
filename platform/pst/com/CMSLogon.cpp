#include "CMSLogon.h"

#include "CMsgStore.h"
#include "EntryOpener.h"
#include "Notifier.h"

#include "store/StoreError.h"

namespace KvxPst {

HRESULT CMSLogon::GetLastError(HRESULT, ULONG, LPMAPIERROR *lppMAPIError)
{
    if (!lppMAPIError) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMAPIError = nullptr;
    return S_OK;
}

HRESULT CMSLogon::Logoff(ULONG *lpulFlags)
{
    if (lpulFlags) {
        *lpulFlags = 0;
    }
    return Guard([&]() -> HRESULT {
        if (!m_session->loggedOff.exchange(true)) {
            m_session->store->Checkpoint();
            m_session->Close();
        }
        return S_OK;
    });
}

HRESULT CMSLogon::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                            ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    return EntryOpener::Open(m_session, cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
}

HRESULT CMSLogon::CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                  ULONG, ULONG *lpulResult)
{
    return CMsgStore::Compare(*m_session, cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, lpulResult);
}

HRESULT CMSLogon::Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                         ULONG *lpulConnection)
{
    return m_advise.Advise(cbEntryID, lpEntryID, ulEventMask, lpAdviseSink, lpulConnection);
}

HRESULT CMSLogon::Unadvise(ULONG ulConnection) { return m_advise.Unadvise(ulConnection); }

HRESULT CMSLogon::OpenStatusEntry(LPCIID, ULONG, ULONG *lpulObjType, LPVOID *lppEntry)
{
    if (lpulObjType) {
        *lpulObjType = 0;
    }
    if (lppEntry) {
        *lppEntry = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

}  // namespace KvxPst
