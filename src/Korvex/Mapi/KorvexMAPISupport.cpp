#include "Mapi/KorvexMAPISupport.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapix.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Diagnostics/MapiDump.h"
#include "Environment/ProcessIdentity.h"
#include "KorvexTrace.h"
#include "Mapi/Memory.h"
#include "Mapi/PropRead.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

#ifndef MAPI_FORCE_ACCESS
#define MAPI_FORCE_ACCESS ((ULONG)0x00080000)
#endif
#ifndef PR_REPORT_DISPOSITION_W
#define PR_REPORT_DISPOSITION_W PROP_TAG(PT_UNICODE, 0x0080)
#endif
#ifndef PR_REPORT_DISPOSITION_MODE_W
#define PR_REPORT_DISPOSITION_MODE_W PROP_TAG(PT_UNICODE, 0x0081)
#endif

namespace Korvex::Mapi {

namespace {

using Util::LogBits::AreaMAPI;
using Util::LogBits::FnAPI;
using Util::LogBits::FnDetailed;
using Util::ScopedBuffer;
using Util::ScopedInterface;

const wchar_t kSupportSource[] = L"src\\Korvex\\Mapi\\KorvexMAPISupport.cpp";

// The class's base has a kSource of its own.
#define KVX_SUPPORT_ERROR(function) \
    TraceVarArgs(true, true, 0, ::Korvex::Util::LogBits::Error, kSupportSource, function, __LINE__, false)
#define KVX_SUPPORT_FN(name) L"Korvex::Mapi::KorvexMAPISupport::" name
// The entry and exit lines of a forwarded call, with the wrapper's text as the parameters.
#define KVX_SUPPORT_BLOCK(name, level) CLogBlock block(AreaMAPI, level, KVX_SUPPORT_FN(name), IdText())
#define KVX_SUPPORT_COMMENT(level) KVX_RPC_COMMENT(AreaMAPI, level)

// Per service kind: the provider GUID of the status row and its display text.
struct StoreTypeRow {
    GUID provider;
    const char *display;
};

const StoreTypeRow kStoreTypes[] = {
    {{0xD00FDE68, 0x3E80, 0x4F8C, {0x89, 0x9D, 0xD9, 0xDD, 0x16, 0xBA, 0x7D, 0x1D}}, "Korvex Private Primary Mailbox"},
    {{0xFA9628A0, 0xF223, 0x4D5D, {0xB3, 0x14, 0xE0, 0x1B, 0xC8, 0x10, 0x05, 0x72}}, "Korvex Private Delegate Mailbox"},
    {{0x10314ABE, 0x0B2A, 0x46DC, {0xB4, 0xB2, 0x49, 0x2A, 0xEB, 0xB3, 0x84, 0xCB}}, "Korvex Private Delegate Mailbox"},
};

const StoreTypeRow &StoreTypeOf(KVMS_SERVICE_TYPE kind)
{
    const auto index = static_cast<size_t>(kind);
    return kStoreTypes[index < std::size(kStoreTypes) ? index : 0];
}

std::wstring UidText(const MAPIUID *uid)
{
    if (!uid) {
        return L"NULL";
    }
    return IIDString(*reinterpret_cast<const GUID *>(uid));
}

// Sets a text property the message lacks (the message is not saved here).
void SetMissingText(IMessage *message, ULONG tag, const wchar_t *text)
{
    ScopedBuffer<SPropValue> present;
    ReadOneProp(message, tag, MAPI_UNICODE, present);
    if (present) {
        return;
    }
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = const_cast<wchar_t *>(text);
    message->SetProps(1, &value, nullptr);
}

}  // namespace

volatile LONG KorvexMAPISupport::m_cKorvexMAPISupport = 0;

KorvexMAPISupport::KorvexMAPISupport(IMAPISupport *inner, KVMS_SERVICE_TYPE kind, const MAPIUID &parentUid)
    : ComWrapper(inner, TRUE), m_eServiceType(kind), m_uidParent(parentUid), m_bCallingInnerLogon(false),
      m_nInstance(static_cast<ULONG>(InterlockedIncrement(&m_cKorvexMAPISupport)))
{
    wchar_t text[128];
    swprintf(text, std::size(text), L"p:%p i:%p t:%-4X KorvexMAPISupport #%-3d", static_cast<void *>(this),
             static_cast<void *>(inner), static_cast<unsigned>(GetCurrentThreadId()), static_cast<int>(m_nInstance));
    SetIdText(text);
}

KorvexMAPISupport::~KorvexMAPISupport()
{
    CLogBlock block(AreaMAPI, Util::LogBits::FnInternal, KVX_SUPPORT_FN("~KorvexMAPISupport"), IdText());
}

// The count falls by one atomically, so of two last releases on two threads only one destroys.
ULONG KorvexMAPISupport::Release()
{
    const LONG count = InterlockedDecrement(&m_lRefCount);
    if (count != 0) {
        return static_cast<ULONG>(count);
    }
    CLogBlock block(AreaMAPI, FnAPI, KVX_SUPPORT_FN("Release"), std::wstring());
    const int inner = GetInnerRefCount();
    const std::wstring id = IdText();
    void *innerObject = Inner();
    delete this;
    if (inner == 1) {
        KVX_SUPPORT_COMMENT(Util::LogBits::CmntIUnknown)(
            L"pWrappedSupport '%s' DESTRUCTED causing inner RAW SupObj %X DESTRUCTION", id.c_str(),
            static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(innerObject)));
    } else {
        KVX_SUPPORT_COMMENT(Util::LogBits::CmntIUnknown)(
            L"pWrappedSupport '%s' DESTRUCTED leaving inner RAW SupObj %X with RefCount %d", id.c_str(),
            static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(innerObject)), inner - 1);
    }
    return 0;
}

