#include "Provider/CKorvexManageStore.h"

#include "Context/StoreContextManager.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Provider/KorvexMsgStore.h"

namespace Korvex::Store {

namespace {

using namespace Util::LogBits;

const wchar_t kSource[] = L"src\\Sp\\Provider\\CKorvexManageStore.cpp";

// The context of the store's inner store with one reference, or null after the error line.
IStoreContext *ContextOf(KorvexMsgStore *store, const wchar_t *function, int line)
{
    IStoreContext *context = nullptr;
    IMsgStore *inner = store ? store->GetInnerStore() : nullptr;
    if (!inner || !g_StoreContextManager.GetContextForStore(inner, &context, 0) || !context) {
        TraceVarArgs(true, true, 0, Error, kSource, function, line,
                     false)(L"Failed to obtain store context. Sync wil be supressed");
        return nullptr;
    }
    return context;
}

}  // namespace

HRESULT CKorvexManageStore::Initialize(KorvexMsgStore *store)
{
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::CKorvexManageStore::Initialize", IdText());
    if (!store || !store->GetInnerStore()) {
        return E_INVALIDARG;
    }
    m_pStore = store;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKorvexManageStore::Sync()
{
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::CKorvexManageStore::Sync", IdText());
    IStoreContext *context = ContextOf(m_pStore, L"Korvex::Store::CKorvexManageStore::Sync", __LINE__);
    if (!context) {
        return E_FAIL;
    }
    context->TriggerSync(TRUE);
    context->Release();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKorvexManageStore::IsSyncInProgress(BYTE *inProgress)
{
    if (inProgress) {
        *inProgress = FALSE;
    }
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::CKorvexManageStore::IsSyncInProgress", IdText());
    IStoreContext *context = ContextOf(m_pStore, L"Korvex::Store::CKorvexManageStore::IsSyncInProgress", __LINE__);
    if (!context) {
        return E_FAIL;
    }
    if (inProgress) {
        *inProgress = context->IsSyncInProgress() ? TRUE : FALSE;
    }
    context->Release();
    return S_OK;
}

}  // namespace Korvex::Store
