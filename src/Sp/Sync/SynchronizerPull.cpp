// The delta sync of a store: a pull of the server's changes since the store's token, the push of the
// local changes, and a second pull from the first pull's token when the push got answers. A pull
// keeps its answer once as a stream and runs a counting pass and an applying pass of the delta
// handler over it, through the filters that keep the Conversations folder out and add the
// messages marked for download.
#include "Sync/Synchronizer.h"

#include <mapiutil.h>

#include "Base/CStopwatch.h"
#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Diagnostics/EventTrace.h"
#include "Locale/KorvexLocale.h"
#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/FreeBusyUrl.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/NamedProps.h"
#include "Requests/SyncRequest.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/MailServiceException.h"
#include "Rpc/ServiceException.h"
#include "SaxHandlers/DeltaSyncServerChangesSAXHandler.h"
#include "Sync/AnsweredItemsFilter.h"
#include "Sync/CPendingDownloadsSearch.h"
#include "Sync/ConversationsFolderFilter.h"
#include "Sync/FailureReports.h"
#include "Sync/PendingDownloadsFilter.h"
#include "Sync/RequestTargetAccount.h"
#include "Sync/StagePasses.h"
#include "Sync/SyncAnswer.h"
#include "Sync/SynchronizerLog.h"
#include "Ui/Progress/ProgressTask.h"
#include "Ui/UiSeam.h"

namespace Korvex::Sync {

namespace {

const wchar_t kSource[] = L"src\\Sp\\Sync\\SynchronizerPull.cpp";

// The wrappers bind this file's path, so a caller gives only its function name and __LINE__; the
// object they return is then called with the format and its arguments.
TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }
TraceVarArgs Summary() { return SynchronizerLog::Summary(); }
TraceVarArgs Both() { return SynchronizerLog::Both(); }

constexpr int kPullTaskKind = 32;
constexpr int kTaskCompleted = 4;
constexpr int kTaskFailed = 8;

// The must-resync box is shown once per process, whatever the store.
volatile LONG g_mustResyncBoxes = 0;

// Releases the handler at the end of its pass.
struct HandlerRef {
    // Takes a reference of its own and gives back that one; the copy operations are deleted
    // because a second holder would release it twice.
    explicit HandlerRef(SaxHandlers::DeltaSyncServerChangesSAXHandler *held) : handler(held) { handler->AddRef(); }
    ~HandlerRef() { handler->Release(); }
    HandlerRef(const HandlerRef &) = delete;
    HandlerRef &operator=(const HandlerRef &) = delete;
    SaxHandlers::DeltaSyncServerChangesSAXHandler *handler;
};

// Releases a filter at the end of the pull.
template <class Filter>
struct FilterRef {
    // Takes over the reference it is given without adding one. Null is allowed: a pull with no
    // messages marked for download holds no downloads filter.
    explicit FilterRef(Filter *held) : filter(held) {}
    ~FilterRef()
    {
        if (filter) {
            filter->Release();
        }
    }
    FilterRef(const FilterRef &) = delete;
    FilterRef &operator=(const FilterRef &) = delete;
    Filter *filter;
};

// Whether the answer's token moved past the token sent; an empty token sent is before any.
bool TokenAdvanced(const std::wstring &sent, const std::wstring &answered)
{
    long long before = 0;
    long long after = 0;
    // An answered token that is not a decimal number never counts as progress.
    if (!SaxHandlers::ParseDecimal(answered, after)) {
        return false;
    }
    // The tokens are compared as numbers, not as text, so "99" to "100" is an advance, while "100"
    // to "100" is not. A sent token that cannot be parsed is treated like an empty one.
    return sent.empty() || !SaxHandlers::ParseDecimal(sent, before) || after > before;
}

}  // namespace

// Sets the process-wide count back to 0, so that the next must-resync fault shows its box again.
void Synchronizer::ResetMustResyncBox() { InterlockedExchange(&g_mustResyncBoxes, 0); }

