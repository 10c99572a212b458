#include "CAddrBook.h"

#include "common/ComPtr.h"
#include "common/HResultError.h"
#include "support/CMapiSupport.h"

#include <mapiguid.h>
#include <mapitags.h>

namespace KvxMapi::AddrBook {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;


namespace {

std::vector<SPropValue> BookValues()
{
    std::vector<SPropValue> values(1);
    values[0].ulPropTag = PR_OBJECT_TYPE;
    values[0].Value.l = MAPI_ADDRBOOK;
    return values;
}

}  // namespace

CAddrBook::CAddrBook(std::shared_ptr<AddressBook> book) : PropOnData(BookValues()), m_book(std::move(book))
{
}

bool CAddrBook::Answers(REFIID riid) { return riid == IID_IMAPIProp || riid == IID_IAddrBook; }

STDMETHODIMP CAddrBook::GetLastError(HRESULT, ULONG ulFlags, LPMAPIERROR *lppMAPIError)
{
    if (!lppMAPIError) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return m_book->Errors().Get(ulFlags, lppMAPIError);
}

STDMETHODIMP CAddrBook::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                  ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    return HResultError::Guard(
        [&] { return m_book->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk); });
}

STDMETHODIMP CAddrBook::CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                        LPENTRYID lpEntryID2, ULONG ulFlags, ULONG *lpulResult)
{
    if (!lpulResult) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return HResultError::Guard([&] {
        return m_book->CompareEntryIDs(cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, ulFlags, lpulResult);
    });
}

STDMETHODIMP CAddrBook::Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                               ULONG *lpulConnection)
{
    return HResultError::Guard(
        [&] { return m_book->Advise(cbEntryID, lpEntryID, ulEventMask, lpAdviseSink, lpulConnection); });
}

STDMETHODIMP CAddrBook::Unadvise(ULONG ulConnection)
{
    return HResultError::Guard([&] { return m_book->Unadvise(ulConnection); });
}

STDMETHODIMP CAddrBook::CreateOneOff(LPTSTR lpszName, LPTSTR lpszAdrType, LPTSTR lpszAddress, ULONG ulFlags,
                                     ULONG *lpcbEntryID, LPENTRYID *lppEntryID)
{
    // The one-off ids are the support object's.
    return HResultError::Guard([&] {
        ComPtr<IMAPISupport> oneOffs(new Support::CMapiSupport({}));
        return oneOffs->CreateOneOff(lpszName, lpszAdrType, lpszAddress, ulFlags, lpcbEntryID, lppEntryID);
    });
}

STDMETHODIMP CAddrBook::NewEntry(ULONG_PTR, ULONG, ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG *lpcbEIDNewEntry,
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

STDMETHODIMP CAddrBook::ResolveName(ULONG_PTR, ULONG ulFlags, LPTSTR, LPADRLIST lpAdrList)
{
    // Without a dialog to choose from, MAPI_DIALOG changes nothing: an ambiguous name is reported.
    return HResultError::Guard([&] { return m_book->ResolveName(ulFlags, lpAdrList); });
}

STDMETHODIMP CAddrBook::Address(ULONG_PTR *, LPADRPARM lpAdrParms, LPADRLIST *lppAdrList)
{
    if (!lpAdrParms || !lppAdrList) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CAddrBook::Details(ULONG *, LPFNDISMISS, LPVOID, ULONG cbEntryID, LPENTRYID lpEntryID, LPFNBUTTON,
                                LPVOID, LPTSTR, ULONG)
{
    if (!lpEntryID || cbEntryID == 0) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CAddrBook::RecipOptions(ULONG_PTR, ULONG, LPADRENTRY) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CAddrBook::QueryDefaultRecipOpt(LPTSTR, ULONG, ULONG *lpcValues, LPSPropValue *lppOptions)
{
    if (lpcValues) {
        *lpcValues = 0;
    }
    if (lppOptions) {
        *lppOptions = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CAddrBook::GetPAB(ULONG *lpcbEntryID, LPENTRYID *lppEntryID)
{
    return HResultError::Guard([&] { return m_book->GetStoredId(PR_AB_DEFAULT_PAB, lpcbEntryID, lppEntryID); });
}

STDMETHODIMP CAddrBook::SetPAB(ULONG cbEntryID, LPENTRYID lpEntryID)
{
    return HResultError::Guard([&] { return m_book->SetStoredId(PR_AB_DEFAULT_PAB, cbEntryID, lpEntryID); });
}

STDMETHODIMP CAddrBook::GetDefaultDir(ULONG *lpcbEntryID, LPENTRYID *lppEntryID)
{
    return HResultError::Guard([&] { return m_book->GetStoredId(PR_AB_DEFAULT_DIR, lpcbEntryID, lppEntryID); });
}

STDMETHODIMP CAddrBook::SetDefaultDir(ULONG cbEntryID, LPENTRYID lpEntryID)
{
    return HResultError::Guard([&] { return m_book->SetStoredId(PR_AB_DEFAULT_DIR, cbEntryID, lpEntryID); });
}

STDMETHODIMP CAddrBook::GetSearchPath(ULONG ulFlags, LPSRowSet *lppSearchPath)
{
    return HResultError::Guard([&] { return m_book->GetSearchPath(ulFlags, lppSearchPath); });
}

STDMETHODIMP CAddrBook::SetSearchPath(ULONG ulFlags, LPSRowSet lpSearchPath)
{
    return HResultError::Guard([&] { return m_book->SetSearchPath(ulFlags, lpSearchPath); });
}

STDMETHODIMP CAddrBook::PrepareRecips(ULONG ulFlags, LPSPropTagArray lpPropTagArray, LPADRLIST lpRecipList)
{
    return HResultError::Guard([&] { return m_book->PrepareRecips(ulFlags, lpPropTagArray, lpRecipList); });
}

}  // namespace KvxMapi::AddrBook
