// IABLogon of the provider: one per MAPI session, over its ContabSession. Templates and one-off
// tables are not offered (MAPI_E_NO_SUPPORT). Advise subscribes through the support object to an
// entry's notifications; the top container raises fnevObjectModified when its rows change.
#pragma once

#include "ContabSession.h"
#include "common/ComObject.h"

#include <mapiguid.h>
#include <mapispi.h>

#include <memory>

namespace KvxContab {

class CABLogon final : public KvxPlatform::ComObject<CABLogon, IABLogon> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IABLogon; }

    explicit CABLogon(std::shared_ptr<ContabSession> session) : m_session(std::move(session)) {}

    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP Logoff(ULONG ulFlags) override;
    STDMETHODIMP OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType,
                           LPUNKNOWN *lppUnk) override;
    STDMETHODIMP CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                 ULONG ulFlags, ULONG *lpulResult) override;
    STDMETHODIMP Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                        ULONG *lpulConnection) override;
    STDMETHODIMP Unadvise(ULONG ulConnection) override;
    STDMETHODIMP OpenStatusEntry(LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType, LPMAPISTATUS *lppEntry) override;
    STDMETHODIMP OpenTemplateID(ULONG cbTemplateID, LPENTRYID lpTemplateID, ULONG ulTemplateFlags,
                                LPMAPIPROP lpMAPIPropData, LPCIID lpInterface, LPMAPIPROP *lppMAPIPropNew,
                                LPMAPIPROP lpMAPIPropSibling) override;
    STDMETHODIMP GetOneOffTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP PrepareRecips(ULONG ulFlags, LPSPropTagArray lpPropTagArray, LPADRLIST lpRecipList) override;

private:
    ~CABLogon() override;

    std::shared_ptr<ContabSession> m_session;
};

}  // namespace KvxContab