STDMETHODIMP KorvexMAPISupport::GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError)
{
    KVX_SUPPORT_BLOCK("GetLastError", FnAPI);
    return Inner()->GetLastError(hResult, ulFlags, lppMAPIError);
}

STDMETHODIMP KorvexMAPISupport::GetMemAllocRoutines(LPALLOCATEBUFFER *lpAllocateBuffer,
                                                    LPALLOCATEMORE *lpAllocateMore, LPFREEBUFFER *lpFreeBuffer)
{
    KVX_SUPPORT_BLOCK("GetMemAllocRoutines", FnDetailed);
    return Inner()->GetMemAllocRoutines(lpAllocateBuffer, lpAllocateMore, lpFreeBuffer);
}

STDMETHODIMP KorvexMAPISupport::Subscribe(LPNOTIFKEY lpKey, ULONG ulEventMask, ULONG ulFlags,
                                          LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection)
{
    KVX_SUPPORT_BLOCK("Subscribe", FnDetailed);
    return Inner()->Subscribe(lpKey, ulEventMask, ulFlags, lpAdviseSink, lpulConnection);
}

STDMETHODIMP KorvexMAPISupport::Unsubscribe(ULONG ulConnection)
{
    KVX_SUPPORT_BLOCK("Unsubscribe", FnDetailed);
    return Inner()->Unsubscribe(ulConnection);
}

STDMETHODIMP KorvexMAPISupport::Notify(LPNOTIFKEY lpKey, ULONG cNotification, LPNOTIFICATION lpNotifications,
                                       ULONG *lpulFlags)
{
    return Inner()->Notify(lpKey, cNotification, lpNotifications, lpulFlags);
}

