// One GAL sync run: the server's GAL changes since the GAL folder's token (or the whole GAL),
// fetched as ids, then as contacts 100 at a time, the members of lists the server did not list,
// the local contacts a full run did not confirm removed 100 at a time, and the new token kept.
// Every answer is parsed by a new SAX reader from its stream as it arrives.
#include "Sync/GalSynchronizerImpl.h"

#include <mapiutil.h>
#include <msxml2.h>

#include <algorithm>
#include <vector>

#include "Base/CStopwatch.h"
#include "Context/IStoreContext.h"
#include "Diagnostics/ErrorText.h"
#include "Errors/C_Exception.h"
#include "IdMap/IdMapper.h"
#include "Locale/KorvexLocale.h"
#include "Logging/CLogBlock.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/TableRows.h"
#include "Requests/GetContactsRequest.h"
#include "Requests/GetDistributionListMembersRequest.h"
#include "Requests/SyncGalRequest.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/Connection.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/StreamException.h"
#include "Rpc/WinHttpException.h"
#include "SaxHandlers/GalSyncSAXHandler.h"
#include "ScopedBuffer.h"
#include "ScopedRowSet.h"
#include "Sync/AnswerProlog.h"
#include "Sync/FailureReports.h"
#include "Sync/Synchronizer.h"
#include "Sync/GalSyncLog.h"
#include "Threading/AutoCriticalSection.h"
#include "Ui/Progress/ProgressTask.h"
#include "Ui/UiSeam.h"

