// The forwarding methods that the wrappers of Korvex::Store::Wrappers share: each opens a log
// block named after the class and the method ("Korvex::Store::Wrappers::<class>::<method>") with
// the class's area and level, calls the same method of the inner object with the caller's
// arguments and returns its result unchanged.
//   KVX_WRAP_PROP_COMMON(KVX_WRAP_FORWARD, IAttachWrapperImpl)
// The lists name each method with its parameters and its arguments, grouped as the interfaces
// group them; a class writes the methods that do more by hand.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>

#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"

#define KVX_WRAP_NAME(Class, Method) L"Korvex::Store::Wrappers::" #Class "::" #Method

// The plain forwarder, with the class's kCallArea and kCallLevel.
#define KVX_WRAP_FORWARD(Class, Method, Params, Args)                                                 \
    STDMETHODIMP Class::Method Params                                                                 \
    {                                                                                                 \
        CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(Class, Method), IdText());               \
        return m_pInner->Method Args;                                                                 \
    }

// The constructor (taking over the creator's reference) and the destructor, each with a block
// of area MAPI and level constructors and destructors unless the class says otherwise.
#define KVX_WRAP_CTOR_DTOR(Class, Interface, Area)                                                    \
    Class::Class(Interface *inner) : ComWrapper(inner, FALSE)                                         \
    {                                                                                                 \
        CLogBlock block(Area, Korvex::Util::LogBits::FnCtorDtor, KVX_WRAP_NAME(Class, Class), IdText()); \
    }                                                                                                 \
    Class::~Class()                                                                                   \
    {                                                                                                 \
        CLogBlock block(Area, Korvex::Util::LogBits::FnCtorDtor, KVX_WRAP_NAME(Class, ~Class), IdText()); \
    }

// IMAPIProp, without OpenProperty, SetProps and DeleteProps (each class writes those).
#define KVX_WRAP_PROP_COMMON(X, C)                                                                    \
    X(C, GetLastError, (HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError),                   \
      (hResult, ulFlags, lppMAPIError))                                                               \
    X(C, SaveChanges, (ULONG ulFlags), (ulFlags))                                                     \
    X(C, GetProps, (LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues, LPSPropValue *lppPropArray), \
      (lpPropTagArray, ulFlags, lpcValues, lppPropArray))                                             \
    X(C, GetPropList, (ULONG ulFlags, LPSPropTagArray *lppPropTagArray), (ulFlags, lppPropTagArray)) \
    X(C, CopyTo,                                                                                      \
      (ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG ulUIParam,        \
       LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,                 \
       LPSPropProblemArray *lppProblems),                                                             \
      (ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj, ulFlags, \
       lppProblems))                                                                                  \
    X(C, CopyProps,                                                                                   \
      (LPSPropTagArray lpIncludeProps, ULONG ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface, \
       LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems),                            \
      (lpIncludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj, ulFlags, lppProblems))          \
    X(C, GetNamesFromIDs,                                                                             \
      (LPSPropTagArray * lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags, ULONG *lpcPropNames,        \
       LPMAPINAMEID **lpppPropNames),                                                                 \
      (lppPropTags, lpPropSetGuid, ulFlags, lpcPropNames, lpppPropNames))                             \
    X(C, GetIDsFromNames,                                                                             \
      (ULONG cPropNames, LPMAPINAMEID *lppPropNames, ULONG ulFlags, LPSPropTagArray *lppPropTags),    \
      (cPropNames, lppPropNames, ulFlags, lppPropTags))

#define KVX_WRAP_PROP_OPENPROPERTY(X, C)                                                              \
    X(C, OpenProperty, (ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags, LPUNKNOWN *lppUnk), \
      (ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk))
#define KVX_WRAP_PROP_SETPROPS(X, C)                                                                  \
    X(C, SetProps, (ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems),       \
      (cValues, lpPropArray, lppProblems))
#define KVX_WRAP_PROP_DELETEPROPS(X, C)                                                               \
    X(C, DeleteProps, (LPSPropTagArray lpPropTagArray, LPSPropProblemArray *lppProblems),             \
      (lpPropTagArray, lppProblems))

