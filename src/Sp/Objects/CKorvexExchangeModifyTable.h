// The Inbox's rules in the BES edition: every GetTable makes a rules table holding the one
// out-of-office rule from the server's current setting, with the store's template message (made in
// the Inbox when it is missing). The server keeps the rule; edits through this table are refused.
//   KvxAtl::CComObject<CKorvexExchangeModifyTable> *table = nullptr;
//   KvxAtl::CComObject<CKorvexExchangeModifyTable>::CreateInstance(&table);
//   table->Init(store);
//   hr = table->QueryInterface(IID_IExchangeModifyTable, out);
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "Logging/KorObj.h"
#include "Objects/ExchangeRules.h"
#include "atlite/AtlLite.h"

namespace Korvex::Store {

class KorvexMsgStore;

class CKorvexExchangeModifyTable : public KvxAtl::CComObjectRootEx<KvxAtl::CComSingleThreadModel>,
                                   public IExchangeModifyTable,
                                   public Util::KorObj {
public:
    BEGIN_COM_MAP(CKorvexExchangeModifyTable)
        COM_INTERFACE_ENTRY_IID(IID_IExchangeModifyTable, IExchangeModifyTable)
    END_COM_MAP()

    CKorvexExchangeModifyTable();
    ~CKorvexExchangeModifyTable();

    // Keeps the store with a reference; E_INVALIDARG for none.
    HRESULT Init(KorvexMsgStore *store);

    HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    HRESULT STDMETHODCALLTYPE GetTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    // MAPI_E_NO_SUPPORT: the rule lives on the server, so an edit here would be lost.
    HRESULT STDMETHODCALLTYPE ModifyTable(ULONG ulFlags, LPROWLIST lpMods) override;

private:
    KorvexMsgStore *m_pStore = nullptr;
};

}  // namespace Korvex::Store