namespace Korvex::Sync {

using namespace Util::LogBits;
using SaxHandlers::GalSyncSAXHandler;

namespace {

using namespace GalSyncLog;

const wchar_t kLoop[] = L"Korvex::Sync::GalSynchronizerImpl::GALSyncLoop";

constexpr DWORD kSecureFailure = 12175;
constexpr DWORD kHttpServerError = 500;
// The value PrepGALContactsForGalReset writes over a contact's PR_KORVEX_ID to take its number
// away.
constexpr LONG kNotNumbered = 0;

// The flags of the process's runs; only runs touch them, and runs never overlap.
GalSynchronizerImpl::ProcessFlags g_flags{};
// Read and written through Interlocked calls, since a test may set it from another thread than the
// run's.
volatile LONG g_maxMemberPages = GalSynchronizerImpl::kMaxMemberPages;
// Called by DeletionPass with a running index, starting at 0, before each row is judged.
GalSynchronizerImpl::RowHook volatile g_rowHook = nullptr;

const wchar_t *FullText(bool full) { return full ? L"FULL" : L"DELTA"; }
const wchar_t *ManualText(bool manual) { return manual ? L"MANUAL" : L"AUTO"; }

// One parse of an answer stream into the handler by a new reader; the reader's failure, or the
// handler's abort as E_SYNC_ABORTED.
HRESULT ParseAnswer(ISequentialStream *answer, GalSyncSAXHandler *handler, bool &readerMade)
{
    // readerMade tells a reader that could not be created from an answer that could not be parsed.
    // RunLoop ends quietly on the first for the SyncGal answer, while Exchange lets both end in an
    // exception.
    Util::ScopedInterface<ISAXXMLReader> reader;
    HRESULT hr = CreateAnswerReader(reader.Out());
    readerMade = SUCCEEDED(hr);
    if (!readerMade) {
        Error(kLoop, __LINE__)(L"CoCreateInstance failed : 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    Util::ScopedInterface<IStream> guarded;
    hr = GuardAnswerStream(answer, guarded.Out());
    if (SUCCEEDED(hr)) {
        hr = reader->putContentHandler(handler);
    }
    if (SUCCEEDED(hr)) {
        VARIANT input;
        VariantInit(&input);
        // The variant only borrows the pointer that guarded owns, so it is not cleared;
        // VariantClear would release a reference that was never taken for it.
        input.vt = VT_UNKNOWN;
        input.punkVal = guarded.Get();
        hr = reader->parse(input);
    }
    // Detached on success and failure alike, so the reader keeps no hold on the handler, which
    // goes on to the next answer.
    reader->putContentHandler(nullptr);
    // The reader's own code does not tell that the handler asked for the stop; this replaces it
    // with the one GALSyncLoop reports as ERROR_KORVEX_ABORT.
    if (FAILED(hr) && handler->IsAborted()) {
        hr = Rpc::E_SYNC_ABORTED;
    }
    return hr;
}

}  // namespace

// What one run has reached so far. It lives in GALSyncLoop, outside the try block, so that the
// catch clauses can still see the folder, the last request and whether the run had started.
struct GalSynchronizerImpl::Run {
    CStopwatch watch;
    std::wstring owner;
    // Empty on a full run, and on a delta run for which GetSyncToken gave nothing. Later steps
    // test this, not m_bSyncEntireGAL, where such a first run must count as full.
    std::wstring oldToken;
    // The map's type at the start of the run, or -1 without a map. An upgrade does not refresh it,
    // so a run that upgrades still judges contacts by the received ids.
    int mapType = -1;
    // Set once the upgrade question was shown, so that Complete does not put the resync question
    // in the same run.
    bool askedUpgrade = false;
    bool aborted = false;
    // True once the in-progress property was set on the store; EndFailedRun clears the property
    // only then.
    bool started = false;
    // The handler fills this set through its address. It is declared before the handler, so it is
    // destroyed after the handler reference is released.
    std::unordered_set<long> received;
    Util::ScopedInterface<IMAPIFolder> gal;
    Util::ScopedInterface<GalSyncSAXHandler> handler;
    // Kept beyond the exchange that sent it, because the server failure message made for a SOAP
    // fault needs the request.
    std::unique_ptr<Rpc::Request> lastRequest;
    int certificateFlag = 0;
};

GalSynchronizerImpl::ProcessFlags GalSynchronizerImpl::GetProcessFlags() { return g_flags; }

void GalSynchronizerImpl::ResetProcessFlags() { g_flags = ProcessFlags{}; }

void GalSynchronizerImpl::SetMaxMemberPagesForTesting(unsigned pages)
{
    // Zero pages brings back the default limit.
    InterlockedExchange(&g_maxMemberPages, static_cast<LONG>(pages ? pages : kMaxMemberPages));
}

void GalSynchronizerImpl::SetDeletionRowHookForTesting(RowHook hook) { g_rowHook = hook; }

void GalSynchronizerImpl::SetGalSyncInProgress(bool inProgress)
{
    // Best effort: without a store or its named properties nothing is written, and the result of
    // the write is not looked at. The tag is looked up because the id of a named property differs
    // from store to store.
    Mapi::NamedProps *names = m_pStore ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pStore) : nullptr;
    if (!names) {
        return;
    }
    SPropValue value{};
    value.ulPropTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_PROP_8004, PT_BOOLEAN);
    value.Value.b = inProgress ? TRUE : FALSE;
    HrSetOneProp(m_pStore, &value);
}

// Runs RunLoop and turns each kind of exception into a progress message, the common clean-up and a
// rethrow, so the caller still learns of the failure. Clauses are tried from top to bottom; a type
// derived from a later one must stay above it.
void GalSynchronizerImpl::GALSyncLoop()
{
    CLogBlock block(AreaSync, FnInternal, kLoop, m_idText);
    Run run;
    // m_pRunHandler is a borrowed pointer to run.handler. As forget is declared after run, it is
    // destroyed first and clears the pointer on every way out before the handler is released; the
    // catch clauses still run with it set only if it lies outside the try, as here.
    struct Forget {
        SaxHandlers::GalSyncSAXHandler *&handler;
        ~Forget() { handler = nullptr; }
    } forget{m_pRunHandler};
    try {
        RunLoop(run);
    } catch (const Rpc::StreamException &e) {
        Error(kLoop, __LINE__)(L"StreamException: %08X", static_cast<unsigned>(e.GetError()));
        EndFailedRun(run, true, e.GetError() == Rpc::E_SYNC_ABORTED ? L"ERROR_KORVEX_ABORT"
                                                                      : L"ERROR_KORVEX_UNKNOWN_FAILURE");
        throw;
    } catch (const Rpc::AccountServiceException_MAINTENANCE_MODE &e) {
        Error(kLoop, __LINE__)(L"AccountServiceException_MAINTENANCE_MODE: %s", e.ExcepText());
        EndFailedRun(run, true, L"ERROR_KORVEX_OUT_OF_SERVICE_GENERIC");
        throw;
    } catch (const Rpc::SoapFaultResponse &e) {
        Error(kLoop, __LINE__)(L"SoapFaultResponse: %s", e.ErrorCode());
        Comment()(L"Creating GAL server failure message");
        GALAddServerFailuresMessage(m_pStore, run.lastRequest.get(), const_cast<Rpc::SoapFaultResponse *>(&e));
        EndFailedRun(run, true, L"ERROR_KORVEX_UNKNOWN_FAILURE");
        throw;
    } catch (const Rpc::RpcException &e) {
        // A certificate failure reaches EndFailedRun with failProgress false, so neither the
        // progress task nor the summary log reports it there; the message key is then unused.
        const bool certificate = e.ExcepNum() == kSecureFailure;
        if (certificate) {
            Error(kLoop, __LINE__)(L"Caught cert error");
        } else {
            Error(kLoop, __LINE__)(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
        }
        EndFailedRun(run, !certificate, Rpc::gConnMgr.IsOffline() ? L"ERROR_KORVEX_OUTLOOK_OFFLINE"
                                                                   : L"ERROR_KORVEX_NETWORK_CONNECTION_FAILURE");
        throw;
    } catch (Util::C_Exception &e) {
        // EndFailedRun is not called for a C exception: it is logged and handed on without
        // touching the store or the connection again.
        Summary()(L"GalSync Fail");
        Util::RethrowOriginalCException(e);
    } catch (...) {
        Error(kLoop, __LINE__)(L"caught unidentified exception.....");
        EndFailedRun(run, true, L"ERROR_KORVEX_UNKNOWN_FAILURE");
        throw;
    }
}

// Clean-up for runs that end by an exception. Early returns in RunLoop do not pass through here
// and do their own.
void GalSynchronizerImpl::EndFailedRun(Run &run, bool failProgress, const wchar_t *messageKey)
{
    if (failProgress) {
        FailProgress(messageKey);
        Summary()(L"GalSync Fail");
    }
    // These calls work on the store and may throw themselves. Swallowing that lets the event and
    // the connection below be dealt with, and lets GALSyncLoop rethrow the first exception; only a
    // C exception takes its place.
    try {
        // Completion is signalled despite the failure if an earlier run already filled the folder,
        // as there is a usable GAL to go on with.
        if (run.gal && IsGALInitialSynced(run.gal.Get())) {
            SignalGalSyncCompleted();
        }
        if (run.started) {
            SetGalSyncInProgress(false);
        }
    } catch (const Util::C_Exception &) {
        throw;
    } catch (...) {
    }
    // A stop asked of this run must not carry over into the next one.
    if (m_hStopEvent) {
        ResetEvent(m_hStopEvent);
    }
    // The exception may have come with an answer half read, so the request is closed here.
    if (m_pConnection) {
        m_pConnection->CloseRequest();
    }
}

// Works through the steps of one run. Until run.started is set a plain return is enough; after
// that each early return must clear the in-progress property itself, because EndFailedRun sees
// only exceptions.
void GalSynchronizerImpl::RunLoop(Run &run)
{
    // 1. Start.
    const int priority = GetThreadPriority(GetCurrentThread());
    Comment()(L"Current thread priority is Hex - 0x%x, Decimal - %d", priority, priority);
    // Failure to lower the priority is logged and the run goes on at the old one.
    if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST)) {
        const int now = GetThreadPriority(GetCurrentThread());
        Comment()(L"After Setting, Current thread priority is Hex - 0x%x, Decimal - %d", now, now);
    } else {
        const DWORD error = GetLastError();
        Error(kLoop, __LINE__)(L"Set thread priority Failed, Error Code Hex - 0x%x, Decimal - %d",
                               static_cast<unsigned>(error), static_cast<int>(error));
    }
    if (!m_pConnection) {
        Error(kLoop, __LINE__)(L"the GAL synchronizer has no connection");
        return;
    }
    run.gal.Reset(Mapi::GetKorvexFolder(m_pStore, const_cast<wchar_t *>(L"Global Address List")));
    if (!run.gal) {
        Error(kLoop, __LINE__)(L"GAL folder does not exist");
        return;
    }
    // A full run leaves the token empty, which makes the request ask for everything.
    if (!m_bSyncEntireGAL) {
        run.oldToken = GetSyncToken(run.gal.Get());
    }
    Comment()(L"GAL Sync type: %hs %hs %hs. BEFORE Sync Token = '%s'", m_bSyncEntireGAL ? "FULL" : "DELTA",
              m_bManual ? "MANUAL" : "AUTO", m_bThrottleRetry ? "THROTTLE-RETRY" : "", run.oldToken.c_str());
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (!context) {
        Error(kLoop, __LINE__)(L"Failed to find context for store.");
        return;
    }
    // Only a throttle retry keeps the schedule; any other run takes the place of the waiting
    // retry.
    if (!m_bThrottleRetry) {
        ClearScheduleThrottleRetry();
    }
    const wchar_t *owner = context->GetStoreOwnerEmail();
    // A std::wstring must not be built from a null pointer, so a missing owner becomes an empty
    // name.
    run.owner = owner ? owner : L"";
    Summary()(L"GalSync Start '%s' %s %s ", run.owner.c_str(), ManualText(m_bManual), FullText(m_bSyncEntireGAL));
    m_pConnection->SetCurrentUser(run.owner.c_str());
    if (!m_pConnection->GetProgressTask()) {
        m_pProgressTask = m_pConnection->CreateProgressTask(Util::ProgressTask::TypeGalDownload, run.owner.c_str(), 0,
                                                            0, true);
    }