// IMAPIContainer and IMAPIFolder, without CreateFolder.
#define KVX_WRAP_FOLDER_PLAIN(X, C)                                                                   \
    X(C, GetContentsTable, (ULONG ulFlags, LPMAPITABLE *lppTable), (ulFlags, lppTable))               \
    X(C, GetHierarchyTable, (ULONG ulFlags, LPMAPITABLE *lppTable), (ulFlags, lppTable))              \
    X(C, OpenEntry,                                                                                   \
      (ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType,    \
       LPUNKNOWN *lppUnk),                                                                            \
      (cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk))                              \
    X(C, SetSearchCriteria, (LPSRestriction lpRestriction, LPENTRYLIST lpContainerList, ULONG ulSearchFlags), \
      (lpRestriction, lpContainerList, ulSearchFlags))                                                \
    X(C, GetSearchCriteria,                                                                           \
      (ULONG ulFlags, LPSRestriction * lppRestriction, LPENTRYLIST * lppContainerList, ULONG * lpulSearchState), \
      (ulFlags, lppRestriction, lppContainerList, lpulSearchState))                                   \
    X(C, CreateMessage, (LPCIID lpInterface, ULONG ulFlags, LPMESSAGE *lppMessage), (lpInterface, ulFlags, lppMessage)) \
    X(C, CopyMessages,                                                                                \
      (LPENTRYLIST lpMsgList, LPCIID lpInterface, LPVOID lpDestFolder, ULONG ulUIParam, LPMAPIPROGRESS lpProgress, \
       ULONG ulFlags),                                                                                \
      (lpMsgList, lpInterface, lpDestFolder, ulUIParam, lpProgress, ulFlags))                         \
    X(C, DeleteMessages, (LPENTRYLIST lpMsgList, ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags), \
      (lpMsgList, ulUIParam, lpProgress, ulFlags))                                                    \
    X(C, CopyFolder,                                                                                  \
      (ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, LPVOID lpDestFolder, LPTSTR lpszNewFolderName, \
       ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags),                                    \
      (cbEntryID, lpEntryID, lpInterface, lpDestFolder, lpszNewFolderName, ulUIParam, lpProgress, ulFlags)) \
    X(C, DeleteFolder,                                                                                \
      (ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags), \
      (cbEntryID, lpEntryID, ulUIParam, lpProgress, ulFlags))                                         \
    X(C, SetReadFlags, (LPENTRYLIST lpMsgList, ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags), \
      (lpMsgList, ulUIParam, lpProgress, ulFlags))                                                    \
    X(C, GetMessageStatus, (ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags, ULONG *lpulMessageStatus), \
      (cbEntryID, lpEntryID, ulFlags, lpulMessageStatus))                                             \
    X(C, SetMessageStatus,                                                                            \
      (ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulNewStatus, ULONG ulNewStatusMask, ULONG *lpulOldStatus), \
      (cbEntryID, lpEntryID, ulNewStatus, ulNewStatusMask, lpulOldStatus))                            \
    X(C, SaveContentsSort, (LPSSortOrderSet lpSortCriteria, ULONG ulFlags), (lpSortCriteria, ulFlags)) \
    X(C, EmptyFolder, (ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags), (ulUIParam, lpProgress, ulFlags))

#define KVX_WRAP_MESSAGE(X, C)                                                                        \
    X(C, GetAttachmentTable, (ULONG ulFlags, LPMAPITABLE *lppTable), (ulFlags, lppTable))             \
    X(C, OpenAttach, (ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH *lppAttach), \
      (ulAttachmentNum, lpInterface, ulFlags, lppAttach))                                             \
    X(C, CreateAttach, (LPCIID lpInterface, ULONG ulFlags, ULONG *lpulAttachmentNum, LPATTACH *lppAttach), \
      (lpInterface, ulFlags, lpulAttachmentNum, lppAttach))                                           \
    X(C, DeleteAttach, (ULONG ulAttachmentNum, ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags), \
      (ulAttachmentNum, ulUIParam, lpProgress, ulFlags))                                              \
    X(C, GetRecipientTable, (ULONG ulFlags, LPMAPITABLE *lppTable), (ulFlags, lppTable))              \
    X(C, ModifyRecipients, (ULONG ulFlags, LPADRLIST lpMods), (ulFlags, lpMods))                      \
    X(C, SubmitMessage, (ULONG ulFlags), (ulFlags))                                                   \
    X(C, SetReadFlag, (ULONG ulFlags), (ulFlags))

