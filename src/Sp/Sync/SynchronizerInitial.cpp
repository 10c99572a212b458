// The initial sync of a store: one SyncRequest without a token brings the whole mailbox, which is
// kept in the store as received and then applied in three passes (count, create folders,
// populate) while a helper thread pulls and pushes the changes made meanwhile. A kept answer is
// resumed by the next run. Also the folder-hierarchy sync of a delegate store at logon, the initial
// sync of one folder and the special folders made at the first logon.
#include "Sync/Synchronizer.h"

#include <mapiutil.h>

#include <atomic>
#include <memory>

#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "Context/StoreContextManager.h"
#include "Diagnostics/EventTrace.h"
#include "Logging/CLogBlock.h"
#include "Logging/CLoggingTempThreadName.h"
#include "Logging/KVXLogging.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Requests/SyncRequest.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/ServiceException.h"
#include "Rpc/UserSession.h"
#include "SaxHandlers/FolderSyncServerChangesSAXHandler.h"
#include "SaxHandlers/InitialSyncSAXHandler.h"
#include "ScopedBuffer.h"
#include "Sync/ApplyLock.h"
#include "Sync/CSyncDSDI.h"
#include "Sync/ConversationsFolderFilter.h"
#include "Sync/FailureReports.h"
#include "Sync/FolderOrderFilter.h"
#include "Sync/RedundantFoldersFilter.h"
#include "Sync/RequestTargetAccount.h"
#include "Sync/StagePasses.h"
#include "Sync/SyncAnswer.h"
#include "Sync/SynchronizerLog.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/AutoCrossProcessLock.h"
#include "Ui/Progress/ProgressTask.h"

namespace Korvex::Sync {

namespace {

const wchar_t kSource[] = L"src\\Sp\\Sync\\SynchronizerInitial.cpp";

// These wrappers fill in this source path, so a call site gives just its function name and line,
// then the format arguments to the object returned.
TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }
TraceVarArgs Summary() { return SynchronizerLog::Summary(); }
TraceVarArgs Both() { return SynchronizerLog::Both(); }
// The kept answer's text, in the stream area at the SAX level.
TraceVarArgs StreamText() { return TraceVarArgs(true, false, 64, 16, nullptr, nullptr, 0, false); }

constexpr int kInitialTaskKind = 512;
constexpr int kFolderTaskKind = 32;
// The two results handed to ReleaseProgressTask: completed goes with a null key, failed with the
// key of an error text.
constexpr int kTaskCompleted = 4;
constexpr int kTaskFailed = 8;
// How long the first logon waits for another sync of the store before it leaves the special
// folders to a later call.
constexpr DWORD kSpecialFoldersLockWaitMs = 30000;
// The wait in use. SetSpecialFoldersLockWaitForTesting replaces it, and passing 0 there brings
// back the 30000 ms. It is atomic so that the setter and a logon in another thread need no lock
// between them.
std::atomic<DWORD> g_specialFoldersLockWaitMs{kSpecialFoldersLockWaitMs};

// Sets a name off in the summary log with four blank lines and a row of 122 stars on either side.
// The format must take exactly one wide string; a null name is logged as an empty one.
void Banner(const wchar_t *format, const wchar_t *name)
{
    for (int i = 0; i < 4; ++i) {
        Summary()(L" ");
    }
    const std::wstring stars(122, L'*');
    Summary()(L"%s", stars.c_str());
    Summary()(format, name ? name : L"");
    Summary()(L"%s", stars.c_str());
}

}  // namespace

// Accepts a null context: without one, or when the store's display name is null or empty, the
// label is the profile's display name. RetryInitialSync relies on this.
std::wstring Synchronizer::ProgressLabel(Store::IStoreContext *context)
{
    const wchar_t *name = context ? context->GetStoreDisplayName() : nullptr;
    return name && *name ? std::wstring(name) : std::wstring(m_profileParams.wsDisplayName.c_str());
}