    // 2. The id map keyed by unique ids.
    Mapi::IdMapper *map = context->GetGalIdMapper();
    run.mapType = map ? static_cast<int>(map->GetType()) : -1;
    // State 2 is what UpgradeIdMap writes at its end, so a store with that state is not offered
    // the upgrade again, whatever type the map reports.
    if (run.mapType != Mapi::IdMapper::IMT_GAL_USING_REFS && GetGalIdState(m_pStore) != 2) {
        UpgradeIdMap(run, *context.Get(), run.gal.Get());
        // UpgradeIdMap drops the folder to say that emptying it failed; it has failed the progress
        // task already.
        if (!run.gal) {
            return;
        }
    }

    // 3. A delta run after a throttled full run completes the full run.
    if (g_flags.throttledFullPending && !m_bSyncEntireGAL && !m_bManual) {
        Comment()(L"Upgrading this to a full sync to complete throttled attempt.");
        // Set before step 4, so the run is treated as full from there on. A manual delta run stays
        // as the user asked, and the pending flag waits for the next automatic one.
        m_bSyncEntireGAL = true;
    }

    // 4. A full run marks every local contact; the answers clear the marks of those they hold.
    if (m_bSyncEntireGAL) {
        // Drops the token read in step 1, which is still there when step 3 turned a delta run into
        // a full one.
        run.oldToken.clear();
        // Marks are used only with the map keyed by unique ids; with another map the received ids
        // do this work. If the folder cannot be walked the run ends here, since DeletionPass would
        // have no marks to judge by.
        if (run.mapType == Mapi::IdMapper::IMT_GAL_USING_REFS && !PrepGALContactsForGalReset(run.gal.Get())) {
            Error(kLoop, __LINE__)(L"Failed to prepare GAL Contacts -> Suppressing GalSync");
            FailProgress(L"ERROR_KORVEX_GAL_SYNC");
            return;
        }
    }

    // 5. The SyncGal answer, then the contacts and the lists' members.
    run.lastRequest = std::make_unique<Rpc::SyncGalRequest>(run.oldToken.c_str());
    Util::ScopedInterface<ISequentialStream> answer;
    m_pConnection->SendRequestAsyncKC(*run.lastRequest, m_hStopEvent, answer.Out(), kLoop, __LINE__);
    Comment()(L"Sent SyncGalRequest");
    // Set only after the send returned: a send that throws leaves started false, and there is
    // nothing to clear.
    SetGalSyncInProgress(true);
    run.started = true;
    auto *handler = new GalSyncSAXHandler(m_pStore, m_pConnection, m_bSyncEntireGAL ? TRUE : FALSE, m_hStopEvent,
                                          nullptr);
    // This takes the reference that run.handler then owns; m_pRunHandler below adds none.
    handler->AddRef();
    run.handler.Reset(handler);
    m_pRunHandler = handler;
    HRESULT hr = handler->Initialize();
    if (FAILED(hr)) {
        Error(kLoop, __LINE__)(L"Failed to initialize SAX handler : 0x%x", static_cast<unsigned>(hr));
        FailProgress(L"ERROR_KORVEX_GAL_SYNC");
        SetGalSyncInProgress(false);
        return;
    }
    handler->SetGalFolder(run.gal.Get());
    // Only a full run collects the ids of received contacts, because only a full answer can show
    // that a contact is gone.
    if (m_bSyncEntireGAL) {
        Comment()(L"m_bSyncEntireGAL = true, calling gssh.SetContactIdSet");
        handler->SetContactIdSet(&run.received);
    }
    handler->SetState(GalSyncSAXHandler::kReadingSyncGal);
    bool readerMade = false;
    hr = ParseAnswer(answer.Get(), handler, readerMade);
    answer.Reset();
    // No exception is thrown on this way out, so progress and the in-progress property are settled
    // by hand.
    if (!readerMade) {
        FailProgress(L"ERROR_KORVEX_GAL_SYNC");
        SetGalSyncInProgress(false);
        return;
    }
    // Throws on a bad HTTP status or a failed parse. What gets past it is an answer parsed to its
    // end, which may still be a SOAP fault or a throttle notice; step 6 sorts these out.
    HandleGALSyncError(hr, run.certificateFlag);
    // A reference into the handler, and the batches below point into its strings, so the list must
    // not change while contacts are being requested.
    const std::vector<std::wstring> &ids = handler->GetIdList();
    Comment()(L"%d Gal item(s)", static_cast<int>(ids.size()));
    if (Util::ProgressTask *task = m_pConnection->GetProgressTask()) {
        task->SetStepRange(0, static_cast<int>(ids.size()));
    }
    // Batches are sent only if the handler is still in the state it was given; one that moved to
    // another state during the parse asks for no contacts.
    if (!ids.empty() && handler->GetState() == GalSyncSAXHandler::kReadingSyncGal) {
        Comment()(L"GalSyncAccount ENABLED");
        for (size_t first = 0; first < ids.size(); first += kContactBatch) {
            const size_t batch = first / kContactBatch;
            Comment()(L"================================= Requesting batch of contacts %d to %d "
                      L"=================================",
                      static_cast<int>(batch * kContactBatch), static_cast<int>(batch * kContactBatch + 99));
            // With 250 ids the batches start at 0, 100 and 200 and hold 100, 100 and 50 ids. The
            // log line above names the full range, so it says 200 to 299 for the last.
            const size_t count = std::min<size_t>(kContactBatch, ids.size() - first);
            std::vector<const wchar_t *> texts;
            for (size_t i = 0; i < count; ++i) {
                texts.push_back(ids[first + i].c_str());
            }
            Exchange(run,
                     std::make_unique<Rpc::GetContactsRequest>(texts.data(), static_cast<int>(count), nullptr, 0, -1, 1),
                     GalSyncSAXHandler::kReadingContacts);
            // Looked at after each batch, so a stop takes effect once the answer in hand has been
            // stored, and the lists of that batch are not filled.
            if (IsStopRequested()) {
                Comment()(L"Exiting main sync loop");
                run.aborted = true;
                break;
            }
            // Done per batch, so the handler holds only the lists that the batch just read left
            // unfilled.
            FillDistributionLists(run);
        }
    }
    // The handler lets go of run.received; the set itself stays filled for DeletionPass.
    handler->ClearContactIdSet();

