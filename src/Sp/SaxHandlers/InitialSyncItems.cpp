// The initial walk's items: the ids of one folder's messages, contacts and notes, fetched when
// the store does not hold them yet, messages in batches of the session's zip list size.
#include "SaxHandlers/InitialSyncSAXHandler.h"

#include <mapiutil.h>
#include <winhttp.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "IdMap/IdMapper.h"
#include "Mapi/Appointment.h"
#include "Mapi/Appt.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/NamedProps.h"
#include "Rpc/FileDownloadFaultException.h"
#include "Rpc/UserSession.h"
#include "SaxHandlers/MessageAttrs.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\InitialSyncItems.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

constexpr long kInboxId = 2;

}  // namespace

// The total grows in every pass, but a folder's own count is written only in the counting pass,
// into the entry that StartInitialFolder added last. In the pass that populates the folders the
// result is false and the caller goes on to fetch.
bool InitialSyncSAXHandler::CountWalk(size_t count)
{
    m_nItemCount += static_cast<int>(count);
    if (m_ulPassFlags & kCountingPass) {
        if (!m_folderCounts.empty()) {
            m_folderCounts.back().count = static_cast<int>(count);
        }
        return true;
    }
    return (m_ulPassFlags & kHierarchyPass) != 0;
}

// The order of the tests matters, because ShouldSyncExistingItem can delete the stored item before
// it answers true. For the list 5, 5 the first 5 may be deleted and fetched again, and the second
// is stopped at the set; without that it could delete the copy just written. With no id mapper the
// first occurrence of an id is always wanted.
bool InitialSyncSAXHandler::WantsId(long id, std::set<long> &seen)
{
    // An id listed twice in one list is fetched once.
    if (!seen.insert(id).second) {
        return false;
    }
    return !m_pIdMapper || !m_pIdMapper->Contains(id) || ShouldSyncExistingItem(id);
}

// Success is judged by the id mapper alone: an id counts as stored when it is mapped, whatever the
// download call returned. The failure text is used as a format string and must take exactly one
// integer, the id.
void InitialSyncSAXHandler::FinishWalkedId(long id, const wchar_t *failure)
{
    if (m_pIdMapper && m_pIdMapper->Contains(id)) {
        AddKorvexReplicationId(id, m_newToken.c_str(), 0);
        return;
    }
    // Deleted on the server since the answer was made (a resumed walk meets many): nothing to fetch,
    // and the deletion reaches no store.
    if (TakeItemGone()) {
        PassOverGoneItem(id);
        return;
    }
    RecordItemFailure(id);
    Error(L"Korvex::Sync::SaxHandlers::InitialSyncSAXHandler::FinishWalkedId", __LINE__)(failure,
                                                                                          static_cast<int>(id));
    // What the walk could not fetch is fetched by the repair, not lost behind the answer's token.
    MarkFolderRepair();
}