// Returns S_OK once the whole answer is applied, E_SYNC_ABORTED for an abort and otherwise a
// failure code. Maintenance mode is the exception: it is logged, the progress task is released and
// the exception goes on to the caller. The flags are handed to the test stage and have no other
// use here.
HRESULT Synchronizer::InitialSync(int flags)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::InitialSync";
    const Stages &stages = TestStages();
    if (stages.initialSync) {
        return stages.initialSync(*this, flags);
    }
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (!context) {
        Error(function, __LINE__)(L"Synchronizer failed to get store context, exiting initial sync");
        return E_FAIL;
    }
    Banner(L"InitialSync '%s'", context->GetStoreDisplayName());
    Rpc::KorvexConnection *connection = GetConnection();
    if (!connection || !m_pInnerStore) {
        Error(function, __LINE__)(L"no connection to sync the store with");
        return E_FAIL;
    }
    // The task exists before the request goes out, so each return and the rethrow below first
    // release it. A new exit added after this line has to do the same, or the task stays open.
    connection->CreateProgressTask(kInitialTaskKind, ProgressLabel(context.Get()).c_str(), 1, 0, true);
    // The null token with folder id 0 asks for the whole mailbox; InitialSyncFolder puts a folder
    // id in the second place. The calendar age limit is passed for stores other than the primary
    // one, which gets 0.
    Rpc::SyncRequest request(nullptr, 0, context->IsPrimaryStore() ? 0 : m_maxInitialCalAge);
    SetRequestTargetAccount(&request, context.Get());
    SyncAnswer answer;
    // The stop event may still be set from an earlier stop and would end this exchange as well, so
    // it is cleared first. When an abort is already requested it is left as it is, so that the
    // abort is not lost.
    if (m_hExchangeStop && !IsAbortRequested()) {
        ResetEvent(m_hExchangeStop);
    }
    HRESULT hr = S_OK;
    // C++ takes the first handler that matches, so RpcException, the most general, has to stay
    // last. Placed higher it would swallow the others and their more exact error keys.
    try {
        hr = SyncAnswer::Receive(*connection, request, m_hExchangeStop, answer);
    } catch (const Rpc::AccountServiceException_MAINTENANCE_MODE &e) {
        Error(function, __LINE__)(L"Response is soap error exception (%s).", e.ExcepText());
        connection->ReleaseProgressTask(kTaskFailed, L"ERROR_KORVEX_OUT_OF_SERVICE_GENERIC");
        throw;
    } catch (const Rpc::ServiceException_PERM_DENIED &) {
        Error(function, __LINE__)(L"Response is ServiceException_PERM_DENIED.");
        connection->ReleaseProgressTask(kTaskFailed, L"ERROR_KORVEX_PERM_DENIED");
        return E_FAIL;
    } catch (const Rpc::SoapFaultResponse &e) {
        Error(function, __LINE__)(L"Response is soap error exception (%s).", e.ExcepText());
        connection->ReleaseProgressTask(kTaskFailed, L"ERROR_KORVEX_SERVER_SOAP_FAULT");
        return E_FAIL;
    } catch (const Rpc::RpcException &e) {
        Error(function, __LINE__)(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
        connection->ReleaseProgressTask(kTaskFailed, L"ERROR_KORVEX_UNKNOWN_FAILURE");
        return E_FAIL;
    }
    // An answer of size 0 counts as a failure even when Receive succeeded. An abort keeps its own
    // code so that the caller can tell it from an error; the rest becomes E_FAIL.
    if (FAILED(hr) || answer.Size() == 0) {
        Error(function, __LINE__)(L"this is not valid SyncResponse");
        connection->ReleaseProgressTask(kTaskFailed, hr == Rpc::E_SYNC_ABORTED ? L"ERROR_KORVEX_ABORT"
                                                                              : L"ERROR_KORVEX_UNKNOWN_FAILURE");
        return hr == Rpc::E_SYNC_ABORTED ? hr : E_FAIL;
    }
    // Kept before anything is applied: an interrupted initial sync resumes from it.
    hr = SaveInitialSyncResponse(answer);
    if (FAILED(hr)) {
        connection->ReleaseProgressTask(kTaskFailed, L"ERROR_KORVEX_UNKNOWN_FAILURE");
        return hr;
    }
    hr = ProcessInitialSyncResponse(answer, 0);
    // The comparison is with S_OK and not with FAILED, so a success code such as S_FALSE also
    // leaves the initial sync unmarked and its task failed.
    if (hr != S_OK) {
        connection->ReleaseProgressTask(kTaskFailed, hr == Rpc::E_SYNC_ABORTED ? L"ERROR_KORVEX_ABORT"
                                                                              : L"ERROR_KORVEX_UNKNOWN_FAILURE");
    } else {
        MarkInitialSyncComplete();
        // Released before the delta sync, which uses the same connection, so that the initial
        // sync's task is closed by the time DeltaSync starts.
        connection->ReleaseProgressTask(kTaskCompleted, nullptr);
        // What changed since the answer was made; its result is not the initial sync's.
        DeltaSync(connection);
    }
    // Reached after a failed or aborted apply too, but not after the earlier returns, where
    // nothing was applied.
    context->CommitSearchPathCache();
    return hr;
}