    // 6. What the answer said.
    bool unchanged = false;
    if (!run.aborted) {
        Comment()(L"Sync tokens:");
        Comment()(L"OLD: '%s'", run.oldToken.c_str());
        Comment()(L"NEW: '%s'", handler->GetGalToken().c_str());
        // An answer without a token counts as unchanged only if there was no old one either. On a
        // full run the old token is empty, so a missing new token means unchanged and nothing is
        // deleted, while a token such as "7" lets the deletion go ahead.
        unchanged = handler->HasGalToken() ? handler->GetGalToken() == run.oldToken : run.oldToken.empty();
    }
    // Stands before the returns below, so the id map is flushed for throttled and faulty answers
    // as well.
    handler->FlushIdMapper(0);
    // Neither this way out nor the throttled one reaches Complete, so the stored token stays and
    // the next run asks for the same changes again.
    if (!handler->IsAnswerSeen()) {
        Comment()(L"Exiting sync thread because of no real sync response present");
        FailProgress(handler->IsFaultSeen() ? L"ERROR_KORVEX_SERVER_SOAP_FAULT" : L"ERROR_KORVEX_SERVER_BAD_RESPONSE");
        if (IsGALInitialSynced(run.gal.Get())) {
            SignalGalSyncCompleted();
        }
        SetGalSyncInProgress(false);
        ResetEvent(m_hStopEvent);
        return;
    }
    if (handler->IsThrottled()) {
        FailProgress(L"ERROR_KORVEX_SERVER_GALSYNC_THROTTLE");
        if (IsGALInitialSynced(run.gal.Get())) {
            SignalGalSyncCompleted();
        }
        SetGalSyncInProgress(false);
        ResetEvent(m_hStopEvent);
        // Judged by the token, so a first run without one counts as full even if it was started as
        // a delta.
        const bool full = run.oldToken.empty();
        HandleThrottledSync(full);
        if (full) {
            // Makes the next automatic delta run a full one in step 3. The flag lives in the
            // process and is gone after a restart.
            g_flags.throttledFullPending = true;
        }
        return;
    }
    if (unchanged) {
        Comment()(L"GAL sync token unchanged");
    }
    if (m_bSyncEntireGAL) {
        if (IsStopRequested() || run.aborted) {
            // A stopped full run has not seen every contact; those not yet received would look
            // deleted on the server, so the deletion pass is left out.
            run.aborted = true;
        } else if (unchanged) {
            Comment()(L"Skipping contacts delete due to lack of sync token change");
        } else {
            DeletionPass(run, *context.Get(), run.gal.Get());
        }
    }
    // An aborted run comes here too; Complete keeps its token from being stored.
    Complete(run, run.gal.Get());
}