// Works on one of two lists: the ids of the element or, when called without attributes, the Inbox
// ids that earlier calls set aside. Wanted ids gather in a batch; a flush downloads it, asks once
// more for what is missing, tries left-out messages alone and settles the rest through
// FinishWalkedId.
HRESULT InitialSyncSAXHandler::StartMessage(ISAXAttributes *attributes, MessageAttrs *)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::InitialSyncSAXHandler::StartMessage";
    // The age limit ends only the current list, so a mark left by the list before is cleared here.
    m_bStopBatch = false;
    std::vector<long> ids;
    if (attributes) {
        ReadIdsAttribute(attributes, ids);
    } else {
        // The ids are copied out and the queue is emptied before the walk starts, so a failure
        // halfway does not leave them to be walked a second time.
        for (std::unique_ptr<MessageAttrs> &attrs : m_deferredInbox) {
            if (!attrs) {
                Comment()(L"invalid MessageAttrs object in the vector");
                continue;
            }
            ids.push_back(static_cast<long>(attrs->id));
            attrs.reset();
        }
        m_deferredInbox.clear();
    }
    if (CountWalk(ids.size())) {
        return S_OK;
    }
    Util::ScopedInterface<IMAPIFolder> receiveFolder;
    IMAPIFolder *working = TopFolder();
    if (Mapi::IsBESKVX()) {
        if (attributes) {
            if (!working) {
                Error(function, __LINE__)(L"no working folder");
                return E_FAIL;
            }
            // Inbox ids are only queued here and nothing is downloaded; ProcessEditInboxMessages
            // walks them later. The test is on the server id of the working folder itself, so a
            // subfolder of the Inbox is fetched at once.
            if (ServerIdOf(working) == kInboxId) {
                for (long id : ids) {
                    auto attrs = std::make_unique<MessageAttrs>();
                    attrs->id = static_cast<ULONG>(id);
                    attrs->folderId = kInboxId;
                    Comment()(L"adding inbox message to vector: %d", static_cast<int>(id));
                    m_deferredInbox.push_back(std::move(attrs));
                }
                return S_OK;
            }
        } else if (m_pContext) {
            // The deferred walk does not rely on the stack having the Inbox on top, so the folder
            // is taken from the store. receiveFolder owns the reference and working only borrows
            // it, so receiveFolder has to outlive the loop.
            receiveFolder.Reset(
                m_pContext->GetSpecialFolders().GetSpecialFolder(Store::MapiSpecialFolders::Inbox, nullptr, nullptr));
            working = receiveFolder.Get();
        }
    }
    // Without a session the fallback values -1 and 1 make every wanted id a batch of its own.
    const int zipLevel = m_pSession ? m_pSession->SetZipLevel() : -1;
    const int zipListSize = m_pSession ? m_pSession->SetZipListSize() : 1;
    Comment()(L"iZipLevel:%d iZipListSize:%d", zipLevel, zipListSize);
    const bool primary = m_pContext && m_pContext->IsPrimaryStore();
    std::vector<long> batch;
    std::set<long> seen;
    HRESULT result = S_OK;
    for (size_t i = 0; i < ids.size() && !m_bStopBatch; ++i) {
        const long id = ids[i];
        bool stop = false;
        // The lambda cannot leave the method by itself: it sets stop and result, and the test
        // after the call acts on them.
        const bool goOn = WalkId(
            id, result,
            [&] {
                if (IsAbortSignalled()) {
                    result = E_FAIL;
                    stop = true;
                    return;
                }
                SetCurrentItemId(id);
                if (WantsId(id, seen)) {
                    batch.push_back(id);
                } else {
                    StepProgress();
                }
                // Tested even for an id that was not wanted, so a batch still waiting at the end
                // of the list is sent. In a primary store with a list size of 3, seven wanted ids
                // go out as 3, 3 and 1. Outside the primary store, or with a negative zip level,
                // nothing waits for a full batch.
                const bool flush = zipLevel < 0 || static_cast<int>(batch.size()) >= zipListSize ||
                                   i + 1 >= ids.size() || !primary;
                if (!flush) {
                    return;
                }
                std::vector<long> done;
                std::vector<long> current;
                // The swap empties batch before the download, so whatever the check after the
                // lambda finds in it was never asked for.
                current.swap(batch);
                DownloadCreateMessages(current, working, done, 0, 1);
                if (IsAbortSignalled()) {
                    result = E_FAIL;
                    stop = true;
                    return;
                }
                std::vector<long> retry;
                // Only ids that are neither mapped nor in done are asked for again, and only once.
                // Without a mapper a missing message cannot be told from a stored one, so nothing
                // is retried.
                for (long one : current) {
                    if (m_pIdMapper && !m_pIdMapper->Contains(one) &&
                        std::find(done.begin(), done.end(), one) == done.end()) {
                        retry.push_back(one);
                    }
                }
                if (!retry.empty()) {
                    DownloadCreateMessages(retry, working, done, 0, 1);
                    if (IsAbortSignalled()) {
                        result = E_FAIL;
                        stop = true;
                        return;
                    }
                }
                // Suppose 5, 6 and 7 were asked for. 5 is mapped and gets the token from
                // FinishWalkedId; 6 is in done and needs nothing more; 7 is unmapped and in
                // m_zipLeftOut, so it is requested alone. If that request returns false,
                // FinishWalkedId decides whether 7 arrived, is gone or failed.
                for (long one : current) {
                    if (std::find(done.begin(), done.end(), one) != done.end()) {
                        continue;
                    }
                    const bool leftOut =
                        m_pIdMapper && !m_pIdMapper->Contains(one) &&
                        std::find(m_zipLeftOut.begin(), m_zipLeftOut.end(), one) != m_zipLeftOut.end();
                    if (leftOut && !IsAbortSignalled() && FetchMissedMessage(one, working)) {
                        continue;
                    }
                    FinishWalkedId(one, L"DownloadCreateMessage failed to download message id(%d)");
                }
            },
            false);
        if (stop || !goOn) {
            // An id whose batch was cut short is fetched by the repair.
            if (!batch.empty()) {
                MarkFolderRepair();
            }
            // Both exits after the loop has begun deliver the notifications, so messages stored
            // before a stop are announced too.
            DeliverNewMailNotifications();
            return result;
        }
    }
    DeliverNewMailNotifications();
    // The age stop also ends here. It is raised during a flush, when batch is already empty, so no
    // wanted id is left waiting. Ids further down the list are not looked at, even if they are
    // newer.
    return S_OK;
}

