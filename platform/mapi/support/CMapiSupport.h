// IMAPISupport: the support object MAPI hands a provider at logon (one per provider logon) or a
// service entry during configuration. Its own profile section is the provider's (the service's for
// a service entry); calls that need a session go to the session that made it.
#pragma once

#include "SupportHost.h"
#include "common/ComObject.h"

#include <mapispi.h>

#include <memory>
#include <string>

namespace KvxMapi::Support {

struct SupportContext {
    std::wstring profile;
    MAPIUID ownSection{};        // the provider's section, or the service's for a service entry
    MAPIUID service{};
    std::wstring providerDll;    // as the profile names it, for wrapped store ids
    ULONG resourceType = 0;      // 0 for a service entry
    std::weak_ptr<SupportHost> host;
};

class CMapiSupport final : public KvxPlatform::ComObject<CMapiSupport, IMAPISupport> {
public:
    static bool Answers(REFIID riid);

    explicit CMapiSupport(SupportContext context) : m_context(std::move(context)) {}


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

    const SupportContext &Context() const { return m_context; }

private:
    std::shared_ptr<SupportHost> Host() const { return m_context.host.lock(); }

    SupportContext m_context;
};

}  // namespace KvxMapi::Support
