// IAddrBook over a session's AddressBook. The address and details dialogs are not there: this MAPI
// has no user interface of its own, so Address and Details answer MAPI_E_NO_SUPPORT.
#pragma once

#include "AddressBook.h"
#include "PropOnData.h"

#include <mapix.h>

#include <memory>

namespace KvxMapi::AddrBook {

class CAddrBook final : public PropOnData<CAddrBook, IAddrBook> {
public:
    static bool Answers(REFIID riid);

    explicit CAddrBook(std::shared_ptr<AddressBook> book);

    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType,
                           LPUNKNOWN *lppUnk) override;
    STDMETHODIMP CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                 ULONG ulFlags, ULONG *lpulResult) override;
    STDMETHODIMP Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                        ULONG *lpulConnection) override;
    STDMETHODIMP Unadvise(ULONG ulConnection) override;
    STDMETHODIMP CreateOneOff(LPTSTR lpszName, LPTSTR lpszAdrType, LPTSTR lpszAddress, ULONG ulFlags,
                              ULONG *lpcbEntryID, LPENTRYID *lppEntryID) override;
    STDMETHODIMP NewEntry(ULONG_PTR ulUIParam, ULONG ulFlags, ULONG cbEIDContainer, LPENTRYID lpEIDContainer,
                          ULONG cbEIDNewEntryTpl, LPENTRYID lpEIDNewEntryTpl, ULONG *lpcbEIDNewEntry,
                          LPENTRYID *lppEIDNewEntry) override;
    STDMETHODIMP ResolveName(ULONG_PTR ulUIParam, ULONG ulFlags, LPTSTR lpszNewEntryTitle,
                             LPADRLIST lpAdrList) override;
    STDMETHODIMP Address(ULONG_PTR *lpulUIParam, LPADRPARM lpAdrParms, LPADRLIST *lppAdrList) override;
    STDMETHODIMP Details(ULONG *lpulUIParam, LPFNDISMISS lpfnDismiss, LPVOID lpvDismissContext, ULONG cbEntryID,
                         LPENTRYID lpEntryID, LPFNBUTTON lpfButtonCallback, LPVOID lpvButtonContext,
                         LPTSTR lpszButtonText, ULONG ulFlags) override;
    STDMETHODIMP RecipOptions(ULONG_PTR ulUIParam, ULONG ulFlags, LPADRENTRY lpRecip) override;
    STDMETHODIMP QueryDefaultRecipOpt(LPTSTR lpszAdrType, ULONG ulFlags, ULONG *lpcValues,
                                      LPSPropValue *lppOptions) override;
    STDMETHODIMP GetPAB(ULONG *lpcbEntryID, LPENTRYID *lppEntryID) override;
    STDMETHODIMP SetPAB(ULONG cbEntryID, LPENTRYID lpEntryID) override;
    STDMETHODIMP GetDefaultDir(ULONG *lpcbEntryID, LPENTRYID *lppEntryID) override;
    STDMETHODIMP SetDefaultDir(ULONG cbEntryID, LPENTRYID lpEntryID) override;
    STDMETHODIMP GetSearchPath(ULONG ulFlags, LPSRowSet *lppSearchPath) override;
    STDMETHODIMP SetSearchPath(ULONG ulFlags, LPSRowSet lpSearchPath) override;
    STDMETHODIMP PrepareRecips(ULONG ulFlags, LPSPropTagArray lpPropTagArray, LPADRLIST lpRecipList) override;

private:
    std::shared_ptr<AddressBook> m_book;
};

}  // namespace KvxMapi::AddrBook