bool InitialSyncSAXHandler::FetchMissedMessage(long id, IMAPIFolder *folder)
{
    SetCurrentItemId(id);
    // A gone mark left by an earlier id would make FinishWalkedId pass over this one, so it is
    // cleared before the request.
    m_bItemGone = false;
    int skipped = 0;
    try {
        DownloadCreateMessage(id, folder, &skipped, 0, 1, nullptr, 0);
    } catch (const Rpc::FileDownloadFaultException &e) {
        // Maintenance ends the walk; any other refusal leaves the id to the batch's failures.
        if (e.ErrorText() && strstr(e.ErrorText(), "maintenance mode")) {
            throw;
        }
        // A 404 is not logged as an error: the mark makes FinishWalkedId pass over the id. Other
        // statuses are logged here, and the id then counts as a failure if it is still unmapped.
        m_bItemGone = e.StatusCode() == HTTP_STATUS_NOT_FOUND;
        if (!m_bItemGone) {
            Error(L"Korvex::Sync::SaxHandlers::InitialSyncSAXHandler::FetchMissedMessage", __LINE__)(
                L"message id(%d) alone: download status %d", static_cast<int>(id), static_cast<int>(e.StatusCode()));
        }
    }
    return skipped != 0;
}

void InitialSyncSAXHandler::PassOverGoneItem(long id)
{
    Comment()(L"item id(%d) is no longer on the server: passed over", static_cast<int>(id));
}

// Runs the base download and then looks at the age of what was stored. Only a result of 1 counts
// as success; any other is returned before the age check, and is not logged when an abort is
// signalled.
int InitialSyncSAXHandler::DownloadCreateMessages(const std::vector<long> &ids, IMAPIFolder *parent,
                                                  std::vector<long> &done, int update, int map)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::InitialSyncSAXHandler::DownloadCreateMessages";
    const int result = SyncSAXHandler::DownloadCreateMessages(ids, parent, done, update, map);
    if (result != 1) {
        if (!IsAbortSignalled()) {
            Error(function, __LINE__)(L"Failed to download messages");
        }
        return result;
    }
    // A limit below one day turns the age check off.
    if (m_ulMaxInitialAgeDays < 1 || !m_pIdMapper) {
        return 1;
    }
    // Age is measured from the answer's date, so a walk that runs for hours does not shift the
    // limit; the system clock serves only when that date is zero.
    FILETIME answerDate = m_ftAnswerDate;
    if (answerDate.dwLowDateTime == 0 && answerDate.dwHighDateTime == 0) {
        GetSystemTimeAsFileTime(&answerDate);
    }
    for (long id : ids) {
        ULONG type = 0;
        IUnknown *object = nullptr;
        // An id without a stored object has no date to compare, so it is logged and cannot stop
        // the walk.
        if (!m_pIdMapper->Get(id, &type, &object) || !object) {
            Error(function, __LINE__)(L"Failed to find message for id %d", static_cast<int>(id));
            continue;
        }
        Util::ScopedInterface<IUnknown> held(object);
        Util::ScopedInterface<IMessage> message;
        if (FAILED(object->QueryInterface(IID_IMessage, reinterpret_cast<void **>(message.Out()))) || !message) {
            continue;
        }
        Util::ScopedBuffer<SPropValue> parentEid;
        // A message in Drafts never ends the walk, however old it is.
        if (SUCCEEDED(HrGetOneProp(message.Get(), PR_PARENT_ENTRYID, parentEid.Out())) && parentEid &&
            Store::MapiSpecialFolders::IsDraftsFolder(parentEid->Value.bin.cb, parentEid->Value.bin.lpb, m_pStore)) {
            continue;
        }
        Util::ScopedBuffer<SPropValue> created;
        const HRESULT hr = HrGetOneProp(message.Get(), PR_CREATION_TIME, created.Out());
        if (FAILED(hr) || !created) {
            Error(function, __LINE__)(L"Failed to read PR_CREATION_TIME from message. Error 0x%x",
                                      static_cast<unsigned>(hr));
            continue;
        }
        // FILETIME counts units of 100 ns in two halves, joined here for 64-bit arithmetic.
        // m_ullMaxInitialAge has to be in the same unit: 30 days are 30 x 864,000,000,000. The
        // subtraction is unsigned, so the first test is needed: a message created after the answer
        // would otherwise wrap round to an enormous age.
        ULARGE_INTEGER answer{{answerDate.dwLowDateTime, answerDate.dwHighDateTime}};
        ULARGE_INTEGER creation{{created->Value.ft.dwLowDateTime, created->Value.ft.dwHighDateTime}};
        if (answer.QuadPart > creation.QuadPart && answer.QuadPart - creation.QuadPart > m_ullMaxInitialAge) {
            // The loop goes on and the batch stays stored, old messages included; StartMessage
            // sees the mark before it takes the next id.
            m_bStopBatch = true;
        }
    }
    return 1;
}

