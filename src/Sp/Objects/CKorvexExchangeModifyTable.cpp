#include "Objects/CKorvexExchangeModifyTable.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <string>

#include "Account/PrefsSyncManager.h"
#include "Context/StoreContextManager.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Mapi/CEntryID.h"
#include "Mapi/Memory.h"
#include "Objects/CKorvexExchangeRulesTable.h"
#include "Objects/ObjectLog.h"
#include "Provider/KorvexMsgStore.h"
#include "ScopedInterface.h"

namespace Korvex::Store {

namespace {

using Util::LogBits::AreaMAPI;
using Util::LogBits::FnAPI;

constexpr const wchar_t *kSource = L"src\\Sp\\Objects\\CKorvexExchangeModifyTable.cpp";

#define KVX_MODIFY_NAME(Method) L"Korvex::Store::CKorvexExchangeModifyTable::" #Method

}  // namespace

CKorvexExchangeModifyTable::CKorvexExchangeModifyTable() { SetIdText(DefaultIdText(this)); }

CKorvexExchangeModifyTable::~CKorvexExchangeModifyTable()
{
    if (m_pStore) {
        m_pStore->Release();
    }
}

HRESULT CKorvexExchangeModifyTable::Init(KorvexMsgStore *store)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_MODIFY_NAME(Init), IdText());
    if (!store) {
        return E_INVALIDARG;
    }
    store->AddRef();
    if (m_pStore) {
        m_pStore->Release();
    }
    m_pStore = store;
    return S_OK;
}

HRESULT CKorvexExchangeModifyTable::GetLastError(HRESULT, ULONG ulFlags, LPMAPIERROR *lppMAPIError)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_MODIFY_NAME(GetLastError), IdText());
    if (!lppMAPIError) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMAPIError = nullptr;
    MAPIERROR *error = nullptr;
    HRESULT hr = Mapi::Memory::AllocateBuffer(sizeof(MAPIERROR), reinterpret_cast<void **>(&error));
    if (FAILED(hr)) {
        return hr;
    }
    ZeroMemory(error, sizeof(MAPIERROR));
    const ULONG textSize = (ulFlags & MAPI_UNICODE) ? sizeof(wchar_t) : sizeof(char);
    void *text = nullptr;
    hr = Mapi::Memory::AllocateMore(textSize, error, &text);
    if (FAILED(hr)) {
        Mapi::Memory::FreeBuffer(error);
        return hr;
    }
    ZeroMemory(text, textSize);
    error->lpszError = static_cast<LPTSTR>(text);
    *lppMAPIError = error;
    return hr;
}

HRESULT CKorvexExchangeModifyTable::GetTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_MODIFY_NAME(GetTable), IdText());
    if (!lppTable) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppTable = nullptr;
    if (!m_pStore) {
        return MAPI_E_CALL_FAILED;
    }
    KvxAtl::CComObject<CKorvexExchangeRulesTable> *created = nullptr;
    HRESULT hr = KvxAtl::CComObject<CKorvexExchangeRulesTable>::CreateInstance(&created);
    if (FAILED(hr) || !created) {
        return E_OUTOFMEMORY;
    }
    // Held from here on, so that every way out releases it.
    created->AddRef();
    Util::ScopedInterface<IMAPITable> table(static_cast<IMAPITable *>(created));

    Util::ScopedInterface<IStoreContext> context;
    if (!g_StoreContextManager.GetContextForStore(m_pStore->ContextKey(), context.Out(), 0) || !context) {
        ObjectLog::Error(kSource, KVX_MODIFY_NAME(GetTable), __LINE__)(L"Failed to find context for store");
        return E_FAIL;
    }
    Sync::PrefsSyncManager *prefs = Sync::PrefsSyncManager::GetInstance();
    std::wstring replyText;
    BOOL enabled = FALSE;
    hr = prefs->GetOOFSettings(context.Get(), replyText, enabled);
    Mapi::CEntryID templateEid;
    if (SUCCEEDED(hr)) {
        hr = prefs->GetMAPIOOFMsgEID(m_pStore, templateEid);
        if (hr == MAPI_E_NOT_FOUND) {
            hr = prefs->CreateMAPIOOFMsg(m_pStore, replyText.c_str(), templateEid);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = created->Initialize(ulFlags, enabled, templateEid);
    }
    if (SUCCEEDED(hr)) {
        hr = created->QueryInterface(IID_IMAPITable, reinterpret_cast<void **>(lppTable));
    }
    ObjectLog::Comment()(L"Returning 0x%x", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CKorvexExchangeModifyTable::ModifyTable(ULONG, LPROWLIST)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_MODIFY_NAME(ModifyTable), IdText());
    ObjectLog::Warning(kSource, KVX_MODIFY_NAME(ModifyTable), __LINE__)(
        L"The out-of-office rule is kept on the server; the change is refused");
    return MAPI_E_NO_SUPPORT;
}

}  // namespace Korvex::Store