// Parses the same answer up to three times, each time with a new handler whose pass number decides
// what it does. A non-zero foldersOnly ends the run after the folder pass, before the helper
// thread is started. The counting pass must come first: it proves that the answer parses before
// the store is touched, and it yields the token and the total that the populating pass needs.
HRESULT Synchronizer::ProcessInitialSyncResponse(SyncAnswer &answer, int foldersOnly)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::ProcessInitialSyncResponse";
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (!context || !m_pInnerStore) {
        Error(function, __LINE__)(L"Failed to find context for store");
        return E_FAIL;
    }
    Rpc::KorvexConnection *connection = GetConnection();
    const bool bes = Mapi::IsBESKVX() != FALSE;
    // The constructor traces the start (1) and the destructor the end (0), so the pair stays
    // balanced on every return below and also when an exception passes through.
    struct Trace {
        std::wstring account;
        explicit Trace(const std::wstring &email) : account(email)
        {
            Util::TraceStoreProviderSyncExecutionControlMessage(4, L"ProcessInitialSyncResponse",
                                                                L"Processing Initial Sync Response", 1, account.c_str());
        }
        ~Trace()
        {
            Util::TraceStoreProviderSyncExecutionControlMessage(4, L"ProcessInitialSyncResponse",
                                                                L"Processing Initial Sync Response", 0, account.c_str());
        }
    } trace(m_accountEmail);
    // The connection may be null here and is handed on as it is; the populating pass tests it
    // again before it asks for the progress task.
    auto newHandler = [&](ULONG pass) {
        return new SaxHandlers::InitialSyncSAXHandler(m_pInnerStore, connection, m_maxInitialAge,
                                                      m_profileParams.bDownloadHeadersFirst,
                                                      m_profileParams.bPreserveHeaders, m_hAbortEvent, pass);
    };
    // Every pass leaves out the Conversations folder and, for the agent, the items of the folders
    // it does not keep.
    auto addCommon = [&](PassFilters &filters) {
        filters.Add(MakeFilter<ConversationsFolderFilter>());
        if (bes) {
            filters.Add(MakeFilter<RedundantFoldersFilter>());
        }
    };

    // Count.
    int total = 0;
    // Token and total live outside the block because they outlast the counting handler, which is
    // destroyed before the next pass makes its own.
    std::wstring token;
    {
        PassHandler<SaxHandlers::InitialSyncSAXHandler> counting(newHandler(SaxHandlers::kCountingPass));
        HRESULT hr = counting->Initialize();
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"Failed to initialize item count SAX handler : 0x%x", static_cast<unsigned>(hr));
            return hr;
        }
        counting->SetComposer(this);
        Comment()(L"------------------------------------------- Parsing item count start "
                  L"-------------------------------------------");
        // No apply lock is added here, unlike in the two later passes: this one reads the answer
        // and changes nothing in the store.
        PassFilters filters;
        addCommon(filters);
        hr = filters.Parse(answer, counting.handler);
        if (FAILED(hr)) {
            // The abort is checked first because a cancelled parse also comes back as a failure,
            // and would otherwise be logged as an answer that does not parse.
            if (counting->IsAborted() || IsAbortRequested()) {
                return Rpc::E_SYNC_ABORTED;
            }
            // Nothing is applied from an answer that does not parse.
            Error(function, __LINE__)(L"the initial sync answer does not parse, hr: 0x%x: %s",
                                      static_cast<unsigned>(hr), answer.ParseError().c_str());
            return hr;
        }
        counting->LogFolderItemCounts();
        total = counting->GetItemCount();
        token = counting->GetNewSyncToken();
        Both()(L"Total Items for downloading: %d", total);
        Comment()(L"------------------------------------------- Parsing item count end "
                  L"---------------------------------------------");
    }

    // Create the folders, the system folders first.
    HRESULT folders = S_OK;
    {
        PassHandler<SaxHandlers::InitialSyncSAXHandler> creating(newHandler(SaxHandlers::kHierarchyPass));
        HRESULT hr = creating->Initialize();
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"Failed to initialize create folders SAX handler : 0x%x",
                                      static_cast<unsigned>(hr));
            return hr;
        }
        creating->SetComposer(this);
        Comment()(L"------------------------------------------- Create Folders start "
                  L"-------------------------------------------");
        PassFilters filters;
        addCommon(filters);
        // Only this pass needs the order filter, since it is the one that creates the folders.
        filters.Add(MakeFilter<FolderOrderFilter>());
        // The populating pass and InitialSyncFolder use the same critical section, so applying
        // from one answer does not mix with applying from another.
        filters.AddLock(m_csApply);
        folders = filters.Parse(answer, creating.handler);
        if (FAILED(folders) && (creating->IsAborted() || IsAbortRequested())) {
            return Rpc::E_SYNC_ABORTED;
        }
        Comment()(L"------------------------------------------- Create Folders end "
                  L"---------------------------------------------");
    }
    // A failure of the folder pass other than an abort is the result of a folders-only run. A full
    // run goes on to populate and returns the result of that pass instead.
    if (foldersOnly) {
        return folders;
    }

    // Populate, with the delta thread beside it.
    StartDSDIThread(token.c_str());
    PassHandler<SaxHandlers::InitialSyncSAXHandler> populating(newHandler(0));
    HRESULT hr = populating->Initialize();
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"Failed to initialize population SAX handler : 0x%x", static_cast<unsigned>(hr));
        // The helper thread is already running at this point, so this early exit has to stop it
        // just as the normal end does.
        StopDSDIThread();
        return hr;
    }
    populating->SetComposer(this);
    if (connection) {
        // The total from the counting pass becomes the end of the range: with 1200 items counted,
        // the steps run from 0 to 1200.
        if (Util::ProgressTask *task = connection->GetProgressTask()) {
            task->SetStepRange(0, total);
        }
    }
    {
        PassFilters filters;
        addCommon(filters);
        filters.AddLock(m_csApply);
        hr = filters.Parse(answer, populating.handler);
    }
    // A failure while an abort is pending is taken as the abort itself. A pass that had already
    // succeeded when the abort came keeps its success.
    if (FAILED(hr) && (populating->IsAborted() || IsAbortRequested())) {
        hr = Rpc::E_SYNC_ABORTED;
    }
    // Runs whatever the pass returned, so the share owners met before a failure or an abort are
    // passed on too.
    UpdateShareLinkList(populating->GetMountedShareOwners(), 1);
    // The agent's Inbox messages were put aside by the pass: they are fetched now.
    if (bes && !populating->ProcessEditInboxMessages()) {
        // Only a warning: hr keeps the result of the pass, so trouble with the Inbox messages does
        // not make the initial sync fail.
        Warning(function, __LINE__)(L"there were problems post processing inbox messages.");
    }
    // An aborted pass saw only part of the answer, so its lines are not reported.
    if (hr != Rpc::E_SYNC_ABORTED) {
        ReportPassLines(*populating.handler, answer, m_pInnerStore, SyncType::Initial);
    }
    // Stopped last, so the helper thread keeps pulling changes while the Inbox messages are
    // fetched and the report is made.
    StopDSDIThread();
    return hr;
}