// IMsgStore without CompareEntryIDs.
#define KVX_WRAP_STORE(X, C)                                                                          \
    X(C, Advise,                                                                                      \
      (ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection), \
      (cbEntryID, lpEntryID, ulEventMask, lpAdviseSink, lpulConnection))                              \
    X(C, Unadvise, (ULONG ulConnection), (ulConnection))                                              \
    X(C, OpenEntry,                                                                                   \
      (ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType,    \
       LPUNKNOWN *lppUnk),                                                                            \
      (cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk))                              \
    X(C, SetReceiveFolder, (LPTSTR lpszMessageClass, ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID), \
      (lpszMessageClass, ulFlags, cbEntryID, lpEntryID))                                              \
    X(C, GetReceiveFolder,                                                                            \
      (LPTSTR lpszMessageClass, ULONG ulFlags, ULONG *lpcbEntryID, LPENTRYID *lppEntryID,              \
       LPTSTR *lppszExplicitClass),                                                                   \
      (lpszMessageClass, ulFlags, lpcbEntryID, lppEntryID, lppszExplicitClass))                       \
    X(C, GetReceiveFolderTable, (ULONG ulFlags, LPMAPITABLE *lppTable), (ulFlags, lppTable))          \
    X(C, StoreLogoff, (ULONG * lpulFlags), (lpulFlags))                                               \
    X(C, AbortSubmit, (ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags), (cbEntryID, lpEntryID, ulFlags)) \
    X(C, GetOutgoingQueue, (ULONG ulFlags, LPMAPITABLE *lppTable), (ulFlags, lppTable))               \
    X(C, SetLockState, (LPMESSAGE lpMessage, ULONG ulLockState), (lpMessage, ulLockState))            \
    X(C, FinishedMsg, (ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID), (ulFlags, cbEntryID, lpEntryID)) \
    X(C, NotifyNewMail, (LPNOTIFICATION lpNotification), (lpNotification))

#define KVX_WRAP_COMPARE_ENTRY_IDS(X, C)                                                              \
    X(C, CompareEntryIDs,                                                                             \
      (ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2, ULONG ulFlags,  \
       ULONG *lpulResult),                                                                            \
      (cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, ulFlags, lpulResult))

// IMSLogon without CompareEntryIDs.
#define KVX_WRAP_LOGON(X, C)                                                                          \
    X(C, GetLastError, (HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError),                   \
      (hResult, ulFlags, lppMAPIError))                                                               \
    X(C, Logoff, (ULONG * lpulFlags), (lpulFlags))                                                    \
    X(C, OpenEntry,                                                                                   \
      (ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType,    \
       LPUNKNOWN *lppUnk),                                                                            \
      (cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk))                              \
    X(C, Advise,                                                                                      \
      (ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection), \
      (cbEntryID, lpEntryID, ulEventMask, lpAdviseSink, lpulConnection))                              \
    X(C, Unadvise, (ULONG ulConnection), (ulConnection))                                              \
    X(C, OpenStatusEntry, (LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType, LPVOID *lppEntry),  \
      (lpInterface, ulFlags, lpulObjType, lppEntry))

// IMSProvider without Shutdown.
#define KVX_WRAP_PROVIDER(X, C)                                                                       \
    X(C, Logon,                                                                                       \
      (LPMAPISUP lpMAPISup, ULONG ulUIParam, LPTSTR lpszProfileName, ULONG cbEntryID, LPENTRYID lpEntryID, \
       ULONG ulFlags, LPCIID lpInterface, ULONG *lpcbSpoolSecurity, LPBYTE *lppbSpoolSecurity,         \
       LPMAPIERROR *lppMAPIError, LPMSLOGON *lppMSLogon, LPMDB *lppMDB),                              \
      (lpMAPISup, ulUIParam, lpszProfileName, cbEntryID, lpEntryID, ulFlags, lpInterface, lpcbSpoolSecurity, \
       lppbSpoolSecurity, lppMAPIError, lppMSLogon, lppMDB))                                          \
    X(C, SpoolerLogon,                                                                                \
      (LPMAPISUP lpMAPISup, ULONG ulUIParam, LPTSTR lpszProfileName, ULONG cbEntryID, LPENTRYID lpEntryID, \
       ULONG ulFlags, LPCIID lpInterface, ULONG cbSpoolSecurity, LPBYTE lpbSpoolSecurity,              \
       LPMAPIERROR *lppMAPIError, LPMSLOGON *lppMSLogon, LPMDB *lppMDB),                              \
      (lpMAPISup, ulUIParam, lpszProfileName, cbEntryID, lpEntryID, ulFlags, lpInterface, cbSpoolSecurity, \
       lpbSpoolSecurity, lppMAPIError, lppMSLogon, lppMDB))                                           \
    X(C, CompareStoreIDs,                                                                             \
      (ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2, ULONG ulFlags,  \
       ULONG *lpulResult),                                                                            \
      (cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, ulFlags, lpulResult))

