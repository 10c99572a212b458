// The support object that the store provider hands the personal-folders provider in place of
// MAPI's own: every call is logged and forwarded; status rows name the system's store type (and
// are kept from the status table during the inner logon), an embedded store's provider inside the
// calendar helper finds its parent provider's section, and read receipts get their disposition.
//   auto *wrapped = new KorvexMAPISupport(support, params.ServiceType(), parentUid);
//   wrapped->AddRef();
//   wrapped->SetCallingInnerLogon(true);  pst->Logon(wrapped, ...);  wrapped->SetCallingInnerLogon(false);
#pragma once

#include <windows.h>
#include <mapispi.h>

#include "Com/ComWrapper.h"
#include "KvxExports.h"
#include "Mapi/KvmsServiceType.h"

namespace Korvex::Mapi {

class KVXRPC_API KorvexMAPISupport : public Util::ComWrapper<IMAPISupport, IID_IMAPISup> {
public:
    KorvexMAPISupport(IMAPISupport *inner, KVMS_SERVICE_TYPE kind, const MAPIUID &parentUid);

    ULONG STDMETHODCALLTYPE Release() override;

    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP GetMemAllocRoutines(LPALLOCATEBUFFER *lpAllocateBuffer, LPALLOCATEMORE *lpAllocateMore,
                                     LPFREEBUFFER *lpFreeBuffer) override;
    STDMETHODIMP Subscribe(LPNOTIFKEY lpKey, ULONG ulEventMask, ULONG ulFlags, LPMAPIADVISESINK lpAdviseSink,
                           ULONG *lpulConnection) override;
    STDMETHODIMP Unsubscribe(ULONG ulConnection) override;
    STDMETHODIMP Notify(LPNOTIFKEY lpKey, ULONG cNotification, LPNOTIFICATION lpNotifications,
                        ULONG *lpulFlags) override;
    STDMETHODIMP ModifyStatusRow(ULONG cValues, LPSPropValue lpColumnVals, ULONG ulFlags) override;
    STDMETHODIMP OpenProfileSection(LPMAPIUID lpUid, ULONG ulFlags, LPPROFSECT *lppProfileObj) override;
    STDMETHODIMP RegisterPreprocessor(LPMAPIUID lpMuid, LPTSTR lpszAdrType, LPTSTR lpszDLLName,
                                      LPSTR lpszPreprocess, LPSTR lpszRemovePreprocessInfo, ULONG ulFlags) override;
    STDMETHODIMP NewUID(LPMAPIUID lpMuid) override;
    STDMETHODIMP MakeInvalid(ULONG ulFlags, LPVOID lpObject, ULONG ulRefCount, ULONG cMethods) override;
    STDMETHODIMP SpoolerYield(ULONG ulFlags) override;
    STDMETHODIMP SpoolerNotify(ULONG ulFlags, LPVOID lpvData) override;
    STDMETHODIMP CreateOneOff(LPTSTR lpszName, LPTSTR lpszAdrType, LPTSTR lpszAddress, ULONG ulFlags,
                              ULONG *lpcbEntryID, LPENTRYID *lppEntryID) override;
    STDMETHODIMP SetProviderUID(LPMAPIUID lpProviderID, ULONG ulFlags) override;
    STDMETHODIMP CompareEntryIDs(ULONG cbEntry1, LPENTRYID lpEntry1, ULONG cbEntry2, LPENTRYID lpEntry2,
                                 ULONG ulCompareFlags, ULONG *lpulResult) override;
    STDMETHODIMP OpenTemplateID(ULONG cbTemplateID, LPENTRYID lpTemplateID, ULONG ulTemplateFlags,
                                LPMAPIPROP lpMAPIPropData, LPCIID lpInterface, LPMAPIPROP *lppMAPIPropNew,
                                LPMAPIPROP lpMAPIPropSibling) override;
    STDMETHODIMP OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulOpenFlags,
                           ULONG *lpulObjType, LPUNKNOWN *lppUnk) override;
    STDMETHODIMP GetOneOffTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP Address(ULONG *lpulUIParam, LPADRPARM lpAdrParms, LPADRLIST *lppAdrList) override;
    STDMETHODIMP Details(ULONG *lpulUIParam, LPFNDISMISS lpfnDismiss, LPVOID lpvDismissContext, ULONG cbEntryID,
                         LPENTRYID lpEntryID, LPFNBUTTON lpfButtonCallback, LPVOID lpvButtonContext,
                         LPTSTR lpszButtonText, ULONG ulFlags) override;
    STDMETHODIMP NewEntry(ULONG ulUIParam, ULONG ulFlags, ULONG cbEIDContainer, LPENTRYID lpEIDContainer,
                          ULONG cbEIDNewEntryTpl, LPENTRYID lpEIDNewEntryTpl, ULONG *lpcbEIDNewEntry,
                          LPENTRYID *lppEIDNewEntry) override;
    STDMETHODIMP DoConfigPropsheet(ULONG ulUIParam, ULONG ulFlags, LPTSTR lpszTitle, LPMAPITABLE lpDisplayTable,
                                   LPMAPIPROP lpCOnfigData, ULONG ulTopPage) override;
    STDMETHODIMP CopyMessages(LPCIID lpSrcInterface, LPVOID lpSrcFolder, LPENTRYLIST lpMsgList,
                              LPCIID lpDestInterface, LPVOID lpDestFolder, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                              ULONG ulFlags) override;
    STDMETHODIMP CopyFolder(LPCIID lpSrcInterface, LPVOID lpSrcFolder, ULONG cbEntryID, LPENTRYID lpEntryID,
                            LPCIID lpDestInterface, LPVOID lpDestFolder, LPTSTR lszNewFolderName, ULONG ulUIParam,
                            LPMAPIPROGRESS lpProgress, ULONG ulFlags) override;
    STDMETHODIMP DoCopyTo(LPCIID lpSrcInterface, LPVOID lpSrcObj, ULONG ciidExclude, LPCIID rgiidExclude,
                          LPSPropTagArray lpExcludeProps, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                          LPCIID lpDestInterface, LPVOID lpDestObj, ULONG ulFlags,
                          LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP DoCopyProps(LPCIID lpSrcInterface, LPVOID lpSrcObj, LPSPropTagArray lpIncludeProps, ULONG ulUIParam,
                             LPMAPIPROGRESS lpProgress, LPCIID lpDestInterface, LPVOID lpDestObj, ULONG ulFlags,
                             LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP DoProgressDialog(ULONG ulUIParam, ULONG ulFlags, LPMAPIPROGRESS *lppProgress) override;
    STDMETHODIMP ReadReceipt(ULONG ulFlags, LPMESSAGE lpReadMessage, LPMESSAGE *lppEmptyMessage) override;
    STDMETHODIMP PrepareSubmit(LPMESSAGE lpMessage, ULONG *lpulFlags) override;
    STDMETHODIMP ExpandRecips(LPMESSAGE lpMessage, ULONG *lpulFlags) override;
    STDMETHODIMP UpdatePAB(ULONG ulFlags, LPMESSAGE lpMessage) override;
    STDMETHODIMP DoSentMail(ULONG ulFlags, LPMESSAGE lpMessage) override;
    STDMETHODIMP OpenAddressBook(LPCIID lpInterface, ULONG ulFlags, LPADRBOOK *lppAdrBook) override;
    STDMETHODIMP Preprocess(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) override;
    STDMETHODIMP CompleteMsg(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) override;
    STDMETHODIMP StoreLogoffTransports(ULONG *lpulFlags) override;
    STDMETHODIMP StatusRecips(LPMESSAGE lpMessage, LPADRLIST lpRecipList) override;
    STDMETHODIMP WrapStoreEntryID(ULONG cbOrigEntry, LPENTRYID lpOrigEntry, ULONG *lpcbWrappedEntry,
                                  LPENTRYID *lppWrappedEntry) override;
    STDMETHODIMP ModifyProfile(ULONG ulFlags) override;
    STDMETHODIMP IStorageFromStream(LPUNKNOWN lpUnkIn, LPCIID lpInterface, ULONG ulFlags,
                                    LPSTORAGE *lppStorageOut) override;
    STDMETHODIMP GetSvcConfigSupportObj(ULONG ulFlags, LPMAPISUP *lppSvcSupport) override;

    ~KorvexMAPISupport() override;

    void SetCallingInnerLogon(bool calling) { m_bCallingInnerLogon = calling; }
    bool GetCallingInnerLogon() const { return m_bCallingInnerLogon; }

private:
    // The parent provider's section, for an embedded store's provider logging on in the calendar
    // helper; false when it cannot be found (the caller then opens its own).
    bool OpenParentSection(ULONG flags, LPPROFSECT *section, HRESULT &result);

    KVMS_SERVICE_TYPE m_eServiceType;
    MAPIUID m_uidParent;
    volatile bool m_bCallingInnerLogon;
    ULONG m_nInstance;

    static volatile LONG m_cKorvexMAPISupport;
};

}  // namespace Korvex::Mapi