// Applies the kept answer instead of asking the server for the mailbox again. The caller must look
// at ok and not just at the HRESULT: S_OK with ok false means that no answer was kept or that it
// could not be applied, and S_OK with ok true that the initial sync is complete. Apart from the
// test stage, the one error returned is E_SYNC_ABORTED.
HRESULT Synchronizer::RetryInitialSync(bool &ok)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::RetryInitialSync";
    const Stages &stages = TestStages();
    if (stages.retryInitialSync) {
        return stages.retryInitialSync(*this, ok);
    }
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    ok = false;
    SyncAnswer answer;
    if (!OpenInitialSyncResponse(answer)) {
        return S_OK;
    }
    StreamText()(L"Original Initial Sync Response");
    StreamText()(L"------------------------------");
    // The text is written piece by piece as it is read: the answer is never held whole.
    if (g_logger.IsLoggingArea(64) && g_logger.IsLoggingCmntLevel(16)) {
        Util::ScopedInterface<IStream> stream;
        if (SUCCEEDED(answer.OpenStream(stream.Out())) && stream) {
            std::string piece(64 * 1024, '\0');
            ULONG read = 0;
            // The end of the stream may come back as a success with 0 bytes, so the loop tests
            // read as well. If each read fills the buffer, 150000 bytes are logged as pieces of
            // 65536, 65536 and 18928.
            while (SUCCEEDED(stream->Read(piece.data(), static_cast<ULONG>(piece.size()), &read)) && read > 0) {
                // The copy is cut to the bytes really read and gives %hs its terminating null.
                // Printing the buffer itself would add what an earlier, longer read left behind.
                StreamText()(L"%hs", std::string(piece.data(), read).c_str());
            }
        }
    }
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    // Not an exit: ProgressLabel takes a null context, and ProcessInitialSyncResponse looks the
    // context up again and fails by itself, which ends here as S_OK with ok false.
    if (!context) {
        Error(function, __LINE__)(L"Failed to find context for store");
    }
    Rpc::KorvexConnection *connection = GetConnection();
    if (connection) {
        connection->CreateProgressTask(kInitialTaskKind, ProgressLabel(context.Get()).c_str(), 1, 100, true);
    }
    const HRESULT hr = ProcessInitialSyncResponse(answer, 0);
    if (hr != S_OK) {
        if (hr != Rpc::E_SYNC_ABORTED) {
            Error(function, __LINE__)(L"could not load the cached xml sync response");
        }
        if (connection) {
            connection->ReleaseProgressTask(kTaskFailed, L"ERROR_KORVEX_UNKNOWN_FAILURE");
        }
        return hr == Rpc::E_SYNC_ABORTED ? hr : S_OK;
    }
    MarkInitialSyncComplete();
    ok = true;
    if (connection) {
        connection->ReleaseProgressTask(kTaskCompleted, nullptr);
    }
    return S_OK;
}