HRESULT Synchronizer::DeltaSync(Rpc::KorvexConnection *connection)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::DeltaSync";
    const Stages &stages = TestStages();
    // A stage set by a test stands in for the whole run, before the store is touched.
    if (stages.deltaSync) {
        return stages.deltaSync(*this, connection);
    }
    std::wstring token;
    if (m_pInnerStore && NamedProps()) {
        const ULONG tag = StoreTag(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
        LPSPropValue value = nullptr;
        const HRESULT hr = HrGetOneProp(m_pInnerStore, tag, &value);
        if (SUCCEEDED(hr) && value && value->ulPropTag == tag && value->Value.lpszW) {
            token = value->Value.lpszW;
        }
        MAPIFreeBuffer(value);
        // A store without a token goes on with an empty one, which the request sends as null. Any
        // other read error ends the sync here; going on would pull as if the store had never been
        // synced.
        if (FAILED(hr) && hr != MAPI_E_NOT_FOUND) {
            Mapi::ProcessLastError(m_pInnerStore, hr, function, __LINE__);
            return hr;
        }
    }
    Mapi::GetLocalRulesSettings(TRUE);
    std::wstring newToken;
    // The new token ends with this local string: nothing in this method writes it to the store.
    return DeltaSyncHelper(token.c_str(), connection, newToken);
}

HRESULT Synchronizer::DeltaSyncHelper(const wchar_t *token, Rpc::KorvexConnection *connection,
                                      std::wstring &newToken)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::DeltaSyncHelper";
    const Stages &stages = TestStages();
    if (stages.deltaSyncHelper) {
        return stages.deltaSyncHelper(*this, token, connection);
    }
    if (!token) {
        return E_INVALIDARG;
    }
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    // Starts with the local changes; the first pull adds the server's. With 3 local and 5 remote
    // changes the member ends at 8.
    m_lChangeCount = GetClientChangeItemCount();
    Comment()(L"%d local change(s) since last sync", static_cast<int>(m_lChangeCount));
    // A pull that fails or faults hands on the token it was given, never an empty one.
    newToken = token;
    // The first pull fills this set and the push reads it, so what an earlier run left must go
    // before either starts.
    m_unappliedItems.clear();
    int more = 0;
    // S_FALSE, the result of a SOAP fault, is not a failure code: the push still goes, and the
    // token stays the one sent.
    const HRESULT pulled = PullServerChanges(token, 1, &more, connection, newToken);
    if (pulled == Rpc::E_SYNC_ABORTED) {
        if (connection) {
            connection->ReleaseProgressTask(kTaskFailed, L"ERROR_KORVEX_PULL_SYNC_ABORT");
        }
        return pulled;
    }
    // Copied because the second pull writes to newToken too, while the check for progress below
    // needs the first pull's token.
    const std::wstring firstToken = newToken;
    // Until the push runs, this is the number of local changes, used for the progress range. The
    // push then replaces it with the number of records that got an answer.
    int pushed = GetClientChangeItemCount();
    if (pushed > 0 && m_pConnection && connection) {
        if (Util::ProgressTask *task = connection->GetProgressTask()) {
            task->SetStepRange(0, pushed);
        }
    }
    // An answer that could not be applied fails the run once the push is done, unless the second
    // pull, from the same token, applies it.
    HRESULT unapplied = FAILED(pulled) ? pulled : S_OK;
    HRESULT hr = PushClientChanges(&pushed, connection);
    // The abort is tested first because an aborted push returns without writing its count: pushed
    // would still hold the local changes and could start a second pull.
    if (hr != Rpc::E_SYNC_ABORTED && pushed > 0) {
        int ignored = 0;
        // With firstPull 0 this pull adds nothing to the change count, creates no progress task
        // and leaves the set of unapplied items alone. Whether it reports more data is not used;
        // only the first pull's report can queue another sync.
        hr = PullServerChanges(firstToken.c_str(), 0, &ignored, connection, newToken);
        // Compared with S_OK rather than tested with SUCCEEDED, because S_FALSE means that a fault
        // came in place of an answer, so nothing was applied.
        if (hr == S_OK) {
            unapplied = S_OK;
        }
    }
    if (connection) {
        connection->ReleaseProgressTask(kTaskCompleted, nullptr);
    }
    if (more) {
        // Another sync is queued only if the token moved. Were "200" sent and "200" answered with
        // more data reported, each sync would ask for the same changes and queue the next one
        // without end.
        if (TokenAdvanced(token, firstToken)) {
            Both()(L"Delta sync: more server data available -- initiating another delta sync request");
            Store::g_StoreContextManager.QueueSync(m_pInnerStore, 1);
        } else {
            Warning(function, __LINE__)(L"server reports more without progress (token %s); no further sync queued",
                                        firstToken.c_str());
        }
    }
    // A failure of the push or of the second pull is returned as it is; the first pull's failure
    // is returned only when those succeeded.
    if (SUCCEEDED(hr) && FAILED(unapplied)) {
        Error(function, __LINE__)(L"the server's changes were not applied, hr: 0x%x", static_cast<unsigned>(unapplied));
        return unapplied;
    }
    return hr;
}

