// The store's answer to IExchangeManageStore: an entry id for another user's mailbox, taken from
// the profile when it has a store of that user, else made by adding a delegate service for the
// user found in the store's copy of the global address list; and local entry ids of source keys.
// One object per request, bound to the store that made it (no reference).
//   KvxAtl::CComObject<CKorvexExchangeManageStore> *object = nullptr;
//   KvxAtl::CComObject<CKorvexExchangeManageStore>::CreateInstance(&object);
//   object->Initialize(store);
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapix.h>

#include <string>

#include "Logging/KorObj.h"
#include "Threading/CrossProcessLock.h"
#include "atlite/AtlLite.h"

// {559D10B0-A772-11CD-9BC8-00AA002FC45A}
inline constexpr IID IID_IExchangeManageStore = {0x559D10B0, 0xA772, 0x11CD, {0x9B, 0xC8, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A}};

struct IExchangeManageStore : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateStoreEntryID(LPSTR lpszMsgStoreDN, LPSTR lpszMailboxDN, ULONG ulFlags,
                                                         ULONG *lpcbEntryID, LPENTRYID *lppEntryID) = 0;
    virtual HRESULT STDMETHODCALLTYPE EntryIDFromSourceKey(ULONG cFolderKeySize, BYTE *lpFolderSourceKey,
                                                           ULONG cMessageKeySize, BYTE *lpMessageSourceKey,
                                                           ULONG *lpcbEntryID, LPENTRYID *lppEntryID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRights(ULONG cbUserEntryID, LPENTRYID lpUserEntryID, ULONG cbEntryID,
                                                LPENTRYID lpEntryID, ULONG *lpulRights) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMailboxTable(LPSTR lpszServerName, LPMAPITABLE *lppTable, ULONG ulFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPublicFolderTable(LPSTR lpszServerName, LPMAPITABLE *lppTable,
                                                           ULONG ulFlags) = 0;
};

namespace Korvex::Mapi {
class NamedProps;
}

namespace Korvex::Store {

class KorvexMsgStore;

class CKorvexExchangeManageStore : public KvxAtl::CComObjectRootEx<KvxAtl::CComSingleThreadModel>,
                                   public IExchangeManageStore,
                                   public Util::KorObj {
public:
    BEGIN_COM_MAP(CKorvexExchangeManageStore)
        COM_INTERFACE_ENTRY_IID(IID_IExchangeManageStore, IExchangeManageStore)
    END_COM_MAP()

    CKorvexExchangeManageStore();
    ~CKorvexExchangeManageStore();

    HRESULT Initialize(KorvexMsgStore *store);

    HRESULT STDMETHODCALLTYPE CreateStoreEntryID(LPSTR lpszMsgStoreDN, LPSTR lpszMailboxDN, ULONG ulFlags,
                                                 ULONG *lpcbEntryID, LPENTRYID *lppEntryID) override;
    HRESULT STDMETHODCALLTYPE EntryIDFromSourceKey(ULONG cFolderKeySize, BYTE *lpFolderSourceKey, ULONG cMessageKeySize,
                                                   BYTE *lpMessageSourceKey, ULONG *lpcbEntryID,
                                                   LPENTRYID *lppEntryID) override;
    HRESULT STDMETHODCALLTYPE GetRights(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG *) override;
    HRESULT STDMETHODCALLTYPE GetMailboxTable(LPSTR, LPMAPITABLE *, ULONG) override;
    HRESULT STDMETHODCALLTYPE GetPublicFolderTable(LPSTR, LPMAPITABLE *, ULONG) override;

private:
    KorvexMsgStore *m_pStore = nullptr;
    std::wstring m_profileName;
    Mapi::NamedProps *m_pNamedProps = nullptr;
    Util::CrossProcessLock m_cplExchManageStoreLock;
    bool m_bLockReady = false;
};

}  // namespace Korvex::Store