// Makes the folders of a delegate store so that they are there at logon, without their items.
// Unlike InitialSync it applies first and keeps the answer afterwards, and only if the folders
// succeeded. It does not mark the initial sync complete, because the items are still to come from
// the kept answer.
HRESULT Synchronizer::InitialSyncDelegateHierarchy()
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::InitialSyncDelegateHierarchy";
    HRESULT replaced = S_OK;
    if (TestReplacesDelegateHierarchy(replaced)) {
        return replaced;
    }
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (!context) {
        Error(function, __LINE__)(L"InitialSyncDelegateHierarchy failed to get store context, exiting initial sync");
        return E_FAIL;
    }
    Banner(L"InitialSyncDelegateHier '%s'", context->GetStoreDisplayName());
    // A clone that belongs to this call and is freed on return. No progress task is made on it, so
    // maintenance mode and a denied permission are shown through AddFailedSyncTask.
    std::unique_ptr<Rpc::KorvexConnection> connection(CloneConnection(L"InitSyncDeleHier"));
    if (!connection || !m_pInnerStore) {
        Error(function, __LINE__)(L"no connection to sync the store with");
        return E_FAIL;
    }
    Rpc::SyncRequest request(nullptr, 0, m_maxInitialCalAge);
    SetRequestTargetAccount(&request, context.Get());
    SyncAnswer answer;
    HRESULT hr = S_OK;
    auto failedTask = [this](const wchar_t *key) {
        // The temporary thread name lasts until the end of this lambda, so only the adding of the
        // failed task runs under it.
        CLoggingTempThreadName name(1, L"MAIN    ", 1);
        AddFailedSyncTask(kInitialTaskKind, key);
    };
    try {
        // Listens to the abort event and not to the exchange stop event of the other two requests,
        // so there is nothing to reset beforehand.
        hr = SyncAnswer::Receive(*connection, request, m_hAbortEvent, answer);
    } catch (const Rpc::AccountServiceException_MAINTENANCE_MODE &e) {
        Error(function, __LINE__)(L"Response is soap error exception (%s).", e.ExcepText());
        failedTask(L"ERROR_KORVEX_OUT_OF_SERVICE_GENERIC");
        // Here maintenance mode becomes a plain E_FAIL, whereas InitialSync lets the exception
        // through to its caller.
        return E_FAIL;
    } catch (const Rpc::ServiceException_PERM_DENIED &) {
        Error(function, __LINE__)(L"Response is ServiceException_PERM_DENIED.");
        failedTask(L"ERROR_KORVEX_PERM_DENIED");
        return E_FAIL;
    } catch (const Rpc::RpcException &e) {
        Error(function, __LINE__)(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
        return E_FAIL;
    }
    // An abort during the exchange also ends as E_FAIL here; its own code is not passed on.
    if (FAILED(hr) || answer.Size() == 0) {
        Error(function, __LINE__)(L"Invalid SyncResponse");
        return E_FAIL;
    }
    // The folders only, on this call's connection; the store's first run fills them from the kept
    // answer.
    hr = ProcessInitialSyncResponse(answer, 1);
    if (SUCCEEDED(hr)) {
        const HRESULT kept = SaveInitialSyncResponse(answer);
        if (FAILED(kept)) {
            hr = kept;
        }
    }
    if (!Mapi::IsBESKVX()) {
        context->GetSpecialFolders().SetDelegateTrashToPrimary();
    }
    return hr;
}

