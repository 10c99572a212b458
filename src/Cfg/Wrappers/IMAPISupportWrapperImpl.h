// The forwarding wrapper of a support object: every IMAPISupport method, in MAPI's order, opens a
// log block "Korvex::Store::Wrappers::IMAPISupportWrapperImpl::<method>" and returns what the inner
// object's method answers for the same arguments.
//   auto *wrapped = new IMAPISupportWrapperImpl(support, TRUE);  // adds a reference to support
//   wrapped->AddRef();
#pragma once

#include <windows.h>
#include <mapiguid.h>
#include <mapispi.h>

#include "Com/ComWrapper.h"

// The 41 methods of IMAPISupport in MAPI's order: X(method, parameters, arguments).
#define KVX_SUPPORT_METHODS(X)                                                                                  \
    X(GetLastError, (HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError), (hResult, ulFlags, lppMAPIError)) \
    X(GetMemAllocRoutines,                                                                                      \
      (LPALLOCATEBUFFER * lpAllocateBuffer, LPALLOCATEMORE *lpAllocateMore, LPFREEBUFFER *lpFreeBuffer),        \
      (lpAllocateBuffer, lpAllocateMore, lpFreeBuffer))                                                         \
    X(Subscribe,                                                                                                \
      (LPNOTIFKEY lpKey, ULONG ulEventMask, ULONG ulFlags, LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection), \
      (lpKey, ulEventMask, ulFlags, lpAdviseSink, lpulConnection))                                              \
    X(Unsubscribe, (ULONG ulConnection), (ulConnection))                                                        \
    X(Notify, (LPNOTIFKEY lpKey, ULONG cNotification, LPNOTIFICATION lpNotifications, ULONG *lpulFlags),        \
      (lpKey, cNotification, lpNotifications, lpulFlags))                                                       \
    X(ModifyStatusRow, (ULONG cValues, LPSPropValue lpColumnVals, ULONG ulFlags), (cValues, lpColumnVals, ulFlags)) \
    X(OpenProfileSection, (LPMAPIUID lpUid, ULONG ulFlags, LPPROFSECT *lppProfileObj),                          \
      (lpUid, ulFlags, lppProfileObj))                                                                          \
    X(RegisterPreprocessor,                                                                                     \
      (LPMAPIUID lpMuid, LPTSTR lpszAdrType, LPTSTR lpszDLLName, LPSTR lpszPreprocess,                          \
       LPSTR lpszRemovePreprocessInfo, ULONG ulFlags),                                                          \
      (lpMuid, lpszAdrType, lpszDLLName, lpszPreprocess, lpszRemovePreprocessInfo, ulFlags))                    \
    X(NewUID, (LPMAPIUID lpMuid), (lpMuid))                                                                     \
    X(MakeInvalid, (ULONG ulFlags, LPVOID lpObject, ULONG ulRefCount, ULONG cMethods),                          \
      (ulFlags, lpObject, ulRefCount, cMethods))                                                                \
    X(SpoolerYield, (ULONG ulFlags), (ulFlags))                                                                 \
    X(SpoolerNotify, (ULONG ulFlags, LPVOID lpvData), (ulFlags, lpvData))                                       \
    X(CreateOneOff,                                                                                             \
      (LPTSTR lpszName, LPTSTR lpszAdrType, LPTSTR lpszAddress, ULONG ulFlags, ULONG *lpcbEntryID,              \
       LPENTRYID *lppEntryID),                                                                                  \
      (lpszName, lpszAdrType, lpszAddress, ulFlags, lpcbEntryID, lppEntryID))                                   \
    X(SetProviderUID, (LPMAPIUID lpProviderID, ULONG ulFlags), (lpProviderID, ulFlags))                         \
    X(CompareEntryIDs,                                                                                          \
      (ULONG cbEntry1, LPENTRYID lpEntry1, ULONG cbEntry2, LPENTRYID lpEntry2, ULONG ulCompareFlags,            \
       ULONG *lpulResult),                                                                                      \
      (cbEntry1, lpEntry1, cbEntry2, lpEntry2, ulCompareFlags, lpulResult))                                     \
    X(OpenTemplateID,                                                                                           \
      (ULONG cbTemplateID, LPENTRYID lpTemplateID, ULONG ulTemplateFlags, LPMAPIPROP lpMAPIPropData,            \
       LPCIID lpInterface, LPMAPIPROP *lppMAPIPropNew, LPMAPIPROP lpMAPIPropSibling),                           \
      (cbTemplateID, lpTemplateID, ulTemplateFlags, lpMAPIPropData, lpInterface, lppMAPIPropNew,                \
       lpMAPIPropSibling))                                                                                      \
    X(OpenEntry,                                                                                                \
      (ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulOpenFlags, ULONG *lpulObjType,         \
       LPUNKNOWN *lppUnk),                                                                                      \
      (cbEntryID, lpEntryID, lpInterface, ulOpenFlags, lpulObjType, lppUnk))                                    \
    X(GetOneOffTable, (ULONG ulFlags, LPMAPITABLE *lppTable), (ulFlags, lppTable))                              \
    X(Address, (ULONG * lpulUIParam, LPADRPARM lpAdrParms, LPADRLIST *lppAdrList),                              \
      (lpulUIParam, lpAdrParms, lppAdrList))                                                                    \
    X(Details,                                                                                                  \
      (ULONG * lpulUIParam, LPFNDISMISS lpfnDismiss, LPVOID lpvDismissContext, ULONG cbEntryID,                 \
       LPENTRYID lpEntryID, LPFNBUTTON lpfButtonCallback, LPVOID lpvButtonContext, LPTSTR lpszButtonText,       \
       ULONG ulFlags),                                                                                          \
      (lpulUIParam, lpfnDismiss, lpvDismissContext, cbEntryID, lpEntryID, lpfButtonCallback, lpvButtonContext,  \
       lpszButtonText, ulFlags))                                                                                \
    X(NewEntry,                                                                                                 \
      (ULONG ulUIParam, ULONG ulFlags, ULONG cbEIDContainer, LPENTRYID lpEIDContainer, ULONG cbEIDNewEntryTpl,  \
       LPENTRYID lpEIDNewEntryTpl, ULONG *lpcbEIDNewEntry, LPENTRYID *lppEIDNewEntry),                          \
      (ulUIParam, ulFlags, cbEIDContainer, lpEIDContainer, cbEIDNewEntryTpl, lpEIDNewEntryTpl, lpcbEIDNewEntry, \
       lppEIDNewEntry))                                                                                         \
    X(DoConfigPropsheet,                                                                                        \
      (ULONG ulUIParam, ULONG ulFlags, LPTSTR lpszTitle, LPMAPITABLE lpDisplayTable, LPMAPIPROP lpConfigData,   \
       ULONG ulTopPage),                                                                                        \
      (ulUIParam, ulFlags, lpszTitle, lpDisplayTable, lpConfigData, ulTopPage))                                 \
    X(CopyMessages,                                                                                             \
      (LPCIID lpSrcInterface, LPVOID lpSrcFolder, LPENTRYLIST lpMsgList, LPCIID lpDestInterface,                \
       LPVOID lpDestFolder, ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags),                         \
      (lpSrcInterface, lpSrcFolder, lpMsgList, lpDestInterface, lpDestFolder, ulUIParam, lpProgress, ulFlags))  \
    X(CopyFolder,                                                                                               \
      (LPCIID lpSrcInterface, LPVOID lpSrcFolder, ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpDestInterface, \
       LPVOID lpDestFolder, LPTSTR lszNewFolderName, ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags), \
      (lpSrcInterface, lpSrcFolder, cbEntryID, lpEntryID, lpDestInterface, lpDestFolder, lszNewFolderName,      \
       ulUIParam, lpProgress, ulFlags))                                                                         \
    X(DoCopyTo,                                                                                                 \
      (LPCIID lpSrcInterface, LPVOID lpSrcObj, ULONG ciidExclude, LPCIID rgiidExclude,                          \
       LPSPropTagArray lpExcludeProps, ULONG ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpDestInterface,      \
       LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems),                                      \
      (lpSrcInterface, lpSrcObj, ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam, lpProgress,              \
       lpDestInterface, lpDestObj, ulFlags, lppProblems))                                                       \
    X(DoCopyProps,                                                                                              \
      (LPCIID lpSrcInterface, LPVOID lpSrcObj, LPSPropTagArray lpIncludeProps, ULONG ulUIParam,                 \
       LPMAPIPROGRESS lpProgress, LPCIID lpDestInterface, LPVOID lpDestObj, ULONG ulFlags,                      \
       LPSPropProblemArray *lppProblems),                                                                       \
      (lpSrcInterface, lpSrcObj, lpIncludeProps, ulUIParam, lpProgress, lpDestInterface, lpDestObj, ulFlags,    \
       lppProblems))                                                                                            \
    X(DoProgressDialog, (ULONG ulUIParam, ULONG ulFlags, LPMAPIPROGRESS *lppProgress),                          \
      (ulUIParam, ulFlags, lppProgress))                                                                        \
    X(ReadReceipt, (ULONG ulFlags, LPMESSAGE lpReadMessage, LPMESSAGE *lppEmptyMessage),                        \
      (ulFlags, lpReadMessage, lppEmptyMessage))                                                                \
    X(PrepareSubmit, (LPMESSAGE lpMessage, ULONG *lpulFlags), (lpMessage, lpulFlags))                           \
    X(ExpandRecips, (LPMESSAGE lpMessage, ULONG *lpulFlags), (lpMessage, lpulFlags))                            \
    X(UpdatePAB, (ULONG ulFlags, LPMESSAGE lpMessage), (ulFlags, lpMessage))                                    \
    X(DoSentMail, (ULONG ulFlags, LPMESSAGE lpMessage), (ulFlags, lpMessage))                                   \
    X(OpenAddressBook, (LPCIID lpInterface, ULONG ulFlags, LPADRBOOK *lppAdrBook),                              \
      (lpInterface, ulFlags, lppAdrBook))                                                                       \
    X(Preprocess, (ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID), (ulFlags, cbEntryID, lpEntryID))       \
    X(CompleteMsg, (ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID), (ulFlags, cbEntryID, lpEntryID))      \
    X(StoreLogoffTransports, (ULONG * lpulFlags), (lpulFlags))                                                  \
    X(StatusRecips, (LPMESSAGE lpMessage, LPADRLIST lpRecipList), (lpMessage, lpRecipList))                     \
    X(WrapStoreEntryID,                                                                                         \
      (ULONG cbOrigEntry, LPENTRYID lpOrigEntry, ULONG *lpcbWrappedEntry, LPENTRYID *lppWrappedEntry),          \
      (cbOrigEntry, lpOrigEntry, lpcbWrappedEntry, lppWrappedEntry))                                            \
    X(ModifyProfile, (ULONG ulFlags), (ulFlags))                                                                \
    X(IStorageFromStream, (LPUNKNOWN lpUnkIn, LPCIID lpInterface, ULONG ulFlags, LPSTORAGE *lppStorageOut),     \
      (lpUnkIn, lpInterface, ulFlags, lppStorageOut))                                                           \
    X(GetSvcConfigSupportObj, (ULONG ulFlags, LPMAPISUP *lppSvcSupport), (ulFlags, lppSvcSupport))

namespace Korvex::Store::Wrappers {

class IMAPISupportWrapperImpl : public Util::ComWrapper<IMAPISupport, IID_IMAPISup> {
public:
    // addRef clear: the wrapper takes over the caller's reference on inner.
    IMAPISupportWrapperImpl(IMAPISupport *inner, BOOL addRef);
    ~IMAPISupportWrapperImpl() override;

#define KVX_SUPPORT_DECLARE(Method, Params, Args) STDMETHODIMP Method Params override;
    KVX_SUPPORT_METHODS(KVX_SUPPORT_DECLARE)
#undef KVX_SUPPORT_DECLARE
};

}  // namespace Korvex::Store::Wrappers