// The row goes on as a copy with the kind's provider GUID and display text: the caller's values
// stay as they were.
STDMETHODIMP KorvexMAPISupport::ModifyStatusRow(ULONG cValues, LPSPropValue lpColumnVals, ULONG ulFlags)
{
    KVX_SUPPORT_BLOCK("ModifyStatusRow", FnAPI);
    KVX_SUPPORT_COMMENT(Util::LogBits::Param)(L"ulFlags(%d)", static_cast<int>(ulFlags));
    if (lpColumnVals) {
        DumpPropValues(Util::LogBits::Props, cValues, lpColumnVals, false);
    }
    if (m_bCallingInnerLogon) {
        KVX_SUPPORT_COMMENT(Util::LogBits::General)(L"Ignoring ModifyStatusRow() request");
        return S_OK;
    }
    if (!lpColumnVals) {
        return Inner()->ModifyStatusRow(cValues, lpColumnVals, ulFlags);
    }
    const StoreTypeRow &type = StoreTypeOf(m_eServiceType);
    std::vector<SPropValue> row(lpColumnVals, lpColumnVals + cValues);
    for (SPropValue &value : row) {
        if (value.ulPropTag == PR_MDB_PROVIDER) {
            value.Value.bin.cb = sizeof(GUID);
            value.Value.bin.lpb = reinterpret_cast<BYTE *>(const_cast<GUID *>(&type.provider));
        } else if (PROP_ID(value.ulPropTag) == PROP_ID(PR_PROVIDER_DISPLAY_A)) {
            value.ulPropTag = PR_PROVIDER_DISPLAY_A;
            value.Value.lpszA = const_cast<char *>(type.display);
        }
    }
    return Inner()->ModifyStatusRow(cValues, row.data(), ulFlags);
}