// Syncs one folder through CountAndApply rather than through the three passes. The answer is not
// kept, so an interrupted run has to send its request again. There is no try block: exceptions
// from the exchange reach the caller, which has to handle them.
HRESULT Synchronizer::InitialSyncFolder(Rpc::KorvexConnection *connection, long folderId, int includeSubfolderContent)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::InitialSyncFolder";
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (!context) {
        Error(function, __LINE__)(L"Synchronizer failed to get store context, exiting delta sync");
        return E_FAIL;
    }
    if (!connection || !m_pInnerStore) {
        Error(function, __LINE__)(L"no connection to sync the folder with");
        return E_FAIL;
    }
    Rpc::SyncRequest request(nullptr, folderId, m_maxInitialCalAge);
    SetRequestTargetAccount(&request, context.Get());
    SyncAnswer answer;
    if (m_hExchangeStop && !IsAbortRequested()) {
        ResetEvent(m_hExchangeStop);
    }
    HRESULT hr = SyncAnswer::Receive(*connection, request, m_hExchangeStop, answer);
    if (FAILED(hr) || answer.Size() == 0) {
        Error(function, __LINE__)(L"this is not valid pSyncResponse");
        return hr == Rpc::E_SYNC_ABORTED ? hr : E_FAIL;
    }
    // The hooks and the two lambdas below refer to locals of this call, so they must not be stored
    // anywhere that outlives it.
    StagePassHooks hooks;
    hooks.filters = [](PassFilters &filters) { filters.Add(MakeFilter<ConversationsFolderFilter>()); };
    hooks.counted = [&](int count) {
        // A task is made only when there is something to apply and the connection has none yet, so
        // a task opened by the caller is not replaced. The SYNCDSDI thread works in the background
        // of another sync and shows none.
        if (count > 0 && !connection->GetProgressTask() && !g_logger.IsThreadName(L"SYNCDSDI")) {
            connection->CreateProgressTask(kFolderTaskKind, ProgressLabel(context.Get()).c_str(), 0, count, true);
        }
    };
    hooks.aborted = [this] { return IsAbortRequested(); };
    return CountAndApply<SaxHandlers::FolderSyncServerChangesSAXHandler>(
        answer, this, m_csApply, hooks,
        [&](ULONG pass) {
            // CountAndApply supplies the pass number, so one factory serves each of its passes
            // with a new handler.
            return new SaxHandlers::FolderSyncServerChangesSAXHandler(
                m_pInnerStore, connection, m_maxInitialAge, folderId, m_profileParams.bDownloadHeadersFirst,
                m_profileParams.bPreserveHeaders, m_hAbortEvent, includeSubfolderContent != 0, pass);
        },
        [&](SaxHandlers::FolderSyncServerChangesSAXHandler &handler) {
            ReportPassLines(handler, answer, m_pInnerStore, SyncType::Initial);
        },
        function);
}