// The common walk for contacts, notes and appointments, one id at a time without batches. The
// folder is read once before the walk and is only borrowed from the stack; the set of seen ids
// lives for one list.
HRESULT InitialSyncSAXHandler::WalkWantedIds(ISAXAttributes *attributes,
                                             const std::function<void(long, IMAPIFolder *)> &each)
{
    std::vector<long> ids;
    ReadIdsAttribute(attributes, ids);
    if (CountWalk(ids.size())) {
        return S_OK;
    }
    IMAPIFolder *working = TopFolder();
    std::set<long> seen;
    return WalkEachId(ids, false, [&](long id) {
        if (WantsId(id, seen)) {
            each(id, working);
        }
    });
}

HRESULT InitialSyncSAXHandler::StartContact(ISAXAttributes *attributes)
{
    return WalkWantedIds(attributes, [&](long id, IMAPIFolder *working) {
        // The call's own result is not used; FinishWalkedId looks in the mapper instead.
        DownloadCreateContact(id, working, 0, 1, nullptr, 0);
        FinishWalkedId(id, L"DownloadCreateContact failed to init sync contact id(%d)");
    });
}

HRESULT InitialSyncSAXHandler::StartDocument(ISAXAttributes *attributes)
{
    return WalkWantedIds(attributes, [&](long id, IMAPIFolder *working) {
        if (CreateNote(id, working, 0, 1, nullptr)) {
            FinishWalkedId(id, L"CreateDocument failed to init sync Note id(%d)");
        }
    });
}

// BuildAppointment fetches and parses first, and the creation step then writes the item. Unlike
// the other item kinds this one does not go through FinishWalkedId; it settles the id itself and
// passes the orphan flag along with the token.
HRESULT InitialSyncSAXHandler::StartAppointment(ISAXAttributes *attributes)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::InitialSyncSAXHandler::StartAppointment";
    return WalkWantedIds(attributes, [&](long id, IMAPIFolder *working) {
        // Read before the item is written, because a successful write can leave the id mapped.
        const bool wasMapped = m_pIdMapper && m_pIdMapper->Contains(id);
        if (BuildAppointment(id) != 1) {
            if (TakeItemGone()) {
                PassOverGoneItem(id);
            } else {
                RecordUnexpectedFailure(id);
            }
            return;
        }
        // Emptied for each appointment, so that matches found for the one before are not taken for
        // this one.
        m_uidMap.Empty();
        // Nonzero only when orphans are supported and a parsed appointment exists, so the
        // HasDefaultInv call below never meets a null m_pAppt.
        const int orphan = m_bSupportsOrphans && m_pAppt && m_pAppt->GetIsOrphan() ? 1 : 0;
        if (orphan && m_pAppt->HasDefaultInv()) {
            Error(function, __LINE__)(L"Appointment id(%d) is an orphan but also has a default Inv",
                                      static_cast<int>(id));
        }
        if (wasMapped && orphan) {
            Util::ScopedInterface<IMessage> mapped(OpenMappedMessage(id));
            // The clean global object id is the same for all instances of a meeting series, so it
            // leads to the other instances in this folder. A missing message or property leaves
            // m_uidMap empty, and the creation still runs.
            const ULONG uidTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PidLidCleanGlobalObjectId, PT_BINARY);
            Util::ScopedBuffer<SPropValue> uid;
            if (mapped && SUCCEEDED(HrGetOneProp(mapped.Get(), uidTag, uid.Out())) && uid) {
                Mapi::Appt::FindApptsWithMatchingUid(m_pNamedProps, working, uid.Get(), m_uidMap);
            }
        }
        if (!CreateApptTaskWithOrphanCheck(id, -1, working, 0, 1, orphan)) {
            Error(function, __LINE__)(L"CreateAppointment failed to init sync appointment id(%d)",
                                      static_cast<int>(id));
            RecordItemFailure(id);
        } else if (m_pIdMapper && m_pIdMapper->Contains(id)) {
            AddKorvexReplicationId(id, m_newToken.c_str(), orphan);
        }
    });
}

// Runs the queue through StartMessage without attributes; a second call finds it empty and returns
// true. False comes from a walk that was aborted or stopped with an error. An id that merely
// failed to download is recorded by FinishWalkedId and leaves the result true.
bool InitialSyncSAXHandler::ProcessEditInboxMessages()
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::InitialSyncSAXHandler::ProcessEditInboxMessages";
    if (!Mapi::IsBESKVX()) {
        return true;
    }
    Comment()(L"%d inbox messages to process", static_cast<int>(m_deferredInbox.size()));
    bool ok = true;
    if (!m_deferredInbox.empty()) {
        const HRESULT hr = StartMessage(nullptr, nullptr);
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"failed: 0x%x", static_cast<unsigned>(hr));
            ok = false;
        }
    }
    m_deferredInbox.clear();
    return ok;
}

}  // namespace Korvex::Sync::SaxHandlers
