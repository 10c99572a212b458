// The store's private management object: one is made for every request of IKorvexManageStore,
// bound to the store that made it (no reference: the caller keeps the store open meanwhile).
//   KvxAtl::CComObject<CKorvexManageStore> *object = nullptr;
//   KvxAtl::CComObject<CKorvexManageStore>::CreateInstance(&object);
//   object->Initialize(store);
#pragma once

#include <windows.h>

#include "IKorvexManageStore.h"
#include "Logging/KorObj.h"
#include "atlite/AtlLite.h"

namespace Korvex::Store {

class KorvexMsgStore;

class CKorvexManageStore : public KvxAtl::CComObjectRootEx<KvxAtl::CComSingleThreadModel>,
                           public IKorvexManageStore,
                           public Util::KorObj {
public:
    BEGIN_COM_MAP(CKorvexManageStore)
        COM_INTERFACE_ENTRY_IID(IID_IKorvexManageStore, IKorvexManageStore)
    END_COM_MAP()

    CKorvexManageStore() = default;
    ~CKorvexManageStore() { m_pStore = nullptr; }

    // E_INVALIDARG for no store or a store that has given up its inner store.
    HRESULT Initialize(KorvexMsgStore *store);

    HRESULT STDMETHODCALLTYPE Sync() override;
    HRESULT STDMETHODCALLTYPE IsSyncInProgress(BYTE *inProgress) override;

private:
    KorvexMsgStore *m_pStore = nullptr;
};

}  // namespace Korvex::Store
