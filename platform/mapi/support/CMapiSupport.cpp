#include "CMapiSupport.h"

#include "KvxMapiProfiles.h"
#include "NotificationHub.h"
#include "StoreEntryId.h"
#include "common/ComPtr.h"
#include "common/HResultError.h"
#include "profile/CProfSect.h"
#include "profile/Profile.h"
#include "profile/TextArg.h"
#include "ui/ConfigSheet.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapiutil.h>

#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

namespace KvxMapi::Support {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;


namespace {

const BYTE kOneOffUid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                             0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
constexpr WORD kOneOffUnicode = 0x8000;
constexpr WORD kOneOffNoRichInfo = 0x0001;

std::vector<BYTE> KeyBytes(const NOTIFKEY *key)
{
    return std::vector<BYTE>(key->ab, key->ab + key->cb);
}

void AppendText(std::vector<BYTE> &out, const void *text, bool wide)
{
    if (wide) {
        const wchar_t *w = text ? static_cast<const wchar_t *>(text) : L"";
        const auto *b = reinterpret_cast<const BYTE *>(w);
        out.insert(out.end(), b, b + (std::wcslen(w) + 1) * sizeof(wchar_t));
    } else {
        const char *a = text ? static_cast<const char *>(text) : "";
        out.insert(out.end(), a, a + std::strlen(a) + 1);
    }
}

// The address of a one-off entry id as a mail user, as MAPI opens one: its name, type, address,
// entry id and the search key "TYPE:ADDRESS" in upper case. Null for another entry id.
LPMAPIPROP OpenOneOff(ULONG cb, const BYTE *id)
{
    constexpr ULONG kHeader = 4 + sizeof kOneOffUid + 4;
    if (cb <= kHeader || std::memcmp(id + 4, kOneOffUid, sizeof kOneOffUid) != 0) {
        return nullptr;
    }
    WORD flags = 0;
    std::memcpy(&flags, id + 22, sizeof flags);
    const bool wide = (flags & kOneOffUnicode) != 0;
    // Three terminated texts, read within the entry id.
    std::wstring texts[3];
    ULONG at = kHeader;
    for (std::wstring &text : texts) {
        if (wide) {
            while (at + 1 < cb && (id[at] || id[at + 1])) {
                text.push_back(static_cast<wchar_t>(id[at] | (id[at + 1] << 8)));
                at += 2;
            }
            at += 2;
        } else {
            while (at < cb && id[at]) {
                text.push_back(static_cast<wchar_t>(id[at++]));
            }
            ++at;
        }
        if (at > cb) {
            return nullptr;
        }
    }
    LPPROPDATA data = nullptr;
    if (FAILED(CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, &data))) {
        return nullptr;
    }
    std::string key;
    for (wchar_t c : texts[1] + L":" + texts[2]) {
        key.push_back(static_cast<char>(c < 0x80 ? ::towupper(c) : L'?'));
    }
    SPropValue values[6] = {};
    values[0].ulPropTag = PR_DISPLAY_NAME_W;
    values[0].Value.lpszW = texts[0].data();
    values[1].ulPropTag = PR_ADDRTYPE_W;
    values[1].Value.lpszW = texts[1].data();
    values[2].ulPropTag = PR_EMAIL_ADDRESS_W;
    values[2].Value.lpszW = texts[2].data();
    values[3].ulPropTag = PR_ENTRYID;
    values[3].Value.bin.cb = cb;
    values[3].Value.bin.lpb = const_cast<BYTE *>(id);
    values[4].ulPropTag = PR_SEARCH_KEY;
    values[4].Value.bin.cb = static_cast<ULONG>(key.size() + 1);
    values[4].Value.bin.lpb = reinterpret_cast<BYTE *>(key.data());
    values[5].ulPropTag = PR_OBJECT_TYPE;
    values[5].Value.l = MAPI_MAILUSER;
    data->SetProps(6, values, nullptr);
    return data;
}

}  // namespace

bool CMapiSupport::Answers(REFIID riid) { return riid == IID_IMAPISup; }

STDMETHODIMP CMapiSupport::GetLastError(HRESULT, ULONG, LPMAPIERROR *lppMAPIError)
{
    if (!lppMAPIError) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMAPIError = nullptr;
    return S_OK;
}

STDMETHODIMP CMapiSupport::GetMemAllocRoutines(LPALLOCATEBUFFER *lpAllocateBuffer, LPALLOCATEMORE *lpAllocateMore,
                                               LPFREEBUFFER *lpFreeBuffer)
{
    if (!lpAllocateBuffer || !lpAllocateMore || !lpFreeBuffer) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lpAllocateBuffer = MAPIAllocateBuffer;
    *lpAllocateMore = MAPIAllocateMore;
    *lpFreeBuffer = MAPIFreeBuffer;
    return S_OK;
}

