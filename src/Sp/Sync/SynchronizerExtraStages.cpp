// The stages a store asks for once: the contact-photo pass, the chat folder fetched anew, the
// folder repair, and the thread that downloads one message on demand (SYNC1MSG). Each stage is a
// full SyncRequest applied by its own handler in a counting and an applying pass.
#include "Sync/Synchronizer.h"

#include <memory>
#include <string>

#include "Context/IStoreContext.h"
#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "Requests/SyncRequest.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/RpcException.h"
#include "SaxHandlers/ContactPhotosSyncSAXHandler.h"
#include "SaxHandlers/FixFolderSyncSAXHandler.h"
#include "ScopedMapiInitialize.h"
#include "Sync/CSynchronizedDownloadCoordinator.h"
#include "Sync/ConversationsFolderFilter.h"
#include "Sync/RequestTargetAccount.h"
#include "Sync/StagePasses.h"
#include "Sync/SynchronizerLog.h"
#include "Ui/Progress/ProgressTask.h"

namespace Korvex::Sync {

namespace {

const wchar_t kSource[] = L"src\\Sp\\Sync\\SynchronizerExtraStages.cpp";

// Returns the logger object, which the caller then calls with the format and its values, hence the
// two pairs of brackets at each use. __LINE__ stays at the call, since inside this helper it would
// give the same line for all messages.
TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

// Folder ids as the server counts them: 7 is asked for in the contact-photo request, 14 is both
// the local folder to delete and the one to fetch again.
constexpr long kContactsFolder = 7;
constexpr long kChatFolder = 14;
constexpr int kStageTaskKind = 32;
// Final states handed to ReleaseProgressTask. In FixFolderSync the failed state goes with an error
// key and the completed one with a null text.
constexpr int kTaskCompleted = 4;
constexpr int kTaskFailed = 8;

// The answer of one message to download as if the server had sent it: "pd" asks for its content.
std::string SingleMessageAnswer(long id)
{
    // The m element resets the default namespace, so it doesn't fall under that of SyncResponse
    // around it. For id 257 it carries id 257 and pd 1. DownloadRequestedMessage lets only
    // positive ids through, so the cast to unsigned doesn't change the number.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header/><soap:Body>"
           "<SyncResponse xmlns=\"urn:korvexMail\"><m xmlns=\"\" id=\"" +
           std::to_string(static_cast<unsigned long>(id)) + "\" pd=\"1\"/></SyncResponse></soap:Body></soap:Envelope>";
}

}  // namespace

// Runs two steps in a fixed order: records of local photo changes are made first, and if that
// fails the stage ends before RecreateContactsWithPhotos asks the server for anything. The failing
// step's code goes back to the caller unchanged.
HRESULT Synchronizer::SyncContactPhotos()
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::SyncContactPhotos";
    const Stages &stages = TestStages();
    if (stages.syncContactPhotos) {
        return stages.syncContactPhotos(*this);
    }
    HRESULT hr = CreateLocalContactPhotoChangeRecords();
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"CreateLocalContactPhotoChangeRecords() failed, hr: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    hr = RecreateContactsWithPhotos();
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"RecreateContactsWithPhotos() failed, hr: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    return S_OK;
}

// Shared by the photo pass and the folder repair: builds the request for one folder, points it at
// the store's account and receives the whole answer into the caller's object. It catches nothing,
// so exceptions of the exchange reach the calling stage, which decides what they mean.
HRESULT Synchronizer::ReceiveStageAnswer(Store::IStoreContext *context, long folderId, unsigned long calendarDays,
                                         Rpc::KorvexConnection *connection, SyncAnswer &answer)
{
    Rpc::SyncRequest request(nullptr, folderId, calendarDays);
    SetRequestTargetAccount(&request, context);
    // A stop signal left from an earlier exchange would also stop this one, so it is cleared
    // first. When an abort has been requested the signal must stay, or the exchange would run on
    // in spite of it.
    if (m_hExchangeStop && !IsAbortRequested()) {
        ResetEvent(m_hExchangeStop);
    }
    return SyncAnswer::Receive(*connection, request, m_hExchangeStop, answer);
}