// IMAPITable without GetRowCount, SeekRow and QueryPosition.
#define KVX_WRAP_TABLE(X, C)                                                                          \
    X(C, GetLastError, (HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError),                   \
      (hResult, ulFlags, lppMAPIError))                                                               \
    X(C, Advise, (ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection),           \
      (ulEventMask, lpAdviseSink, lpulConnection))                                                    \
    X(C, Unadvise, (ULONG ulConnection), (ulConnection))                                              \
    X(C, GetStatus, (ULONG * lpulTableStatus, ULONG * lpulTableType), (lpulTableStatus, lpulTableType)) \
    X(C, SetColumns, (LPSPropTagArray lpPropTagArray, ULONG ulFlags), (lpPropTagArray, ulFlags))     \
    X(C, QueryColumns, (ULONG ulFlags, LPSPropTagArray *lpPropTagArray), (ulFlags, lpPropTagArray))  \
    X(C, SeekRowApprox, (ULONG ulNumerator, ULONG ulDenominator), (ulNumerator, ulDenominator))       \
    X(C, FindRow, (LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags), (lpRestriction, bkOrigin, ulFlags)) \
    X(C, Restrict, (LPSRestriction lpRestriction, ULONG ulFlags), (lpRestriction, ulFlags))           \
    X(C, CreateBookmark, (BOOKMARK * lpbkPosition), (lpbkPosition))                                   \
    X(C, FreeBookmark, (BOOKMARK bkPosition), (bkPosition))                                           \
    X(C, SortTable, (LPSSortOrderSet lpSortCriteria, ULONG ulFlags), (lpSortCriteria, ulFlags))       \
    X(C, QuerySortOrder, (LPSSortOrderSet * lppSortCriteria), (lppSortCriteria))                      \
    X(C, QueryRows, (LONG lRowCount, ULONG ulFlags, LPSRowSet *lppRows), (lRowCount, ulFlags, lppRows)) \
    X(C, Abort, (), ())                                                                               \
    X(C, ExpandRow,                                                                                   \
      (ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount, ULONG ulFlags, LPSRowSet *lppRows, \
       ULONG *lpulMoreRows),                                                                          \
      (cbInstanceKey, pbInstanceKey, ulRowCount, ulFlags, lppRows, lpulMoreRows))                     \
    X(C, CollapseRow, (ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulFlags, ULONG *lpulRowCount), \
      (cbInstanceKey, pbInstanceKey, ulFlags, lpulRowCount))                                          \
    X(C, WaitForCompletion, (ULONG ulFlags, ULONG ulTimeout, ULONG *lpulTableStatus),                 \
      (ulFlags, ulTimeout, lpulTableStatus))                                                          \
    X(C, GetCollapseState,                                                                            \
      (ULONG ulFlags, ULONG cbInstanceKey, LPBYTE lpbInstanceKey, ULONG *lpcbCollapseState,            \
       LPBYTE *lppbCollapseState),                                                                    \
      (ulFlags, cbInstanceKey, lpbInstanceKey, lpcbCollapseState, lppbCollapseState))                 \
    X(C, SetCollapseState, (ULONG ulFlags, ULONG cbCollapseState, LPBYTE pbCollapseState, BOOKMARK *lpbkLocation), \
      (ulFlags, cbCollapseState, pbCollapseState, lpbkLocation))