bool KorvexMAPISupport::OpenParentSection(ULONG flags, LPPROFSECT *section, HRESULT &result)
{
    const wchar_t *function = KVX_SUPPORT_FN("OpenProfileSection");
    ScopedInterface<IProfSect> own;
    HRESULT hr = Inner()->OpenProfileSection(nullptr, 0, own.Out());
    if (FAILED(hr) || !own) {
        KVX_SUPPORT_ERROR(function)(L"Failed to open default provider profile section, hr = 0x%x",
                                static_cast<unsigned>(hr));
        return false;
    }
    ScopedBuffer<SPropValue> name;
    hr = ReadOneProp(own.Get(), PR_PROFILE_NAME_W, MAPI_UNICODE, name);
    if (FAILED(hr) || !name || name->ulPropTag != PR_PROFILE_NAME_W || !name->Value.lpszW) {
        KVX_SUPPORT_ERROR(function)(L"Failed to get PR_PROFILE_NAME, hr = 0x%x",
                                static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
        return false;
    }
    ScopedInterface<IProfAdmin> profiles;
    hr = MAPIAdminProfiles(0, profiles.Out());
    if (FAILED(hr) || !profiles) {
        KVX_SUPPORT_ERROR(function)(L"MAPIAdminProfiles failed, hr = 0x%x", static_cast<unsigned>(hr));
        return false;
    }
    ScopedInterface<IMsgServiceAdmin> services;
    hr = profiles->AdminServices(reinterpret_cast<LPTSTR>(name->Value.lpszW), nullptr, 0, MAPI_UNICODE,
                                 services.Out());
    if (FAILED(hr) || !services) {
        KVX_SUPPORT_ERROR(function)(L"AdminServices failed, hr = 0x%x", static_cast<unsigned>(hr));
        return false;
    }
    MAPIUID parent = m_uidParent;
    result = services->OpenProfileSection(&parent, nullptr, flags | MAPI_FORCE_ACCESS, section);
    if (FAILED(result)) {
        KVX_SUPPORT_ERROR(function)(L"OpenProfileSection for parent provider failed, hr = 0x%x",
                                static_cast<unsigned>(result));
    }
    return true;
}

STDMETHODIMP KorvexMAPISupport::OpenProfileSection(LPMAPIUID lpUid, ULONG ulFlags, LPPROFSECT *lppProfileObj)
{
    KVX_SUPPORT_BLOCK("OpenProfileSection", FnAPI);
    KVX_SUPPORT_COMMENT(Util::LogBits::Param)(L"lpUid(%s)", UidText(lpUid).c_str());
    // The embedded store's personal-folders provider asks for its own section while it logs on in
    // the calendar helper: it is given its parent provider's.
    if (!lpUid && m_bCallingInnerLogon && m_eServiceType == KVMS_SERVICE_EMBEDDED &&
        Util::GetApplicationType() == Util::AppTypeCalHelper) {
        HRESULT result = S_OK;
        if (OpenParentSection(ulFlags, lppProfileObj, result)) {
            return result;
        }
    }
    return Inner()->OpenProfileSection(lpUid, ulFlags, lppProfileObj);
}

STDMETHODIMP KorvexMAPISupport::RegisterPreprocessor(LPMAPIUID lpMuid, LPTSTR lpszAdrType, LPTSTR lpszDLLName,
                                                     LPSTR lpszPreprocess, LPSTR lpszRemovePreprocessInfo,
                                                     ULONG ulFlags)
{
    KVX_SUPPORT_BLOCK("RegisterPreprocessor", FnAPI);
    return Inner()->RegisterPreprocessor(lpMuid, lpszAdrType, lpszDLLName, lpszPreprocess, lpszRemovePreprocessInfo,
                                         ulFlags);
}

STDMETHODIMP KorvexMAPISupport::NewUID(LPMAPIUID lpMuid)
{
    return Inner()->NewUID(lpMuid);
}

STDMETHODIMP KorvexMAPISupport::MakeInvalid(ULONG ulFlags, LPVOID lpObject, ULONG ulRefCount, ULONG cMethods)
{
    KVX_SUPPORT_BLOCK("MakeInvalid", FnAPI);
    return Inner()->MakeInvalid(ulFlags, lpObject, ulRefCount, cMethods);
}

STDMETHODIMP KorvexMAPISupport::SpoolerYield(ULONG ulFlags)
{
    KVX_SUPPORT_BLOCK("SpoolerYield", FnAPI);
    return Inner()->SpoolerYield(ulFlags);
}

STDMETHODIMP KorvexMAPISupport::SpoolerNotify(ULONG ulFlags, LPVOID lpvData)
{
    KVX_SUPPORT_BLOCK("SpoolerNotify", FnAPI);
    return Inner()->SpoolerNotify(ulFlags, lpvData);
}

STDMETHODIMP KorvexMAPISupport::CreateOneOff(LPTSTR lpszName, LPTSTR lpszAdrType, LPTSTR lpszAddress, ULONG ulFlags,
                                             ULONG *lpcbEntryID, LPENTRYID *lppEntryID)
{
    KVX_SUPPORT_BLOCK("CreateOneOff", FnAPI);
    return Inner()->CreateOneOff(lpszName, lpszAdrType, lpszAddress, ulFlags, lpcbEntryID, lppEntryID);
}

STDMETHODIMP KorvexMAPISupport::SetProviderUID(LPMAPIUID lpProviderID, ULONG ulFlags)
{
    KVX_SUPPORT_BLOCK("SetProviderUID", FnAPI);
    KVX_SUPPORT_COMMENT(Util::LogBits::Param)(L"lpProviderID(%s)", UidText(lpProviderID).c_str());
    return Inner()->SetProviderUID(lpProviderID, ulFlags);
}

STDMETHODIMP KorvexMAPISupport::CompareEntryIDs(ULONG cbEntry1, LPENTRYID lpEntry1, ULONG cbEntry2,
                                                LPENTRYID lpEntry2, ULONG ulCompareFlags, ULONG *lpulResult)
{
    KVX_SUPPORT_BLOCK("CompareEntryIDs", FnAPI);
    return Inner()->CompareEntryIDs(cbEntry1, lpEntry1, cbEntry2, lpEntry2, ulCompareFlags, lpulResult);
}

STDMETHODIMP KorvexMAPISupport::OpenTemplateID(ULONG cbTemplateID, LPENTRYID lpTemplateID, ULONG ulTemplateFlags,
                                               LPMAPIPROP lpMAPIPropData, LPCIID lpInterface,
                                               LPMAPIPROP *lppMAPIPropNew, LPMAPIPROP lpMAPIPropSibling)
{
    KVX_SUPPORT_BLOCK("OpenTemplateID", FnAPI);
    return Inner()->OpenTemplateID(cbTemplateID, lpTemplateID, ulTemplateFlags, lpMAPIPropData, lpInterface,
                                   lppMAPIPropNew, lpMAPIPropSibling);
}

STDMETHODIMP KorvexMAPISupport::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                                          ULONG ulOpenFlags, ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    KVX_SUPPORT_BLOCK("OpenEntry", FnAPI);
    return Inner()->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulOpenFlags, lpulObjType, lppUnk);
}