// Replaces the old id map by a new one and turns the run into a full one. The stored state is 1
// while this is under way and 2 afterwards, so an upgrade cut short is taken up by a later run
// without asking.
void GalSynchronizerImpl::UpgradeIdMap(Run &run, Store::IStoreContext &context, IMAPIFolder *gal)
{
    const short state = GetGalIdState(m_pStore);
    bool upgrade = false;
    if (state == 1) {
        Comment()(L"Retrying upgrade to GAL ID Mapper.");
        upgrade = true;
    } else if (Mapi::IsBESKVX()) {
        // No question is put here: the upgrade waits for a full run, which fetches all contacts
        // anyway.
        if (m_bSyncEntireGAL) {
            Comment()(L"Upgrading GAL ID Mapper for BES full sync.");
            upgrade = true;
        }
    } else if (!g_flags.upgradePromptShown) {
        Comment()(L"Prompting to upgrade from IMT_GAL_USING_KOR_IDS.");
        const wchar_t *text = Util::GetLocalizedString(L"MBOX_SHOULD_UPGRADE_GAL");
        const wchar_t *caption = Util::GetLocalizedString(L"MBOX_CAPTION_UPGRADE_RECOMMENDED");
        if (Util::UiSeam::ShowMessageBox(MessageBoxOwner(), text ? text : L"", caption ? caption : L"",
                                         MB_YESNO | MB_ICONWARNING) == IDYES) {
            Comment()(L"User opted to upgrade GAL ID MAP.");
            upgrade = true;
        }
        // Set for either answer, so a user who declines is not asked again while the process flags
        // last.
        g_flags.upgradePromptShown = true;
        run.askedUpgrade = true;
    }
    if (!upgrade) {
        return;
    }
    Warning(kLoop, __LINE__)(L"UPGRADING GAL ID MAPPER");
    // Written before anything is destroyed; this is the state that makes a later run retry.
    SetGalIdState(m_pStore, 1);
    if (FAILED(EmptyGAL(gal))) {
        Error(kLoop, __LINE__)(L"Failed to empty local GAL");
        FailProgress(L"ERROR_KORVEX_GAL_SYNC");
        // Tells RunLoop to stop. The state stays 1, so the next run tries again; gal was borrowed
        // from run.gal and must not be used after this.
        run.gal.Reset();
        return;
    }
    // The mapper is shut down before its data is removed and a new one is set up.
    context.UnInitializeGALMapper();
    if (FAILED(Mapi::RemoveMapperData(m_pStore, 1))) {
        Error(kLoop, __LINE__)(L"Failed to delete old IDM file");
    }
    // The folder is empty now, so changes since the old token could not refill it; the whole GAL
    // has to be fetched.
    m_bSyncEntireGAL = true;
    run.oldToken.clear();
    if (!context.InitializeGALMapper(TRUE, TRUE)) {
        Error(kLoop, __LINE__)(L"InitializeGALMapper failed");
    }
    SetGalIdState(m_pStore, 2);
}

// One request and its answer, parsed into the run's handler so that its ids and lists build up
// over the run. The previous request is released when the new one takes its place.
void GalSynchronizerImpl::Exchange(Run &run, std::unique_ptr<Rpc::Request> request, LONG state)
{
    run.lastRequest = std::move(request);
    Util::ScopedInterface<ISequentialStream> answer;
    m_pConnection->SendRequestAsyncKC(*run.lastRequest, m_hStopEvent, answer.Out(), kLoop, __LINE__);
    // Must come before the parse: it tells the handler which answer to expect, and it clears a
    // kMoreMembers left by the page before.
    run.handler->SetState(state);
    bool readerMade = false;
    const HRESULT hr = ParseAnswer(answer.Get(), run.handler.Get(), readerMade);
    // readerMade is not needed here, since a reader that could not be made returns a failure code,
    // and that throws like a failed parse.
    HandleGALSyncError(hr, run.certificateFlag);
}

void GalSynchronizerImpl::FillDistributionLists(Run &run)
{
    GalSyncSAXHandler &handler = *run.handler.Get();
    // A copy, because each exchange below parses into the same handler whose list this is.
    const std::list<GalSyncSAXHandler::DLToFill> lists = handler.GetDLsToFill();
    if (lists.empty()) {
        return;
    }
    Comment()(L"%d DLs need to be filled.", static_cast<int>(lists.size()));
    // Exchanging 0 for 0 changes nothing and gives an atomic read.
    const unsigned maxPages = static_cast<unsigned>(InterlockedCompareExchange(&g_maxMemberPages, 0, 0));
    for (const GalSyncSAXHandler::DLToFill &list : lists) {
        if (list.key.empty() || list.address.empty()) {
            continue;
        }
        // The handler must know the list, and have forgotten the members of the one before, before
        // the first page arrives.
        handler.SetDLBeingFilled(list.key);
        handler.ClearDLMemberList();
        for (ULONG offset = 0, pages = 0;; offset += kMemberPage) {
            Comment()(L"Filling DL: %s  (offset=%d  limit=%d)", list.address.c_str(), static_cast<int>(offset),
                      static_cast<int>(kMemberPage));
            // Taken before the request, to see afterwards whether the page added a member.
            const size_t before = handler.GetDLMemberCount();
            Exchange(run, std::make_unique<Rpc::GetDistributionListMembersRequest>(list.address.c_str(), kMemberPage,
                                                                                   offset),
                     GalSyncSAXHandler::kReadingAttributes);
            // The handler leaves this state only when the server has more; anything else was the
            // last page.
            if (handler.GetState() != GalSyncSAXHandler::kMoreMembers) {
                break;
            }
            // A server that says "more" forever ends here, with what it gave.
            if (handler.GetDLMemberCount() == before) {
                Warning(kLoop, __LINE__)(L"DL %s: a page with more to come added no member; the rest is not asked",
                                         list.address.c_str());
                break;
            }
            // Counts pages that had more to come. With a limit of 3 the count goes 1, 2, 3 and the
            // loop ends after the third request.
            if (++pages >= maxPages) {
                Warning(kLoop, __LINE__)(L"DL %s: %d pages of members read; the rest is not asked", list.address.c_str(),
                                         static_cast<int>(pages));
                break;
            }
        }
        // Reached after the last page and after either limit, so a list cut short keeps the
        // members it got. An exception skips this, and nothing is saved for that list.
        handler.SaveDLMemberList();
    }
    // Otherwise the next batch would fill these lists again.
    handler.ClearDLsToFill();
}

