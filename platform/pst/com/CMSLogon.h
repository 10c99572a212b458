// The logon object MAPI pairs with the store object of one logon.
#pragma once

#include "Notifier.h"
#include "Session.h"
#include "common/ComObject.h"
#include "common/ComPtr.h"

#include <mapispi.h>

namespace KvxPst {

using KvxPlatform::ComObject;

class CMSLogon final : public ComObject<CMSLogon, IMSLogon> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMSLogon; }

    explicit CMSLogon(SessionPtr session) : m_session(std::move(session)) {}

    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP Logoff(ULONG *lpulFlags) override;
    STDMETHODIMP OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType,
                           LPUNKNOWN *lppUnk) override;
    STDMETHODIMP CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                 ULONG ulFlags, ULONG *lpulResult) override;
    STDMETHODIMP Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                        ULONG *lpulConnection) override;
    STDMETHODIMP Unadvise(ULONG ulConnection) override;
    STDMETHODIMP OpenStatusEntry(LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType, LPVOID *lppEntry) override;

private:
    ~CMSLogon() override = default;

    SessionPtr m_session;
    AdviseConnections m_advise{*m_session};
};

}  // namespace KvxPst