STDMETHODIMP KorvexMAPISupport::GetOneOffTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    KVX_SUPPORT_BLOCK("GetOneOffTable", FnAPI);
    return Inner()->GetOneOffTable(ulFlags, lppTable);
}

STDMETHODIMP KorvexMAPISupport::Address(ULONG *lpulUIParam, LPADRPARM lpAdrParms, LPADRLIST *lppAdrList)
{
    KVX_SUPPORT_BLOCK("Address", FnAPI);
    return Inner()->Address(lpulUIParam, lpAdrParms, lppAdrList);
}

STDMETHODIMP KorvexMAPISupport::Details(ULONG *lpulUIParam, LPFNDISMISS lpfnDismiss, LPVOID lpvDismissContext,
                                        ULONG cbEntryID, LPENTRYID lpEntryID, LPFNBUTTON lpfButtonCallback,
                                        LPVOID lpvButtonContext, LPTSTR lpszButtonText, ULONG ulFlags)
{
    KVX_SUPPORT_BLOCK("Details", FnAPI);
    return Inner()->Details(lpulUIParam, lpfnDismiss, lpvDismissContext, cbEntryID, lpEntryID, lpfButtonCallback,
                            lpvButtonContext, lpszButtonText, ulFlags);
}

STDMETHODIMP KorvexMAPISupport::NewEntry(ULONG ulUIParam, ULONG ulFlags, ULONG cbEIDContainer,
                                         LPENTRYID lpEIDContainer, ULONG cbEIDNewEntryTpl, LPENTRYID lpEIDNewEntryTpl,
                                         ULONG *lpcbEIDNewEntry, LPENTRYID *lppEIDNewEntry)
{
    KVX_SUPPORT_BLOCK("NewEntry", FnAPI);
    return Inner()->NewEntry(ulUIParam, ulFlags, cbEIDContainer, lpEIDContainer, cbEIDNewEntryTpl, lpEIDNewEntryTpl,
                             lpcbEIDNewEntry, lppEIDNewEntry);
}

STDMETHODIMP KorvexMAPISupport::DoConfigPropsheet(ULONG ulUIParam, ULONG ulFlags, LPTSTR lpszTitle,
                                                  LPMAPITABLE lpDisplayTable, LPMAPIPROP lpCOnfigData,
                                                  ULONG ulTopPage)
{
    KVX_SUPPORT_BLOCK("DoConfigPropsheet", FnAPI);
    return Inner()->DoConfigPropsheet(ulUIParam, ulFlags, lpszTitle, lpDisplayTable, lpCOnfigData, ulTopPage);
}

STDMETHODIMP KorvexMAPISupport::CopyMessages(LPCIID lpSrcInterface, LPVOID lpSrcFolder, LPENTRYLIST lpMsgList,
                                             LPCIID lpDestInterface, LPVOID lpDestFolder, ULONG ulUIParam,
                                             LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    KVX_SUPPORT_BLOCK("CopyMessages", FnAPI);
    return Inner()->CopyMessages(lpSrcInterface, lpSrcFolder, lpMsgList, lpDestInterface, lpDestFolder, ulUIParam,
                                 lpProgress, ulFlags);
}