// Picks the store to keep in step and the token to start from. For the primary store, or under the
// agent, that is this synchronizer with the token of the answer. For a delegate store it is the
// primary store's synchronizer with the token kept in that store. If the primary store, its
// synchronizer or its token cannot be had, the choice stays with this synchronizer and the token
// passed in.
void Synchronizer::StartDSDIThread(const wchar_t *token)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::StartDSDIThread";
    // Waitsets stop while an initial sync runs.
    Store::g_StoreContextManager.DestroyWaitSetMgr();
    {
        Util::AutoCriticalSection lock(m_csSynchronizer);
        // An object that already exists is restarted with its own round and so goes on from that
        // round's token; the one passed in is not used.
        if (m_pSyncDSDI) {
            Warning(function, __LINE__)(L"SyncDSDI object already exists. Restarting thread.");
            m_pSyncDSDI->StopThread();
            m_pSyncDSDI->Wake();
            m_pSyncDSDI->StartThread();
            return;
        }
    }
    Comment()(L"About to create special delta sync thread to pull server changes while initial syncing");
    Synchronizer *target = this;
    std::wstring start = token ? token : L"";
    Util::ScopedInterface<Store::IStoreContext> primary;
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (!context) {
        Error(function, __LINE__)(L"Failed to get store context");
    } else if (!Mapi::IsBESKVX() && !context->IsPrimaryStore()) {
        // A delegate store's initial sync keeps the primary store in step meanwhile.
        std::wstring profile;
        context->GetProfileName(profile);
        Store::IStoreContext *found = nullptr;
        if (!Store::g_StoreContextManager.GetPrimaryStoreContext(profile.c_str(), &found) || !found) {
            Error(function, __LINE__)(L"Failed to get primary store context");
        } else {
            // Attach takes over the reference in found, and it is dropped when this method
            // returns. The thread runs longer than that, which is why Round takes a reference of
            // its own.
            primary.Attach(found);
            Synchronizer *sync = primary->GetSynchronizer();
            IMsgStore *store = primary->GetInnerStore();
            Mapi::NamedProps *names = store ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store) : nullptr;
            Util::ScopedBuffer<SPropValue> value;
            // The id of a named property can differ from store to store, so the tag has to be
            // resolved against the primary store itself and not taken from this one.
            const ULONG tag = names ? Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE, names)
                                    : static_cast<ULONG>(MAPI_E_NOT_FOUND);
            const HRESULT hr = store && names ? HrGetOneProp(store, tag, value.Out()) : MAPI_E_NOT_FOUND;
            // The tag is compared before lpszW is read, because that union member is valid only
            // for a value of exactly this type. An empty token is refused as well:
            // DoDeltaSyncDuringInitialSync cannot start from one.
            if (FAILED(hr) || !value || value->ulPropTag != tag || !value->Value.lpszW || !*value->Value.lpszW) {
                Error(function, __LINE__)(L"Error retrieving primary store sync token.  0x%x", static_cast<unsigned>(hr));
            } else if (sync && sync != this) {
                // Token and target change together: a token of the primary store fits only the
                // synchronizer of that store.
                start = value->Value.lpszW;
                Comment()(L"Creating thread for delta sync of primary store during delegate initial sync using primary "
                          L"store sync token: %s",
                          start.c_str());
                target = sync;
            }
        }
    }
    // The thread keeps its token, its connection and, for another store, that store's synchronizer.
    struct Round {
        Synchronizer *target;
        bool otherStore;
        std::wstring token;
        std::unique_ptr<Rpc::KorvexConnection> connection;
        Round(Synchronizer *sync, bool other, const std::wstring &from) : target(sync), otherStore(other), token(from)
        {
            // Only another store's synchronizer is counted. For this store the pointer is a bare
            // one, so the thread must have ended before the synchronizer goes away.
            if (otherStore) {
                target->AddRef();
            }
        }
        ~Round()
        {
            // The connection goes first, while the target is still held, because Release may drop
            // the last reference to it.
            connection.reset();
            if (otherStore) {
                target->Release();
            }
        }
        // A copy would call Release a second time for a single AddRef.
        Round(const Round &) = delete;
        Round &operator=(const Round &) = delete;
    };
    // Shared so that the lambda can be copied while all its copies work on one Round. The token
    // and the connection are passed by reference, so what one round changes is there for the next.
    auto round = std::make_shared<Round>(target, target != this, start);
    CSyncDSDI *dsdi = new CSyncDSDI(target, start.c_str(), [round]() {
        return round->target->DoDeltaSyncDuringInitialSync(round->token, round->connection, round->otherStore);
    });
    // The first round runs at once.
    dsdi->Wake();
    Util::AutoCriticalSection lock(m_csSynchronizer);
    m_pSyncDSDI = dsdi;
    // A thread that does not start is only logged; the populating pass goes on without changes
    // being pulled beside it.
    if (!m_pSyncDSDI->StartThread()) {
        Error(function, __LINE__)(L"could not start the DSDI thread");
    }
}