// Fetches the contacts folder and runs the answer through the photo handler. The answer is
// received in full before CountAndApply starts, so a failed exchange changes no contact.
HRESULT Synchronizer::RecreateContactsWithPhotos()
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::RecreateContactsWithPhotos";
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    Rpc::KorvexConnection *connection = GetConnection();
    if (!context || !connection || !m_pInnerStore) {
        Error(function, __LINE__)(L"Synchronizer failed to get store context, exiting delta sync");
        return E_FAIL;
    }
    SyncAnswer answer;
    HRESULT hr = S_OK;
    try {
        hr = ReceiveStageAnswer(context.Get(), kContactsFolder, 0, connection, answer);
    } catch (const Rpc::SoapFaultResponse &e) {
        Error(function, __LINE__)(L"Response is soap error exception (%s).", e.ExcepText());
        return E_FAIL;
    }
    if (FAILED(hr) || answer.Size() == 0) {
        Error(function, __LINE__)(L"this is not valid pSyncResponse");
        // An abort keeps its own code so that the caller can tell it from a failure. An empty
        // answer counts as a failure even when hr is S_OK, hence E_FAIL rather than hr.
        return hr == Rpc::E_SYNC_ABORTED ? hr : E_FAIL;
    }
    StagePassHooks hooks;
    hooks.filters = [](PassFilters &filters) { filters.Add(MakeFilter<ConversationsFolderFilter>()); };
    // Progress is shown only when there is something to do, and a task already on the connection
    // is kept rather than replaced. The lambda holds references to locals of this method, so it
    // must not be used after the method returns.
    hooks.counted = [&](int count) {
        if (count > 0 && !connection->GetProgressTask()) {
            connection->CreateProgressTask(kStageTaskKind, ProgressLabel(context.Get()).c_str(), 0, count, true);
        }
    };
    hooks.aborted = [this] { return IsAbortRequested(); };
    return CountAndApply<SaxHandlers::ContactPhotosSyncSAXHandler>(
        answer, this, m_csApply, hooks,
        [&](ULONG pass) { return new SaxHandlers::ContactPhotosSyncSAXHandler(m_pInnerStore, connection, m_hAbortEvent, pass); },
        [&](SaxHandlers::ContactPhotosSyncSAXHandler &handler) {
            ReportPassLines(handler, answer, m_pInnerStore, SyncType::Delta);
        },
        function);
}

HRESULT Synchronizer::SyncChatFolder()
{
    // The test stage replaces the whole method, the deletion of the local folder included.
    const Stages &stages = TestStages();
    if (stages.syncChatFolder) {
        return stages.syncChatFolder(*this);
    }
    // The chat folder is made anew every time: the local one goes with its content first.
    DeleteItem(kChatFolder);
    return InitialSyncFolder(GetConnection(), kChatFolder, 1);
}