STDMETHODIMP KorvexMAPISupport::CopyFolder(LPCIID lpSrcInterface, LPVOID lpSrcFolder, ULONG cbEntryID,
                                           LPENTRYID lpEntryID, LPCIID lpDestInterface, LPVOID lpDestFolder,
                                           LPTSTR lszNewFolderName, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                                           ULONG ulFlags)
{
    KVX_SUPPORT_BLOCK("CopyFolder", FnAPI);
    return Inner()->CopyFolder(lpSrcInterface, lpSrcFolder, cbEntryID, lpEntryID, lpDestInterface, lpDestFolder,
                               lszNewFolderName, ulUIParam, lpProgress, ulFlags);
}

STDMETHODIMP KorvexMAPISupport::DoCopyTo(LPCIID lpSrcInterface, LPVOID lpSrcObj, ULONG ciidExclude,
                                         LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG ulUIParam,
                                         LPMAPIPROGRESS lpProgress, LPCIID lpDestInterface, LPVOID lpDestObj,
                                         ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    KVX_SUPPORT_BLOCK("DoCopyTo", FnAPI);
    return Inner()->DoCopyTo(lpSrcInterface, lpSrcObj, ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam,
                             lpProgress, lpDestInterface, lpDestObj, ulFlags, lppProblems);
}

STDMETHODIMP KorvexMAPISupport::DoCopyProps(LPCIID lpSrcInterface, LPVOID lpSrcObj, LPSPropTagArray lpIncludeProps,
                                            ULONG ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpDestInterface,
                                            LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    KVX_SUPPORT_BLOCK("DoCopyProps", FnAPI);
    return Inner()->DoCopyProps(lpSrcInterface, lpSrcObj, lpIncludeProps, ulUIParam, lpProgress, lpDestInterface,
                                lpDestObj, ulFlags, lppProblems);
}

STDMETHODIMP KorvexMAPISupport::DoProgressDialog(ULONG ulUIParam, ULONG ulFlags, LPMAPIPROGRESS *lppProgress)
{
    KVX_SUPPORT_BLOCK("DoProgressDialog", FnAPI);
    return Inner()->DoProgressDialog(ulUIParam, ulFlags, lppProgress);
}

// The receipt says how the message was read when the message does not say it itself.
STDMETHODIMP KorvexMAPISupport::ReadReceipt(ULONG ulFlags, LPMESSAGE lpReadMessage, LPMESSAGE *lppEmptyMessage)
{
    KVX_SUPPORT_BLOCK("ReadReceipt", FnAPI);
    if (lpReadMessage) {
        KVX_SUPPORT_COMMENT(Util::LogBits::Props)(L"Source props (before)");
        DumpPropValues(Util::LogBits::Props, lpReadMessage, false);
        SetMissingText(lpReadMessage, PR_REPORT_DISPOSITION_W, L"displayed");
        SetMissingText(lpReadMessage, PR_REPORT_DISPOSITION_MODE_W, L"automatic-action/MDN-sent-automatically");
        KVX_SUPPORT_COMMENT(Util::LogBits::Props)(L"Source props (after)");
        DumpPropValues(Util::LogBits::Props, lpReadMessage, false);
    }
    const HRESULT hr = Inner()->ReadReceipt(ulFlags, lpReadMessage, lppEmptyMessage);
    if (lppEmptyMessage && *lppEmptyMessage) {
        KVX_SUPPORT_COMMENT(Util::LogBits::Props)(L"Receipt props");
        DumpPropValues(Util::LogBits::Props, *lppEmptyMessage, false);
    }
    return hr;
}

STDMETHODIMP KorvexMAPISupport::PrepareSubmit(LPMESSAGE lpMessage, ULONG *lpulFlags)
{
    KVX_SUPPORT_BLOCK("PrepareSubmit", FnAPI);
    return Inner()->PrepareSubmit(lpMessage, lpulFlags);
}