// Removes local contacts the full answer did not confirm. With the unique id map those are the
// rows that still carry the mark; otherwise they are the rows whose number is not in run.received.
// Entry ids are collected first and the messages deleted after the table is closed, so the rows do
// not shift while they are read.
void GalSynchronizerImpl::DeletionPass(Run &run, Store::IStoreContext &context, IMAPIFolder *gal)
{
    Comment()(L"Identifying local GAL contacts for which there is no KXS contact");
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pStore);
    Mapi::IdMapper *map = context.GetGalIdMapper();
    if (!names) {
        Error(kLoop, __LINE__)(L"could not init name props...");
        return;
    }
    const bool unique = run.mapType == Mapi::IdMapper::IMT_GAL_USING_REFS;
    const ULONG idTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
    const ULONG uniqueTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_UNIQUE_ID, PT_UNICODE);
    const ULONG markTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_RESETGAL_HELPER, PT_BOOLEAN);
    Util::ScopedInterface<IMAPITable> contents;
    HRESULT hr = gal->GetContentsTable(MAPI_UNICODE, contents.Out());
    if (FAILED(hr) || !contents) {
        Error(kLoop, __LINE__)(L"Exiting sync thread because of fail(pGal->GetContentsTable) hr = 0x%08x",
                               static_cast<unsigned>(hr));
        return;
    }
    // The order of the columns is fixed by the indexes used on each row below: here 0 is the entry
    // id, 1 the name, 2 the unique id and 3 the mark. In idColumns 0 is the number and 1 the entry
    // id.
    SizedSPropTagArray(4, uniqueColumns) = {4, {PR_ENTRYID, PR_DISPLAY_NAME_W, uniqueTag, markTag}};
    SizedSPropTagArray(2, idColumns) = {2, {idTag, PR_ENTRYID}};
    hr = contents->SetColumns(unique ? reinterpret_cast<LPSPropTagArray>(&uniqueColumns)
                                     : reinterpret_cast<LPSPropTagArray>(&idColumns),
                              0);
    if (FAILED(hr)) {
        Error(kLoop, __LINE__)(L"Exiting sync thread because of fail(pContents->SetColumns) hr = 0x%08x",
                               static_cast<unsigned>(hr));
        return;
    }
    ULONG count = 0;
    hr = contents->GetRowCount(0, &count);
    if (FAILED(hr)) {
        Error(kLoop, __LINE__)(L"Exiting sync thread because of fail(pContents->GetRowCount) hr = 0x%08x",
                               static_cast<unsigned>(hr));
        return;
    }
    Comment()(L"%d rows", static_cast<int>(count));
    if (count == 0) {
        Comment()(L"Exiting sync thread because GAL is empty after sync.");
        return;
    }
    // The entry ids to delete, kept in one block each (rows go with their batch).
    std::vector<std::vector<BYTE>> doomed;
    ULONG visited = 0;
    hr = Mapi::ForEachRow(contents.Get(), [&](const SRow &row) {
        if (RowHook hook = g_rowHook) {
            hook(visited++);
        }
        // Returning false ends the walk, while true goes on to the next row.
        if (IsStopRequested()) {
            run.aborted = true;
            return false;
        }
        if (unique) {
            // A row without the mark was confirmed by an answer and stays. Finding the mark is
            // enough; its value is not read.
            if (!Mapi::Column(row, 3, markTag) || !Mapi::Column(row, 0, PR_ENTRYID)) {
                return true;
            }
            std::wstring label = L"'";
            label += Mapi::Column(row, 1, PR_DISPLAY_NAME_W) && row.lpProps[1].Value.lpszW
                         ? row.lpProps[1].Value.lpszW
                         : L"";
            label += L"'";
            const bool haveUnique = Mapi::Column(row, 2, uniqueTag) && row.lpProps[2].Value.lpszW;
            if (haveUnique) {
                label += std::wstring(L" (") + row.lpProps[2].Value.lpszW + L")";
            }
            Warning(kLoop, __LINE__)(L"Contact %s will be removed from the GAL", label.c_str());
            // Trouble with the map does not keep the contact: in both cases below it is still put
            // on the list to delete.
            if (!haveUnique) {
                Error(kLoop, __LINE__)(L"Cannot remove contact %s from the IDM - PR_KORVEX_UNIQUE_ID not available",
                                       label.c_str());
            } else if (map && !map->Remove(std::wstring(row.lpProps[2].Value.lpszW))) {
                Error(kLoop, __LINE__)(L"Failed to remove UniqueId '%s' from IDM", row.lpProps[2].Value.lpszW);
            }
            const SBinary &eid = row.lpProps[0].Value.bin;
            doomed.emplace_back(eid.lpb, eid.lpb + eid.cb);
            return true;
        }
        // With 5 and 7 received, a row numbered 6 is deleted and rows 5 and 7 stay. A row without
        // a number cannot be judged and stays as well.
        if (!Mapi::Column(row, 0, idTag) || !Mapi::Column(row, 1, PR_ENTRYID) ||
            run.received.count(row.lpProps[0].Value.l)) {
            return true;
        }
        if (map) {
            map->Remove(row.lpProps[0].Value.l);
        }
        const SBinary &eid = row.lpProps[1].Value.bin;
        doomed.emplace_back(eid.lpb, eid.lpb + eid.cb);
        return true;
    }, kTableBatch);
    // A walk that fails partway is only logged; the rows collected before the failure are still
    // deleted.
    if (FAILED(hr)) {
        Error(kLoop, __LINE__)(L"Exiting sync thread because of fail(pContents->QueryRows) hr = 0x%08x",
                               static_cast<unsigned>(hr));
    }
    contents.Reset();
    if (doomed.empty()) {
        return;
    }
    // What was collected before a stop is deleted all the same.
    Comment()(L"%d contact(s) have been deleted on the server since last GAL resync.", static_cast<int>(doomed.size()));
    std::vector<SBinary> group(kDeleteBatch);
    for (size_t first = 0; first < doomed.size(); first += kDeleteBatch) {
        // 230 contacts go in groups of 100, 100 and 30.
        const size_t n = std::min<size_t>(kDeleteBatch, doomed.size() - first);
        for (size_t i = 0; i < n; ++i) {
            // Points into doomed, which must stay unchanged until the group is deleted. The group
            // is reused, and the count n hides entries left from a fuller one.
            group[i] = {static_cast<ULONG>(doomed[first + i].size()), doomed[first + i].data()};
        }
        ENTRYLIST entries{static_cast<ULONG>(n), group.data()};
        // The result is not checked here, so one failed group does not hold up the rest;
        // DeleteEntries logs it.
        DeleteEntries(gal, &entries);
    }
}

