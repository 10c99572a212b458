// One pull of the server's changes: the sync request with the store's token, its answer kept once
// as a stream, a counting pass and an applying pass of the delta handler over it, and the mounted
// shares the answer named added to the store's link list.
#include "Sync/Synchronizer.h"

#include <mapiutil.h>

#include "Context/IStoreContext.h"
#include "Mapi/NamedProps.h"
#include "Requests/SyncRequest.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "SaxHandlers/DeltaSyncServerChangesSAXHandler.h"
#include "Sync/RequestTargetAccount.h"
#include "Sync/SyncAnswer.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync {

namespace {

const wchar_t kSource[] = L"src\\Sp\\Sync\\SynchronizerPull.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }

// Releases the handler at the end of its pass.
struct HandlerRef {
    explicit HandlerRef(SaxHandlers::SyncSAXHandler *held) : handler(held) { handler->AddRef(); }
    ~HandlerRef() { handler->Release(); }
    HandlerRef(const HandlerRef &) = delete;
    HandlerRef &operator=(const HandlerRef &) = delete;
    SaxHandlers::SyncSAXHandler *handler;
};

}  // namespace

HRESULT Synchronizer::PullServerChanges(Rpc::KorvexConnection *connection, const wchar_t *token)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::PullServerChanges";
    if (!connection || !m_pInnerStore) {
        Error(function, __LINE__)(L"no connection to pull the server's changes with");
        return E_FAIL;
    }
    std::wstring since = token ? token : L"";
    if (since.empty() && NamedProps()) {
        const ULONG tag = StoreTag(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
        LPSPropValue value = nullptr;
        if (SUCCEEDED(HrGetOneProp(m_pInnerStore, tag, &value)) && value && value->ulPropTag == tag &&
            value->Value.lpszW) {
            since = value->Value.lpszW;
        }
        MAPIFreeBuffer(value);
    }
    Rpc::SyncRequest request(since.empty() ? nullptr : since.c_str());
    {
        // A delegate's store reads its owner's mailbox.
        Util::ScopedInterface<Store::IStoreContext> held = FindContext();
        SetRequestTargetAccount(&request, held.Get());
    }
    SyncAnswer answer;
    if (m_hExchangeStop && !IsAbortRequested()) {
        ResetEvent(m_hExchangeStop);
    }
    HRESULT hr = SyncAnswer::Receive(*connection, request, m_hExchangeStop, answer);
    if (FAILED(hr)) {
        return hr;
    }
    FILETIME started{};
    GetSystemTimeAsFileTime(&started);
    for (const ULONG pass : {SaxHandlers::kCountingPass, 0UL}) {
        HandlerRef held(new SaxHandlers::DeltaSyncServerChangesSAXHandler(
            m_pInnerStore, connection, m_maxInitialAge, m_profileParams.bDownloadHeadersFirst,
            m_profileParams.bPreserveHeaders, m_hAbortEvent, &started, pass));
        hr = held.handler->Initialize();
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"Failed to initialize SAX handler : 0x%x", static_cast<unsigned>(hr));
            return hr;
        }
        held.handler->SetComposer(this);
        hr = answer.Parse(held.handler, {});
        if (held.handler->IsAborted() || IsAbortRequested()) {
            return Rpc::E_SYNC_ABORTED;
        }
        for (const std::wstring &line : held.handler->GetFailureLines()) {
            Error(function, __LINE__)(L"%s", line.c_str());
        }
        if (FAILED(hr)) {
            return hr;
        }
        if (pass == SaxHandlers::kCountingPass) {
            SynchronizerLog::Comment()(L"%d remote change(s) since last sync", held.handler->GetItemCount());
            m_lChangeCount = held.handler->GetItemCount();
        } else {
            UpdateShareLinkList(held.handler->GetMountedShareOwners(), 0);
        }
    }
    return S_OK;
}

}  // namespace Korvex::Sync
