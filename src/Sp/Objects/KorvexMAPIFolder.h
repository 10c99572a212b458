// The folder of a Korvex store: the forwarding folder wrapper whose property reads go through the
// column mapper and whose opened and created folders and messages are wrapped by the object
// manager. It keeps the store it belongs to without a reference: the store outlives its objects.
//   auto *folder = new KorvexMAPIFolder(innerFolder, store);   // takes over the inner reference
//   hr = folder->Initialize();
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "Provider/IMAPIFolderWrapperImpl.h"

namespace Korvex::Store {

class KorvexMsgStore;

class KorvexMAPIFolder : public Wrappers::IMAPIFolderWrapperImpl {
public:
    KorvexMAPIFolder(IMAPIFolder *inner, KorvexMsgStore *store);
    ~KorvexMAPIFolder() override;

    virtual HRESULT Initialize();

    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                          LPSPropValue *lppPropArray) override;
    STDMETHODIMP OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                           ULONG *lpulObjType, LPUNKNOWN *lppUnk) override;
    // A message created in a synchronised folder is marked new: its first save records a creation.
    STDMETHODIMP CreateMessage(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE *lppMessage) override;
    // The contents table comes back as the store's table: mapped, or associated with MAPI_ASSOCIATED.
    STDMETHODIMP GetContentsTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP CreateFolder(ULONG ulFolderType, LPTSTR lpszFolderName, LPTSTR lpszFolderComment, LPCIID lpInterface,
                              ULONG ulFlags, LPMAPIFOLDER *lppFolder) override;

    KorvexMsgStore *Store() const { return m_pStore; }
    IMAPIFolder *InnerFolder() const { return Inner(); }

protected:
    KorvexMsgStore *m_pStore;
};

// The folder of a delegate store, or of a store without a context.
class KorvexMAPIDelegateFolder : public KorvexMAPIFolder {
public:
    KorvexMAPIDelegateFolder(IMAPIFolder *inner, KorvexMsgStore *store);
    ~KorvexMAPIDelegateFolder() override = default;

private:
    ULONG m_ulDelegateState = 0;
};

}  // namespace Korvex::Store