// Repairs the folders in one request and drives a progress task from start to end. The documents
// argument isn't read here but is handed on to each handler.
HRESULT Synchronizer::FixFolderSync(int documents)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::FixFolderSync";
    const Stages &stages = TestStages();
    if (stages.fixFolderSync) {
        return stages.fixFolderSync(*this, documents);
    }
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    Rpc::KorvexConnection *connection = GetConnection();
    if (!context || !m_pInnerStore) {
        Error(function, __LINE__)(L"Synchronizer failed to get store context, exiting delta sync");
        return E_FAIL;
    }
    if (!connection) {
        Error(function, __LINE__)(L"no connection to repair the folders with");
        return E_FAIL;
    }
    // Created before the request so that progress shows during the exchange as well. The range is
    // provisional until the count is known. From here on a return has to release the task, with
    // the failed or the completed state.
    connection->CreateProgressTask(kStageTaskKind, ProgressLabel(context.Get()).c_str(), 1, 100, true);
    SyncAnswer answer;
    HRESULT hr = S_OK;
    try {
        hr = ReceiveStageAnswer(context.Get(), 0, m_maxInitialCalAge, connection, answer);
    } catch (const Rpc::AccountServiceException_MAINTENANCE_MODE &e) {
        Error(function, __LINE__)(L"Response is soap error exception (%s).", e.ExcepText());
        connection->ReleaseProgressTask(kTaskFailed, L"ERROR_KORVEX_OUT_OF_SERVICE_GENERIC");
        // Rethrown after the task is released, so the caller sees the maintenance mode itself. The
        // handler below turns other RPC exceptions into a plain E_FAIL.
        throw;
    } catch (const Rpc::RpcException &e) {
        Error(function, __LINE__)(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
        connection->ReleaseProgressTask(kTaskFailed, L"ERROR_KORVEX_UNKNOWN_FAILURE");
        return E_FAIL;
    }
    if (FAILED(hr) || answer.Size() == 0) {
        Error(function, __LINE__)(L"this is not valid pSyncResponse");
        connection->ReleaseProgressTask(kTaskFailed, L"ERROR_KORVEX_UNKNOWN_FAILURE");
        return hr == Rpc::E_SYNC_ABORTED ? hr : E_FAIL;
    }
    StagePassHooks hooks;
    hooks.filters = [](PassFilters &filters) { filters.Add(MakeFilter<ConversationsFolderFilter>()); };
    // The number of items is known only after counting. The provisional range of the task is then
    // replaced by 0 to count, and with nothing to do it is left as it was.
    hooks.counted = [&](int count) {
        if (count > 0) {
            if (Util::ProgressTask *task = connection->GetProgressTask()) {
                task->SetStepRange(0, count);
            }
        }
    };
    hooks.aborted = [this] { return IsAbortRequested(); };
    hr = CountAndApply<SaxHandlers::FixFolderSyncSAXHandler>(
        answer, this, m_csApply, hooks,
        [&](ULONG pass) {
            return new SaxHandlers::FixFolderSyncSAXHandler(m_pInnerStore, connection, m_maxInitialAge,
                                                            m_profileParams.bDownloadHeadersFirst,
                                                            m_profileParams.bPreserveHeaders, m_hAbortEvent,
                                                            documents, pass);
        },
        [&](SaxHandlers::FixFolderSyncSAXHandler &handler) {
            ReportPassLines(handler, answer, m_pInnerStore, SyncType::Delta);
        },
        function);
    // Compared with S_OK, not tested with FAILED: a success code other than S_OK also ends the
    // progress task as failed, though the caller still gets that code as it is.
    if (hr != S_OK) {
        connection->ReleaseProgressTask(kTaskFailed, L"ERROR_KORVEX_UNKNOWN_FAILURE");
    } else {
        connection->ReleaseProgressTask(kTaskCompleted, nullptr);
    }
    return hr;
}

// The thread gets a bare pointer to this object, so the object must live until
// StopSingleMessageThread has waited for the thread. Both handles are overwritten here, so it must
// not be called while a thread is running. A failure leaves the synchronizer without on-demand
// downloads and isn't reported to the caller.
void Synchronizer::StartSingleMessageThread()
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::StartSingleMessageThread";
    // Manual reset and not set at first: once set, the event stays set, so the thread finds it
    // even if it was busy with a download at that moment.
    m_hSingleMessageStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_hSingleMessageStop) {
        return;
    }
    m_hSingleMessageThread = CreateThread(nullptr, 0, SyncSingleMessageThread, this, 0, nullptr);
    if (!m_hSingleMessageThread) {
        Error(function, __LINE__)(L"could not start the single-message thread, error %u",
                                  static_cast<unsigned>(GetLastError()));
    }
}

void Synchronizer::StopSingleMessageThread()
{
    // The exchange gives the handle to one caller only. A second call gets null, so it neither
    // waits for the handle nor closes it twice.
    HANDLE thread = InterlockedExchangePointer(&m_hSingleMessageThread, nullptr);
    if (m_hSingleMessageStop) {
        // Must come before the wait: the thread sleeps without a time limit and would otherwise
        // never end. A download under way is finished first, because the thread's loop looks at
        // the event only between downloads.
        SetEvent(m_hSingleMessageStop);
    }
    if (thread) {
        // Never the thread itself: it ends on its own once the event is set.
        if (GetThreadId(thread) != GetCurrentThreadId()) {
            WaitForSingleObject(thread, INFINITE);
        }
        CloseHandle(thread);
    }
}