HRESULT Synchronizer::PullServerChanges(const wchar_t *token, int firstPull, int *more,
                                        Rpc::KorvexConnection *connection, std::wstring &newToken)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::PullServerChanges";
    Comment()(L"%s PULL", std::wstring(110, L'=').c_str());
    if (!token || !more) {
        return E_INVALIDARG;
    }
    *more = 0;
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (!context) {
        Error(function, __LINE__)(L"Synchronizer failed to get store context, exiting delta sync");
        return E_FAIL;
    }
    if (!connection || !m_pInnerStore) {
        Error(function, __LINE__)(L"no connection to pull the server's changes with");
        return E_FAIL;
    }
    Rpc::SyncRequest request(*token ? token : nullptr, 0, 0);
    SetRequestTargetAccount(&request, context.Get());
    SyncAnswer answer;
    // The stop event is cleared for the new exchange, but not once an abort is requested, so that
    // a stop already signalled still reaches Receive.
    if (m_hExchangeStop && !IsAbortRequested()) {
        ResetEvent(m_hExchangeStop);
    }
    HRESULT hr = S_OK;
    // Maintenance mode and a denied permission are thrown on, which leaves DeltaSyncHelper before
    // its push. The other SOAP faults caught here become S_FALSE, with newToken untouched.
    try {
        hr = SyncAnswer::Receive(*connection, request, m_hExchangeStop, answer);
    } catch (const Rpc::AccountServiceException_MAINTENANCE_MODE &e) {
        Error(function, __LINE__)(L"Response is soap error exception (%s).", e.ErrorCode());
        AddFailedSyncTask(kPullTaskKind, L"ERROR_KORVEX_OUT_OF_SERVICE_GENERIC");
        throw;
    } catch (const Rpc::ServiceException_PERM_DENIED &) {
        Error(function, __LINE__)(L"Response is ServiceException_PERM_DENIED.");
        throw;
    } catch (const Rpc::MailServiceException_MUST_RESYNC &e) {
        Error(function, __LINE__)(L"Must resync - sync token is too old (%s).", e.ExcepText());
        // The increment returns the new value, so just one thread sees 1 even if several stores
        // fault together. The BES edition is tested first and neither counts nor shows a box.
        if (!Mapi::IsBESKVX() && InterlockedIncrement(&g_mustResyncBoxes) == 1) {
            const wchar_t *name = context->GetStoreDisplayName();
            const std::wstring text = std::wstring(name ? name : L"") + L"\r\n" +
                                      Util::GetLocalizedString(L"MBOX_MUST_RESYNC_ERROR");
            Util::UiSeam::ShowMessageBox(MessageBoxOwner(), text.c_str(),
                                         Util::GetLocalizedString(L"MBOX_CAPTION_UNSYNCHRONIZED"), MB_ICONERROR);
        }
        return S_FALSE;
    } catch (const Rpc::SoapFaultResponse &e) {
        Error(function, __LINE__)(L"Response is soap error exception (%s).", e.ErrorCode());
        return S_FALSE;
    }
    if (FAILED(hr)) {
        return hr;
    }
    std::list<long> pending;
    if (!Mapi::IsBESKVX() && !CanSkipPendingDownloadsSearch()) {
        CPendingDownloadsSearch search(m_pInnerStore, m_hAbortEvent);
        // A failed search does not fail the pull: the list stays empty and the answer is processed
        // without it. The skip flag is set only after a search that succeeded and found nothing,
        // in a profile that does not download headers first.
        if (SUCCEEDED(search.FindPendingDownloads())) {
            pending = search.Ids();
            if (!pending.empty()) {
                Comment()(L"%d message(s) marked for download join the answer", static_cast<int>(pending.size()));
            } else if (!m_profileParams.bDownloadHeadersFirst) {
                SetSkipPendingDownloadsSearch(true);
            }
        }
    }
    return ProcessDeltaSyncResponse(answer, connection, firstPull, more, newToken, pending);
}