STDMETHODIMP CMapiSupport::Subscribe(LPNOTIFKEY lpKey, ULONG ulEventMask, ULONG ulFlags,
                                     LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection)
{
    if (!lpKey || !lpAdviseSink || !lpulConnection || ulEventMask == 0) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (ulFlags & ~NOTIFY_SYNC) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    return HResultError::Guard([&]() -> HRESULT {
        *lpulConnection = NotificationHub::Instance().Subscribe(KeyBytes(lpKey), ulEventMask, ulFlags, lpAdviseSink);
        return S_OK;
    });
}

STDMETHODIMP CMapiSupport::Unsubscribe(ULONG ulConnection)
{
    return HResultError::Guard([&]() -> HRESULT { return NotificationHub::Instance().Unsubscribe(ulConnection); });
}

STDMETHODIMP CMapiSupport::Notify(LPNOTIFKEY lpKey, ULONG cNotification, LPNOTIFICATION lpNotifications,
                                  ULONG *lpulFlags)
{
    if (!lpKey || (cNotification && !lpNotifications)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (lpulFlags) {
        *lpulFlags = 0;
    }
    return HResultError::Guard([&]() -> HRESULT {
        NotificationHub::Instance().Notify(KeyBytes(lpKey), cNotification, lpNotifications);
        return S_OK;
    });
}

STDMETHODIMP CMapiSupport::ModifyStatusRow(ULONG cValues, LPSPropValue lpColumnVals, ULONG ulFlags)
{
    if (cValues && !lpColumnVals) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (ulFlags & ~STATUSROW_UPDATE) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    auto host = Host();
    if (!host || m_context.resourceType == 0) {
        return MAPI_E_NO_SUPPORT;
    }
    return host->ModifyStatusRow(m_context.ownSection, cValues, lpColumnVals, ulFlags);
}

STDMETHODIMP CMapiSupport::OpenProfileSection(LPMAPIUID lpUid, ULONG ulFlags, LPPROFSECT *lppProfileObj)
{
    return HResultError::Guard([&]() -> HRESULT {
        const MAPIUID uid = lpUid ? *lpUid : m_context.ownSection;
        return Profiles::CProfSect::Open(m_context.profile, uid, nullptr, ulFlags, lppProfileObj);
    });
}

STDMETHODIMP CMapiSupport::RegisterPreprocessor(LPMAPIUID, LPTSTR, LPTSTR, LPSTR, LPSTR, ULONG)
{
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CMapiSupport::NewUID(LPMAPIUID lpMuid)
{
    if (!lpMuid) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return HResultError::Guard([&]() -> HRESULT {
        *lpMuid = Profiles::Profile::NewUid();
        return S_OK;
    });
}

// The object keeps its methods: this MAPI cannot replace the methods of an interface it does not
// know without breaking the caller's stack on i686, so invalidation is only checked and accepted.
STDMETHODIMP CMapiSupport::MakeInvalid(ULONG ulFlags, LPVOID lpObject, ULONG, ULONG cMethods)
{
    if (ulFlags != 0) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (!lpObject || cMethods < 3) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return S_OK;
}

STDMETHODIMP CMapiSupport::SpoolerYield(ULONG) { return S_OK; }

STDMETHODIMP CMapiSupport::SpoolerNotify(ULONG, LPVOID) { return S_OK; }

STDMETHODIMP CMapiSupport::CreateOneOff(LPTSTR lpszName, LPTSTR lpszAdrType, LPTSTR lpszAddress, ULONG ulFlags,
                                        ULONG *lpcbEntryID, LPENTRYID *lppEntryID)
{
    if (!lpszAdrType || !lpszAddress || !lpcbEntryID || !lppEntryID) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (ulFlags & ~(MAPI_UNICODE | MAPI_SEND_NO_RICH_INFO)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    *lpcbEntryID = 0;
    *lppEntryID = nullptr;
    return HResultError::Guard([&]() -> HRESULT {
        const bool wide = (ulFlags & MAPI_UNICODE) != 0;
        std::vector<BYTE> id(4, 0);
        id.insert(id.end(), kOneOffUid, kOneOffUid + sizeof kOneOffUid);
        const WORD version = 0;
        const WORD flags = static_cast<WORD>((wide ? kOneOffUnicode : 0) |
                                             ((ulFlags & MAPI_SEND_NO_RICH_INFO) ? kOneOffNoRichInfo : 0));
        id.insert(id.end(), reinterpret_cast<const BYTE *>(&version), reinterpret_cast<const BYTE *>(&version) + 2);
        id.insert(id.end(), reinterpret_cast<const BYTE *>(&flags), reinterpret_cast<const BYTE *>(&flags) + 2);
        AppendText(id, lpszName, wide);
        AppendText(id, lpszAdrType, wide);
        AppendText(id, lpszAddress, wide);
        void *buffer = nullptr;
        HResultError::Check(MAPIAllocateBuffer(static_cast<ULONG>(id.size()), &buffer));
        std::memcpy(buffer, id.data(), id.size());
        *lpcbEntryID = static_cast<ULONG>(id.size());
        *lppEntryID = static_cast<LPENTRYID>(buffer);
        return S_OK;
    });
}

STDMETHODIMP CMapiSupport::SetProviderUID(LPMAPIUID lpProviderID, ULONG ulFlags)
{
    if (!lpProviderID) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (ulFlags != 0) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (auto host = Host()) {
        host->RegisterProviderUid(*lpProviderID, m_context.ownSection);
    }
    return S_OK;
}

STDMETHODIMP CMapiSupport::CompareEntryIDs(ULONG cbEntry1, LPENTRYID lpEntry1, ULONG cbEntry2, LPENTRYID lpEntry2,
                                           ULONG ulCompareFlags, ULONG *lpulResult)
{
    if (!lpulResult || (cbEntry1 && !lpEntry1) || (cbEntry2 && !lpEntry2)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (auto host = Host()) {
        return host->CompareEntryIDs(cbEntry1, lpEntry1, cbEntry2, lpEntry2, ulCompareFlags, lpulResult);
    }
    *lpulResult = cbEntry1 == cbEntry2 && (cbEntry1 == 0 || std::memcmp(lpEntry1, lpEntry2, cbEntry1) == 0);
    return S_OK;
}

STDMETHODIMP CMapiSupport::OpenTemplateID(ULONG, LPENTRYID, ULONG, LPMAPIPROP, LPCIID, LPMAPIPROP *lppMAPIPropNew,
                                          LPMAPIPROP)
{
    if (lppMAPIPropNew) {
        *lppMAPIPropNew = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CMapiSupport::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulOpenFlags,
                                     ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    if (!lppUnk || !lpulObjType) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppUnk = nullptr;
    if (lpEntryID) {
        if (LPMAPIPROP oneOff = OpenOneOff(cbEntryID, reinterpret_cast<const BYTE *>(lpEntryID))) {
            *lpulObjType = MAPI_MAILUSER;
            *lppUnk = oneOff;
            return S_OK;
        }
    }
    auto host = Host();
    if (!host) {
        return MAPI_E_NO_SUPPORT;
    }
    return host->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulOpenFlags, lpulObjType, lppUnk);
}

STDMETHODIMP CMapiSupport::GetOneOffTable(ULONG, LPMAPITABLE *lppTable)
{
    if (lppTable) {
        *lppTable = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CMapiSupport::Address(ULONG *lpulUIParam, LPADRPARM lpAdrParms, LPADRLIST *lppAdrList)
{
    auto host = Host();
    if (!host) {
        return MAPI_E_NO_SUPPORT;
    }
    ComPtr<IAddrBook> book;
    HRESULT hr = host->OpenAddressBook(nullptr, 0, book.Put());
    if (FAILED(hr)) {
        return hr;
    }
    ULONG_PTR uiParam = lpulUIParam ? *lpulUIParam : 0;
    hr = book->Address(&uiParam, lpAdrParms, lppAdrList);
    if (lpulUIParam) {
        *lpulUIParam = static_cast<ULONG>(uiParam);
    }
    return hr;
}

STDMETHODIMP CMapiSupport::Details(ULONG *lpulUIParam, LPFNDISMISS lpfnDismiss, LPVOID lpvDismissContext,
                                   ULONG cbEntryID, LPENTRYID lpEntryID, LPFNBUTTON lpfButtonCallback,
                                   LPVOID lpvButtonContext, LPTSTR lpszButtonText, ULONG ulFlags)
{
    auto host = Host();
    if (!host) {
        return MAPI_E_NO_SUPPORT;
    }
    ComPtr<IAddrBook> book;
    HRESULT hr = host->OpenAddressBook(nullptr, 0, book.Put());
    if (FAILED(hr)) {
        return hr;
    }
    return book->Details(lpulUIParam, lpfnDismiss, lpvDismissContext, cbEntryID,
                         lpEntryID, lpfButtonCallback, lpvButtonContext, lpszButtonText, ulFlags);
}

STDMETHODIMP CMapiSupport::NewEntry(ULONG, ULONG, ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG *lpcbEIDNewEntry,
                                    LPENTRYID *lppEIDNewEntry)
{
    if (lpcbEIDNewEntry) {
        *lpcbEIDNewEntry = 0;
    }
    if (lppEIDNewEntry) {
        *lppEIDNewEntry = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CMapiSupport::DoConfigPropsheet(ULONG ulUIParam, ULONG ulFlags, LPTSTR lpszTitle,
                                             LPMAPITABLE lpDisplayTable, LPMAPIPROP lpCOnfigData, ULONG ulTopPage)
{
    return Ui::ConfigSheet::Show(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(ulUIParam)), ulFlags, lpszTitle,
                                 lpDisplayTable, lpCOnfigData, ulTopPage);
}

STDMETHODIMP CMapiSupport::CopyMessages(LPCIID, LPVOID, LPENTRYLIST, LPCIID, LPVOID, ULONG, LPMAPIPROGRESS, ULONG)
{
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CMapiSupport::CopyFolder(LPCIID, LPVOID, ULONG, LPENTRYID, LPCIID, LPVOID, LPTSTR, ULONG,
                                      LPMAPIPROGRESS, ULONG)
{
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CMapiSupport::DoCopyTo(LPCIID, LPVOID, ULONG, LPCIID, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID,
                                    LPVOID, ULONG, LPSPropProblemArray *lppProblems)
{
    if (lppProblems) {
        *lppProblems = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CMapiSupport::DoCopyProps(LPCIID, LPVOID, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                       LPSPropProblemArray *lppProblems)
{
    if (lppProblems) {
        *lppProblems = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CMapiSupport::DoProgressDialog(ULONG, ULONG, LPMAPIPROGRESS *lppProgress)
{
    if (lppProgress) {
        *lppProgress = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

// No spooler runs here to send a report: the request is checked and accepted, and no report message
// comes back.
STDMETHODIMP CMapiSupport::ReadReceipt(ULONG ulFlags, LPMESSAGE lpReadMessage, LPMESSAGE *lppEmptyMessage)
{
    if (!lpReadMessage || !lppEmptyMessage) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (ulFlags & ~MAPI_NON_READ) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    *lppEmptyMessage = nullptr;
    return S_OK;
}

// Recipients are taken as they are: there is no preprocessing and no distribution list to expand.
STDMETHODIMP CMapiSupport::PrepareSubmit(LPMESSAGE lpMessage, ULONG *lpulFlags)
{
    if (!lpMessage || !lpulFlags) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lpulFlags = 0;
    return S_OK;
}

STDMETHODIMP CMapiSupport::ExpandRecips(LPMESSAGE lpMessage, ULONG *lpulFlags)
{
    if (!lpMessage || !lpulFlags) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lpulFlags = 0;
    return S_OK;
}

STDMETHODIMP CMapiSupport::UpdatePAB(ULONG, LPMESSAGE) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CMapiSupport::DoSentMail(ULONG, LPMESSAGE) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CMapiSupport::OpenAddressBook(LPCIID lpInterface, ULONG ulFlags, LPADRBOOK *lppAdrBook)
{
    if (!lppAdrBook) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppAdrBook = nullptr;
    auto host = Host();
    if (!host) {
        return MAPI_E_NO_SUPPORT;
    }
    return host->OpenAddressBook(lpInterface, ulFlags, lppAdrBook);
}

STDMETHODIMP CMapiSupport::Preprocess(ULONG, ULONG, LPENTRYID) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CMapiSupport::CompleteMsg(ULONG, ULONG, LPENTRYID) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CMapiSupport::StoreLogoffTransports(ULONG *) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CMapiSupport::StatusRecips(LPMESSAGE, LPADRLIST) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CMapiSupport::WrapStoreEntryID(ULONG cbOrigEntry, LPENTRYID lpOrigEntry, ULONG *lpcbWrappedEntry,
                                            LPENTRYID *lppWrappedEntry)
{
    if (m_context.providerDll.empty()) {
        return MAPI_E_NO_SUPPORT;
    }
    return StoreEntryId::WrapToBuffer(Profiles::NarrowText(m_context.providerDll), cbOrigEntry, lpOrigEntry,
                                      lpcbWrappedEntry, lppWrappedEntry);
}

STDMETHODIMP CMapiSupport::ModifyProfile(ULONG) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CMapiSupport::IStorageFromStream(LPUNKNOWN, LPCIID, ULONG, LPSTORAGE *lppStorageOut)
{
    if (lppStorageOut) {
        *lppStorageOut = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CMapiSupport::GetSvcConfigSupportObj(ULONG, LPMAPISUP *lppSvcSupport)
{
    if (lppSvcSupport) {
        *lppSvcSupport = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

}  // namespace KvxMapi::Support