// Ends a run that got its answer, whether whole or stopped on the way. Only a whole run stores the
// new token and marks the folder as synced.
void GalSynchronizerImpl::Complete(Run &run, IMAPIFolder *gal)
{
    GalSyncSAXHandler &handler = *run.handler.Get();
    SignalGalSyncCompleted();
    if (!run.aborted) {
        // Stored last, after contacts, lists and deletions. A stopped run keeps the old token, so
        // the next one asks for the same changes; an answer without a token leaves the stored one
        // as it is.
        if (handler.HasGalToken()) {
            SetSyncToken(gal, handler.GetGalToken());
        }
        if (run.oldToken.empty()) {
            SetGALIsInitialSynced(gal);
        }
    }
    if (run.aborted) {
        FailProgress(Rpc::gConnMgr.IsOffline() ? L"ERROR_KORVEX_OUTLOOK_OFFLINE"
                                                : L"ERROR_KORVEX_NETWORK_CONNECTION_FAILURE");
    } else {
        m_pConnection->ReleaseProgressTask(Util::ProgressTask::StatusCompleted, nullptr);
        // The task was given back to the connection just above, so the pointer to it is dropped.
        m_pProgressTask = nullptr;
    }
    SetGalSyncInProgress(false);
    ResetEvent(m_hStopEvent);
    Comment()(L"GALSync completed");
    // With an old token this was a delta run, and the server may recommend a full one. Without it
    // this was the full run itself, which settles the requests for one.
    if (!run.oldToken.empty()) {
        if (handler.IsFullSyncRecommended() && !run.askedUpgrade) {
            HandleFullResyncRecommended();
        }
    } else if (!run.aborted) {
        if (g_flags.resyncRecommendationShown) {
            Comment()(L"Completed recommended GAL resync.");
            // Clearing both flags lets a later recommendation reach the user again.
            g_flags.resyncRecommendationShown = false;
            g_flags.userRequestedResync = false;
        }
        if (g_flags.throttledFullPending) {
            Comment()(L"Previously throttled full sync now complete");
            g_flags.throttledFullPending = false;
        }
    }
    ClearScheduleThrottleRetry();
    {
        // The extra braces hold the lock just for the reset of the count.
        Util::AutoCriticalSection guard(m_csThrottle);
        m_uThrottleCount = 0;
    }
    const std::wstring elapsed = run.watch.GetElapsedString();
    Summary()(L"GalSync Success '%s' %s %s %s", run.owner.c_str(), ManualText(m_bManual), FullText(m_bSyncEntireGAL),
              elapsed.c_str());
}

HRESULT GalSynchronizerImpl::DeleteEntries(IMAPIFolder *gal, ENTRYLIST *entries)
{
    Comment()(L"Deleting %d contact msgs", static_cast<int>(entries ? entries->cValues : 0));
    const HRESULT hr = gal->DeleteMessages(entries, 0, nullptr, 0);
    // This is a warning code that FAILED does not catch, so it needs a test of its own.
    if (hr == MAPI_W_PARTIAL_COMPLETION) {
        Error(kLoop, __LINE__)(
            L"Not all deleted GAL contacts are removed from local cache. (PST error MAPI_W_PARTIAL_COMPLETION)");
    } else if (FAILED(hr)) {
        Error(kLoop, __LINE__)(L"pGal->DeleteMessages failed hr = 0x%08x", static_cast<unsigned>(hr));
    }
    return hr;
}

// Empties the folder first and the id map second. If the folder cannot be emptied, the map is left
// alone and still fits the contacts that remain.
HRESULT GalSynchronizerImpl::EmptyGAL(IMAPIFolder *gal)
{
    const wchar_t *function = L"Korvex::Sync::GalSynchronizerImpl::EmptyGAL";
    if (!gal) {
        Error(function, __LINE__)(L"GAL folder does not exist");
        return E_FAIL;
    }
    const HRESULT hr = gal->EmptyFolder(0, nullptr, 0);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"EmptyFolder failed %08X", static_cast<unsigned>(hr));
        return hr;
    }
    // The folder is already empty here, so a missing context or map is logged and the result is
    // still S_OK.
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (!context) {
        Error(function, __LINE__)(L"Failed to get context");
    } else if (Mapi::IdMapper *map = context->GetGalIdMapper()) {
        map->RemoveAll();
    } else {
        Error(function, __LINE__)(L"Failed to get id mapper");
    }
    return S_OK;
}