HRESULT Synchronizer::ProcessDeltaSyncResponse(SyncAnswer &answer, Rpc::KorvexConnection *connection, int firstPull,
                                               int *more, std::wstring &newToken,
                                               const std::list<long> &pendingDownloads)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::ProcessDeltaSyncResponse";
    FilterRef<ConversationsFolderFilter> conversations(MakeFilter<ConversationsFolderFilter>());
    FilterRef<PendingDownloadsFilter> downloads(
        pendingDownloads.empty() ? nullptr : MakeFilter<PendingDownloadsFilter>(pendingDownloads));
    // The list holds plain pointers; the FilterRef objects above own the filters and must outlive
    // both parses.
    std::vector<SaxFilter *> filters{conversations.filter};
    if (downloads.filter) {
        filters.push_back(downloads.filter);
    }
    // The constructor traces the start with 1 and the destructor the end with 0, so the early
    // returns below close the pair as well.
    struct Trace {
        std::wstring account;
        Trace(const std::wstring &email) : account(email)
        {
            Util::TraceStoreProviderSyncExecutionControlMessage(4, L"ProcessDeltaSyncResponse",
                                                          L"Processing Delta Sync Response", 1, account.c_str());
        }
        ~Trace()
        {
            Util::TraceStoreProviderSyncExecutionControlMessage(4, L"ProcessDeltaSyncResponse",
                                                          L"Processing Delta Sync Response", 0, account.c_str());
        }
    } trace(m_accountEmail);
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (!context) {
        Error(function, __LINE__)(L"Failed to find context for store");
        return E_FAIL;
    }
    // Taken once, so that both passes work with the same start time.
    FILETIME started{};
    GetSystemTimeAsFileTime(&started);
    auto newHandler = [&](ULONG pass) {
        return new SaxHandlers::DeltaSyncServerChangesSAXHandler(
            m_pInnerStore, connection, m_maxInitialAge, m_profileParams.bDownloadHeadersFirst,
            m_profileParams.bPreserveHeaders, m_hAbortEvent, &started, pass);
    };
    HRESULT counted = S_OK;
    int count = 0;
    // Joins the counting pass only, yet is declared outside its block because its ids are read at
    // the end of the method.
    FilterRef<AnsweredItemsFilter> answered(MakeFilter<AnsweredItemsFilter>());
    {
        std::vector<SaxFilter *> countingFilters = filters;
        countingFilters.push_back(answered.filter);
        HandlerRef counting(newHandler(SaxHandlers::kCountingPass));
        HRESULT hr = counting.handler->Initialize();
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"Failed to initialize SAX handler : 0x%x", static_cast<unsigned>(hr));
            return hr;
        }
        counting.handler->SetComposer(this);
        Comment()(L"");
        Comment()(L"------------------------------------------- Parsing item count start "
                  L"-------------------------------------------");
        counted = answer.Parse(counting.handler, countingFilters);
        // A failed count that is no abort does not stop the applying pass. Its result is kept,
        // because folders may be removed only if both passes succeeded.
        if (FAILED(counted)) {
            if (counting.handler->IsAborted() || IsAbortRequested()) {
                return Rpc::E_SYNC_ABORTED;
            }
            Error(function, __LINE__)(L"the item count failed, hr: %x", static_cast<unsigned>(counted));
        }
        count = counting.handler->GetItemCount();
    }
    Comment()(L"%d remote change(s) since last sync", count);
    if (count > 0) {
        Summary()(L"  Pull: %d remote change(s)", count);
    }
    Comment()(L"------------------------------------------- Parsing item count end "
              L"---------------------------------------------");
    HandlerRef applying(newHandler(0));
    HRESULT hr = applying.handler->Initialize();
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"Failed to initialize SAX handler : 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    applying.handler->SetComposer(this);
    if (firstPull) {
        m_lChangeCount += count;
        if (g_logger.IsThreadName(L"SYNCDSDI")) {
            Comment()(L"Suppressing prog task for DSDI thread");
        } else if (connection) {
            const wchar_t *name = context->GetStoreDisplayName();
            // An empty or missing store name falls back to the profile's display name.
            const std::wstring label = name && *name ? std::wstring(name) : m_profileParams.wsDisplayName.c_str();
            // With 7 changes the task and its steps both get 7; with none the task is created with
            // 100 and the step range stays at 0.
            if (Util::ProgressTask *task =
                    connection->CreateProgressTask(kPullTaskKind, label.c_str(), 0, count > 0 ? count : 100, true)) {
                task->SetStepRange(0, count);
            }
        }
    }
    // The apply lock keeps this pass and the other writers of the store's server changes apart.
    FilterRef<ApplyLockFilter> applyLock(MakeFilter<ApplyLockFilter>(m_csApply));
    std::vector<SaxFilter *> applyingFilters = filters;
    applyingFilters.push_back(applyLock.filter);
    const HRESULT applied = answer.Parse(applying.handler, applyingFilters);
    // Unlocked as soon as the parse ends, not at the end of the method, so that the follow-up work
    // below, with its folder syncs, does not run under the apply lock.
    applyLock.filter->Unlock();
    SaxHandlers::DeltaSyncServerChangesSAXHandler &handler = *applying.handler;
    // An abort returns before the follow-up work and before newToken is set. Any other failure
    // goes on, and the follow-up work uses what the handler gathered.
    if (FAILED(applied) && (handler.IsAborted() || IsAbortRequested())) {
        return Rpc::E_SYNC_ABORTED;
    }
    UpdateShareLinkList(handler.GetMountedShareOwners(), 0);
    if (!handler.ProcessEditInboxMessages()) {
        Error(function, __LINE__)(L"there were problems post processing inbox messages.");
    }
    if (!context->IsPrimaryStore()) {
        for (long id : handler.GetNewDelegateFolderIds()) {
            Comment()(L"initial syncing new delegate folder with id(%d)", static_cast<int>(id));
            // An abort ends only this loop; the rest of the method still runs and its result does
            // not change.
            if (InitialSyncFolder(connection, id, 0) == Rpc::E_SYNC_ABORTED) {
                break;
            }
        }
        // Folders missing from the answer's ids are removed, so the ids must be complete: after a
        // failed pass, living folders could look missing. An empty set of ids counts only when the
        // answer did carry a folder list.
        if (SUCCEEDED(counted) && SUCCEEDED(applied) && (handler.HasFolderList() || !handler.GetFolderIds().empty())) {
            RemoveNonExistentFolders(handler.GetFolderIds());
        }
    }
    ReportPassLines(handler, answer, m_pInnerStore, SyncType::Delta);
    *more = handler.HasMore() ? 1 : 0;
    // The token moves on only after a successful pass; otherwise the caller keeps the old one and
    // a later pull asks for the same changes again.
    if (SUCCEEDED(applied) && handler.HasNewSyncToken()) {
        newToken = handler.GetNewSyncToken();
    }
    if (FAILED(applied)) {
        Error(function, __LINE__)(L"the answer was not applied, hr: 0x%x: %s", static_cast<unsigned>(applied),
                                  answer.ParseError().c_str());
    }
    // An answer the store did not take whole (it failed, or an item of it was given up) holds back
    // the push's edits of the items it named.
    if (firstPull && (FAILED(applied) || handler.GaveUpAnItem())) {
        // The push follows the first pull, so only that one fills the set. If the answer named
        // item 257 and failed, an edit or move of the local object with server id 257 is passed
        // over and its record stays for a later push.
        m_unappliedItems = answered.filter->Ids();
    }
    return applied;
}

}  // namespace Korvex::Sync