// Runs one delta round. The token moves only after a success that brought a new one: if it went
// from A to B and the next round fails, the round after that asks from B again, so no change is
// skipped. The result is true also for a round left out or broken off by a general RPC failure,
// and false when the token, context or connection is missing, on an abort, in maintenance mode or
// on a SOAP fault.
bool Synchronizer::DoDeltaSyncDuringInitialSync(std::wstring &token, std::unique_ptr<Rpc::KorvexConnection> &connection,
                                              bool otherStore)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::DoDeltaSyncDuringInitialSync";
    if (token.empty()) {
        Error(function, __LINE__)(L"Invalid sync token passed in");
        return false;
    }
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (!context) {
        Error(function, __LINE__)(L"Synchronizer failed to get store context, exiting delta sync");
        return false;
    }
    // Made in the first round and used again in later ones, since Round owns it. Its own
    // connection keeps this thread's requests apart from those of the initial sync.
    if (!connection) {
        const wchar_t *owner = context->GetStoreOwnerEmail();
        connection.reset(NewOwnConnection((L"Synchronizer DSDISync[" + IdText() + L"]").c_str(), owner));
        if (!connection) {
            Error(function, __LINE__)(L"no connection for the delta sync");
            return false;
        }
    }
    // Another store's own run writes its token itself: its round is left out while that run holds
    // the store.
    std::unique_ptr<Util::AutoCrossProcessLock> held;
    if (otherStore) {
        // The lock object is declared outside this block so that it is held until the method
        // returns, over the whole delta sync and the update of the token.
        held = std::make_unique<Util::AutoCrossProcessLock>(m_cplSyncLock, TRUE);
        if (!held->GotLock()) {
            Comment()(L"the store is syncing itself; this delta round is left out");
            return true;
        }
    }
    std::wstring newToken;
    try {
        const HRESULT hr = DeltaSyncHelper(token.c_str(), connection.get(), newToken);
        if (hr == Rpc::E_SYNC_ABORTED) {
            Comment()(L"DSDI sync is being aborted");
            return false;
        }
        if (SUCCEEDED(hr) && !newToken.empty()) {
            token = newToken;
        }
    } catch (const Rpc::AccountServiceException_MAINTENANCE_MODE &e) {
        Error(function, __LINE__)(L"Response is soap error exception (%s).", e.ExcepText());
        return false;
    } catch (const Rpc::SoapFaultResponse &e) {
        Error(function, __LINE__)(L"Response is soap error exception (%s).", e.ExcepText());
        return false;
    } catch (const Rpc::RpcException &e) {
        Error(function, __LINE__)(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
        // The round failed but the method still returns true, with token and connection kept for
        // another try. The error shown depends on whether the client is offline or the network
        // failed.
        connection->ReleaseProgressTask(kTaskFailed, Rpc::gConnMgr.IsOffline() ? L"ERROR_KORVEX_OUTLOOK_OFFLINE"
                                                                                : L"ERROR_KORVEX_NETWORK_CONNECTION_FAILURE");
    }
    return true;
}

// The caller owns the connection returned and must delete it. The lock keeps m_pConnection from
// changing under its holders while it serves as the model for the new one. Null means that there
// is no such model yet.
Rpc::KorvexConnection *Synchronizer::NewOwnConnection(const wchar_t *label, const wchar_t *currentUser)
{
    Util::AutoCriticalSection lock(m_csSynchronizer);
    if (!m_pConnection) {
        return nullptr;
    }
    auto *connection = new Rpc::KorvexConnection(label, *m_pConnection, TRUE);
    if (currentUser && *currentUser) {
        connection->SetCurrentUser(currentUser);
    }
    connection->SetAllowConnectEvenWhenOLOffline(true);
    return connection;
}

void Synchronizer::SetSpecialFoldersLockWaitForTesting(DWORD waitMs)
{
    g_specialFoldersLockWaitMs = waitMs ? waitMs : kSpecialFoldersLockWaitMs;
}

// The first call makes the emailed contacts folder and the junk hierarchy, later calls just the
// hierarchy. If the first call cannot get the store's lock in 30000 ms it sets the flag again, so
// the next call counts as the first and the emailed contacts folder is still made.
void Synchronizer::MakeSpecialFolders(IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::CreateSpecialFolders";
    bool first = false;
    {
        // The flag is read and cleared in one step, so of two logons at the same time only one
        // takes the first-logon path. The section is left before the wait below, or other threads
        // could be held here for as long as that wait lasts.
        Util::AutoCriticalSection lock(m_csSpecialFolders);
        first = m_bFirstLogon;
        m_bFirstLogon = false;
    }
    if (first) {
        // Another process's long sync must not hang the logon: without the lock in time the
        // folders are left to a later call.
        Util::AutoCrossProcessLock lock(m_cplSyncLock, g_specialFoldersLockWaitMs.load(), TRUE);
        if (!lock.GotLock()) {
            Warning(function, __LINE__)(L"the store is syncing elsewhere; its special folders are made later");
            Util::AutoCriticalSection again(m_csSpecialFolders);
            m_bFirstLogon = true;
            return;
        }
        CreateEmailedContactsSpecialFolder(store);
        CreateJunkAndSIFolderHierarchy(store);
        return;
    }
    Util::AutoCrossProcessLock lock(m_cplSyncLock, TRUE);
    // Without the lock a later call does nothing and reports nothing; the hierarchy is then left
    // to the next call.
    if (lock.GotLock()) {
        CreateJunkAndSIFolderHierarchy(store);
    }
}

}  // namespace Korvex::Sync