STDMETHODIMP KorvexMAPISupport::ExpandRecips(LPMESSAGE lpMessage, ULONG *lpulFlags)
{
    KVX_SUPPORT_BLOCK("ExpandRecips", FnAPI);
    return Inner()->ExpandRecips(lpMessage, lpulFlags);
}

STDMETHODIMP KorvexMAPISupport::UpdatePAB(ULONG ulFlags, LPMESSAGE lpMessage)
{
    KVX_SUPPORT_BLOCK("UpdatePAB", FnAPI);
    return Inner()->UpdatePAB(ulFlags, lpMessage);
}

STDMETHODIMP KorvexMAPISupport::DoSentMail(ULONG ulFlags, LPMESSAGE lpMessage)
{
    KVX_SUPPORT_BLOCK("DoSentMail", FnAPI);
    return Inner()->DoSentMail(ulFlags, lpMessage);
}

STDMETHODIMP KorvexMAPISupport::OpenAddressBook(LPCIID lpInterface, ULONG ulFlags, LPADRBOOK *lppAdrBook)
{
    KVX_SUPPORT_BLOCK("OpenAddressBook", FnAPI);
    return Inner()->OpenAddressBook(lpInterface, ulFlags, lppAdrBook);
}

STDMETHODIMP KorvexMAPISupport::Preprocess(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID)
{
    KVX_SUPPORT_BLOCK("Preprocess", FnAPI);
    return Inner()->Preprocess(ulFlags, cbEntryID, lpEntryID);
}

STDMETHODIMP KorvexMAPISupport::CompleteMsg(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID)
{
    KVX_SUPPORT_BLOCK("CompleteMsg", FnAPI);
    return Inner()->CompleteMsg(ulFlags, cbEntryID, lpEntryID);
}

STDMETHODIMP KorvexMAPISupport::StoreLogoffTransports(ULONG *lpulFlags)
{
    KVX_SUPPORT_BLOCK("StoreLogoffTransports", FnAPI);
    return Inner()->StoreLogoffTransports(lpulFlags);
}

STDMETHODIMP KorvexMAPISupport::StatusRecips(LPMESSAGE lpMessage, LPADRLIST lpRecipList)
{
    KVX_SUPPORT_BLOCK("StatusRecips", FnAPI);
    return Inner()->StatusRecips(lpMessage, lpRecipList);
}

STDMETHODIMP KorvexMAPISupport::WrapStoreEntryID(ULONG cbOrigEntry, LPENTRYID lpOrigEntry, ULONG *lpcbWrappedEntry,
                                                 LPENTRYID *lppWrappedEntry)
{
    KVX_SUPPORT_BLOCK("WrapStoreEntryID", FnAPI);
    return Inner()->WrapStoreEntryID(cbOrigEntry, lpOrigEntry, lpcbWrappedEntry, lppWrappedEntry);
}

STDMETHODIMP KorvexMAPISupport::ModifyProfile(ULONG ulFlags)
{
    KVX_SUPPORT_BLOCK("ModifyProfile", FnAPI);
    return Inner()->ModifyProfile(ulFlags);
}

STDMETHODIMP KorvexMAPISupport::IStorageFromStream(LPUNKNOWN lpUnkIn, LPCIID lpInterface, ULONG ulFlags,
                                                   LPSTORAGE *lppStorageOut)
{
    KVX_SUPPORT_BLOCK("IStorageFromStream", FnAPI);
    return Inner()->IStorageFromStream(lpUnkIn, lpInterface, ulFlags, lppStorageOut);
}

STDMETHODIMP KorvexMAPISupport::GetSvcConfigSupportObj(ULONG ulFlags, LPMAPISUP *lppSvcSupport)
{
    KVX_SUPPORT_BLOCK("GetSvcConfigSupportObj", FnAPI);
    return Inner()->GetSvcConfigSupportObj(ulFlags, lppSvcSupport);
}

}  // namespace Korvex::Mapi