DWORD WINAPI Synchronizer::SyncSingleMessageThread(LPVOID parameter)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::SyncSingleMessageThread";
    g_logger.SetThreadName(L"SYNC1MSG", 1, 1, 0, L"");
    // Declared ahead of the interfaces used below, so MAPI is still initialized when they are
    // released at the end of their scopes.
    Util::ScopedMapiInitialize mapi;
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, L"");
    auto *sync = static_cast<Synchronizer *>(parameter);
    if (!sync) {
        Error(function, __LINE__)(L"No Synchronizer ptr. exiting thread");
        return static_cast<DWORD>(E_FAIL);
    }
    HANDLE request = nullptr;
    {
        // The context is held only within this block. The thread doesn't keep a reference to it
        // while it sleeps, and DownloadRequestedMessage finds it anew for each request.
        Util::ScopedInterface<Store::IStoreContext> context = sync->FindContext();
        if (!context) {
            Error(function, __LINE__)(L"Synchronizer failed to get store context, exiting delta sync");
            return static_cast<DWORD>(E_FAIL);
        }
        CSynchronizedDownloadCoordinator *coordinator = context->GetSynchronizedDownloadCoordinator();
        HANDLE event = coordinator ? coordinator->GetRequestEvent() : nullptr;
        // The thread's own handle of the request event: the coordinator may go before the thread.
        if (!event || event == INVALID_HANDLE_VALUE ||
            !DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &request, SYNCHRONIZE, FALSE, 0)) {
            return 0;
        }
    }
    // The stop event comes first on purpose: when both are signaled, the wait reports the lowest
    // index, so stopping wins over another download.
    HANDLE waits[2] = {sync->m_hSingleMessageStop, request};
    for (;;) {
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        // A failed wait ends the thread as well, since it would fail again at once and the loop
        // would spin.
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) {
            break;
        }
        if (woke != WAIT_OBJECT_0 + 1) {
            continue;
        }
        sync->DownloadRequestedMessage();
    }
    CloseHandle(request);
    return 0;
}

void Synchronizer::DownloadRequestedMessage()
{
    // Messages from here appear in the log under the name of the thread procedure, not that of
    // this method.
    const wchar_t *function = L"Korvex::Sync::Synchronizer::SyncSingleMessageThread";
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    CSynchronizedDownloadCoordinator *coordinator = context ? context->GetSynchronizedDownloadCoordinator() : nullptr;
    if (!coordinator) {
        return;
    }
    const LONG id = coordinator->GetRequestedItemId();
    // Its destructor runs on each way out below, be it a bad id, a missing connection, a failure
    // or an exception. The id is cleared before the event is set, so whoever waits wakes to a
    // cleared request. The event means only that the attempt is over, not that the message
    // arrived. The context is declared earlier and so is released after this.
    struct Done {
        CSynchronizedDownloadCoordinator *coordinator;
        ~Done()
        {
            coordinator->SetRequestedItemId(-1);
            SetEvent(coordinator->GetDoneEvent());
        }
    } done{coordinator};
    // No server id: nothing to ask the server for.
    if (id <= 0) {
        Warning(function, __LINE__)(L"Got empty Sync single message event");
        return;
    }
    const wchar_t *owner = context->GetStoreOwnerEmail();
    Comment()(L"Got Sync single message event %d (%s)", static_cast<int>(id), owner ? owner : L"");
    // Nothing derived from std::exception may leave this method: the thread procedure has no
    // handler, and an exception leaving it would end the process.
    try {
        SyncAnswer answer;
        const std::string text = SingleMessageAnswer(id);
        // The answer made here takes the place of one from the server, so the download runs
        // through the same code as a delta sync.
        HRESULT hr = answer.Append(text.data(), static_cast<ULONG>(text.size()));
        std::unique_ptr<Rpc::KorvexConnection> connection(
            NewOwnConnection(L"Synchronizer SyncSingleMessageThread[]", owner));
        if (FAILED(hr) || !connection) {
            Error(function, __LINE__)(L"could not prepare the download of message %d", static_cast<int>(id));
            return;
        }
        int more = 0;
        std::wstring newToken;
        // The last outputs only satisfy the signature: nothing here reads more or newToken
        // afterwards.
        hr = ProcessDeltaSyncResponse(answer, connection.get(), 0, &more, newToken, {});
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"the download of message %d failed, hr: 0x%x", static_cast<int>(id),
                                      static_cast<unsigned>(hr));
        }
    } catch (const Rpc::RpcException &e) {
        Error(function, __LINE__)(L"exception while syncing single header message. Caught '%s: %s'", e.ExcepType(),
                                  e.ExcepText());
    } catch (const std::exception &) {
        Error(function, __LINE__)(L"exception while syncing single header message.");
    }
}

}  // namespace Korvex::Sync