// Marks each local contact as unconfirmed and takes its number away before a full run. False means
// that the contacts could not be walked; trouble with a single contact is logged and the walk goes
// on.
bool GalSynchronizerImpl::PrepGALContactsForGalReset(IMAPIFolder *gal)
{
    const wchar_t *function = L"Korvex::Sync::GalSynchronizerImpl::PrepGALContactsForGalReset";
    if (!gal) {
        Error(function, __LINE__)(L"GAL folder does not exist");
        return false;
    }
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (!context) {
        Error(function, __LINE__)(L"Failed to get Store Context");
        return false;
    }
    Mapi::IdMapper *map = context->GetGalIdMapper();
    if (!map) {
        Error(function, __LINE__)(L"Failed to get IDMapper");
        return false;
    }
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pStore);
    if (!names) {
        Error(function, __LINE__)(L"Failed to get named props");
        return false;
    }
    Util::ScopedInterface<IMAPITable> contents;
    HRESULT hr = gal->GetContentsTable(MAPI_UNICODE, contents.Out());
    if (FAILED(hr) || !contents) {
        Error(function, __LINE__)(L"Exiting because of fail(pGal->GetContentsTable) hr = 0x%08x",
                                  static_cast<unsigned>(hr));
        return false;
    }
    const ULONG idTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
    const ULONG markTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_RESETGAL_HELPER, PT_BOOLEAN);
    SizedSPropTagArray(2, columns) = {2, {idTag, PR_ENTRYID}};
    hr = contents->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"SetColumns failed hr: 0x%08x", static_cast<unsigned>(hr));
        return false;
    }
    ULONG count = 0;
    hr = contents->GetRowCount(0, &count);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"GetRowCount failed hr: 0x%08x", static_cast<unsigned>(hr));
        return false;
    }
    // An empty folder has nothing to mark and counts as success, so a first full run goes ahead.
    if (count == 0) {
        Comment()(L"No GAL contacts");
        return true;
    }
    Comment()(L"%d GAL contacts", static_cast<int>(count));
    hr = Mapi::ForEachRow(contents.Get(), [&](const SRow &row) {
        if (!Mapi::Column(row, 0, idTag) || !Mapi::Column(row, 1, PR_ENTRYID)) {
            return true;
        }
        const SBinary &eid = row.lpProps[1].Value.bin;
        ULONG type = 0;
        Util::ScopedInterface<IMessage> message;
        // Table rows cannot be written to, so the message behind each one is opened to set the
        // mark.
        HRESULT one = gal->OpenEntry(eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), &IID_IMessage, MAPI_BEST_ACCESS,
                                     &type, reinterpret_cast<IUnknown **>(message.Out()));
        if (FAILED(one) || !message) {
            Error(function, __LINE__)(L"Failed to open GAL contact hr: %08X", static_cast<unsigned>(one));
            return true;
        }
        SPropValue mark{};
        mark.ulPropTag = markTag;
        mark.Value.b = TRUE;
        one = message->SetProps(1, &mark, nullptr);
        if (FAILED(one)) {
            Error(function, __LINE__)(L"Failed to write PR_KORVEX_RESETGAL_HELPER. hr: %08X", static_cast<unsigned>(one));
        }
        const long id = row.lpProps[0].Value.l;
        // A contact whose number an earlier reset already took away has no mapping by number left
        // to remove.
        if (id != kNotNumbered) {
            SPropValue zero{};
            zero.ulPropTag = idTag;
            zero.Value.l = kNotNumbered;
            one = message->SetProps(1, &zero, nullptr);
            if (FAILED(one)) {
                Error(function, __LINE__)(L"Failed to write PR_KORVEX_ID. hr: %08X", static_cast<unsigned>(one));
            }
            map->RemoveKorID2PstIDMapping(id);
        }
        // Neither property is kept in the store until the message is saved.
        one = message->SaveChanges(KEEP_OPEN_READWRITE);
        if (FAILED(one)) {
            Error(function, __LINE__)(L"Failed to save changes. hr: %08X", static_cast<unsigned>(one));
        }
        return true;
    }, kTableBatch);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"QueryRows failed hr: 0x%08x", static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

// Turns a bad answer into an exception and returns only if the run can go on. The HTTP status is
// looked at first, because an error page mostly fails the parse too and the status says more about
// the cause.
void GalSynchronizerImpl::HandleGALSyncError(HRESULT parseResult, int &certificateFlag)
{
    const wchar_t *function = L"Korvex::Sync::GalSynchronizerImpl::HandleGALSyncError";
    Rpc::Connection *transport = m_pConnection ? m_pConnection->GetConnection() : nullptr;
    const DWORD status = transport ? transport->GetLastHttpStatusCode() : 0;
    // A SOAP fault answering the SyncGal request comes with status 500 too: its Fault was read and
    // the run reports it as the server's fault. Any other answer of 500 or more fails the run.
    const GalSyncSAXHandler *handler = m_pRunHandler;
    // For a fault with status 500 on the SyncGal request this is true and nothing is thrown for
    // the status; if the parse succeeded, RunLoop then reports ERROR_KORVEX_SERVER_SOAP_FAULT.
    // Once a SyncGal answer was seen, a 500 on a later request throws.
    const bool syncGalFault = handler && handler->IsFaultSeen() && !handler->IsAnswerSeen();
    if (transport && status >= kHttpServerError && !syncGalFault) {
        transport->ThrowNginxException(status, function, __LINE__);
    }
    if (SUCCEEDED(parseResult)) {
        return;
    }
    wchar_t *name = MapiErrorToString(parseResult);
    Error(function, __LINE__)(L"Parse error %s", name ? name : L"");
    // The text is an array this method has to free, and deleting null is allowed.
    delete[] name;
    if (parseResult == MAPI_E_NETWORK_ERROR) {
        // The stream only reports that the network failed; the cause is the last error kept by the
        // transport, or 0 without a transport.
        const DWORD error = transport ? transport->GetLastWinHttpErrAsync() : 0;
        if (error == kSecureFailure && transport) {
            transport->HandleCertError(error, certificateFlag, 1);
        } else if (error != 0) {
            Error(function, __LINE__)(L"WinHTTP error %s during parse()", WinHTTPErrorToString(error));
        }
        throw Rpc::WinHttpException(error, Rpc::Connection::IsSSLError(error));
    }
    // An abort comes this way too, and GALSyncLoop tells it apart by its code.
    throw Rpc::StreamException(parseResult);
}

// Asks the user at most once for automatic runs, and again on a manual run, unless a resync was
// already requested. Complete clears both flags when a full run has finished.
void GalSynchronizerImpl::HandleFullResyncRecommended()
{
    Comment()(L"GAL resync recommended.");
    if (Mapi::IsBESKVX()) {
        return;
    }
    if (g_flags.userRequestedResync) {
        Comment()(L"GAL resync - user has already requested resync.");
        return;
    }
    if (!m_bManual && g_flags.resyncRecommendationShown) {
        Comment()(L"GAL resync - user has seen recommendation.");
        return;
    }
    Comment()(L"Prompting for GAL resync.");
    const wchar_t *text = Util::GetLocalizedString(L"MBOX_SHOULD_RESET_GAL");
    const wchar_t *caption = Util::GetLocalizedString(L"MBOX_CAPTION_RESET_RECOMMENDED");
    if (Util::UiSeam::ShowMessageBox(MessageBoxOwner(), text ? text : L"", caption ? caption : L"",
                                     MB_YESNO | MB_ICONWARNING) == IDYES) {
        Comment()(L"GAL resync option selected.");
        RequestResync(true);
        g_flags.userRequestedResync = true;
    } else {
        Comment()(L"GAL resync declined.");
    }
    // Set whether the user accepts or declines, so the next automatic run does not ask again.
    g_flags.resyncRecommendationShown = true;
}

}  // namespace Korvex::Sync
