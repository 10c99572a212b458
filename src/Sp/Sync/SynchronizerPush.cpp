// The push of the store's change records: tag creates and edits first, then everything else in
// change-time order (a new folder's create ahead of what lies in it) with appointment and task
// deletes in place, and the other deletes last; one request per record, its files uploaded first.
// A record with an answer goes, except one refused for the account's quota, which is sent again by
// later pushes, and a note edit refused for a stale version, sent again at once after the server's.
// A create whose answer never came is reconciled with the server's copy at the next push before
// anything is sent; one whose answer timed out lately is held back a while with its object's
// other records, as the server may still carry it out.
#include "Sync/Synchronizer.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <mapiutil.h>
#include <winhttp.h>

#include "Context/IStoreContext.h"
#include "Logging/CLogBlock.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/KorvexMailItem.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Requests/GetItemRequest.h"
#include "Requests/GetItemResponse.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/Connection.h"
#include "Rpc/EmptyRequestException.h"
#include "Rpc/FileUploadFaultException.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/MailServiceException.h"
#include "Rpc/Request.h"
#include "Rpc/Response.h"
#include "Rpc/ServiceFaultException.h"
#include "Rpc/SoapFaultResponse.h"
#include "Rpc/UserSession.h"
#include "Rpc/WinHttpException.h"
#include "Settings/TestMode.h"
#include "Threading/AutoCriticalSection.h"
#include "Sync/ChangeList.h"
#include "Sync/ChangeManager.h"
#include "Sync/FailureReports.h"
#include "Sync/Held.h"
#include "Sync/InFlightCreates.h"
#include "Sync/ItemChangeRecords.h"
#include "Sync/PushFollowUps.h"
#include "Sync/SynchronizerLog.h"
#include "Ui/Progress/ProgressTask.h"

namespace Korvex::Sync {

namespace {

const wchar_t kSource[] = L"src\\Sp\\Sync\\SynchronizerPush.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }
TraceVarArgs Summary() { return SynchronizerLog::Summary(); }

constexpr int kTaskFailed = 8;
// The BES edition keeps a calendar delete this long before it drops it unsent.
constexpr ULONG kBesCalendarDeleteMinutes = 5;
constexpr wchar_t kQuotaExceeded[] = L"mail.QUOTA_EXCEEDED";
constexpr wchar_t kNoSuchUpload[] = L"mail.NO_SUCH_UPLOAD";
constexpr wchar_t kModifyConflict[] = L"mail.MODIFY_CONFLICT";
constexpr wchar_t kUploadPath[] = L"/service/upload?fmt=raw";
// How many receive time-outs after its wait ended a create may still be carried out late.
constexpr ULONG kLateAnswerWindows = 3;

// Records the move of an object from the folder it was in when its create went (where the server
// made the item) to the one it is in now.
void RecordMoveSince(ChangeManager &changes, IMsgStore *store, const std::vector<BYTE> &from, SBinary &eid,
                     Mail::MailItemType type)
{
    ULONG kind = 0;
    Held<IMAPIFolder> source;
    Held<IMAPIProp> object;
    HeldBuffer<SPropValue> parent;
    Held<IMAPIFolder> destination;
    if (FAILED(store->OpenEntry(static_cast<ULONG>(from.size()), reinterpret_cast<ENTRYID *>(const_cast<BYTE *>(from.data())),
                                &IID_IMAPIFolder, MAPI_BEST_ACCESS, &kind, source.PutUnknown())) ||
        !source.p ||
        FAILED(store->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, 0, &kind, object.PutUnknown())) ||
        !object.p || FAILED(HrGetOneProp(object.p, PR_PARENT_ENTRYID, &parent.p)) || !parent.p ||
        FAILED(store->OpenEntry(parent.p->Value.bin.cb, reinterpret_cast<ENTRYID *>(parent.p->Value.bin.lpb),
                                &IID_IMAPIFolder, MAPI_BEST_ACCESS, &kind, destination.PutUnknown())) ||
        !destination.p) {
        return;
    }
    ENTRYLIST list{1, &eid};
    PendingChanges moves = type == Mail::Item_Folder
                               ? changes.PendMoveFolder(source.p, &eid, Mapi::KorvexMailItem(object.p, store).KorvexId(),
                                                        destination.p)
                               : changes.PendMoveMessages(source.p, &list, destination.p);
    changes.Commit(moves);
}

struct ResponseDeleter {
    void operator()(Rpc::Response *response) const { Rpc::Response::Manager::DeleteResponse(response); }
};
using OwnedResponse = std::unique_ptr<Rpc::Response, ResponseDeleter>;

bool IsCalendarItem(Mail::MailItemType type) { return type == Mail::Item_Appointment || type == Mail::Item_Task; }

// A create that the server may carry out after its answer timed out, and that nothing would stop
// from being made twice if it were sent again: no kept upload, which the server takes once, and
// not a folder or a tag, whose names the server takes once.
bool MayBeMadeTwice(const ChangeRecord &record, InFlightCreates &inFlight)
{
    const Mail::MailItemType type = record.ObjectType();
    return record.ChangeOp() == CO_Create && type != Mail::Item_Folder && type != Mail::Item_Tag &&
           inFlight.KeptUpload(record).empty();
}

std::vector<BYTE> Bytes(const SBinary &bin) { return std::vector<BYTE>(bin.lpb, bin.lpb + bin.cb); }

// A note edit refused for a stale version is sent once more, after the version the server holds.
thread_local bool t_resendingNoteEdit = false;

// The server's version of the note the record edits, written to the local note; false when the
// server does not give one. A request that fails on its way (a reset, a time-out) throws as the
// push's own request does, so that the edit stays for the next push.
bool TakeServerNoteVersion(ChangeRecord *record, IMsgStore *store, Rpc::KorvexConnection *connection)
{
    const wchar_t *function = L"Korvex::Sync::TakeServerNoteVersion";
    Rpc::GetItemRequest request(record->KorvexId());
    Rpc::Response *answer = nullptr;
    try {
        connection->SendRequestSynchronousKC(request, &answer, function, __LINE__);
    } catch (Rpc::SoapFaultResponse &fault) {
        Error(function, __LINE__)(L"Response is soap error exception (%s).", fault.ErrorCode());
        return false;
    }
    OwnedResponse owned(answer);
    auto *item = dynamic_cast<Rpc::GetItemResponse *>(answer);
    SBinary eid = record->ObjectEid();
    Mapi::KorvexMailItem note(&eid, store);
    if (!item || !item->DocVersion() || !note.Exists()) {
        return false;
    }
    note.DocVersion(item->DocVersion());
    return true;
}

// Marks the record as being pushed for its scope (the change cache leaves it alone meanwhile).
struct BeingPushed {
    BeingPushed(ChangeManager &manager, ChangeRecord *held) : changes(manager), record(held)
    {
        changes.BeginPushChangeRecord(record);
    }
    ~BeingPushed() { changes.EndPushChangeRecord(record); }
    BeingPushed(const BeingPushed &) = delete;
    BeingPushed &operator=(const BeingPushed &) = delete;
    ChangeManager &changes;
    ChangeRecord *record;
};

// A record the server will never take as it stands: reported once, then dropped.
void DropUnsendable(ChangeManager &changes, ChangeRecord *record, IMsgStore *store, const wchar_t *why)
{
    AddLocalFailuresMessage(E_FAIL, why, record, store, SyncType::Delta);
    changes.DeleteChangeRecord(record, nullptr);
}

// A hidden folder is never created on the server: its record builds no request on purpose.
bool BecameLocalFolder(ChangeRecord *record, IMsgStore *store)
{
    if (record->ChangeOp() != CO_Create || record->ObjectType() != Mail::Item_Folder) {
        return false;
    }
    SBinary eid = record->ObjectEid();
    Mapi::Folder folder(&eid, store);
    return folder.Exists() && folder.IsLocalFolder();
}

}  // namespace

bool IsRPCOverDelete(Rpc::SoapFaultResponse *fault)
{
    const wchar_t *code = fault ? fault->ErrorCode() : nullptr;
    Comment()(L"error code %s", code ? code : L"");
    if (Rpc::MailServiceException::IsDeletedOnServer(code)) {
        return true;
    }
    Comment()(L"this is not an exception due to a delete on the server");
    return false;
}

long Synchronizer::ServerIdOf(IUnknown *object)
{
    const ULONG tag = StoreTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
    IMAPIProp *prop = nullptr;
    if (tag == PR_NULL || FAILED(object->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(&prop))) || !prop) {
        return 0;
    }
    LPSPropValue value = nullptr;
    long id = 0;
    if (SUCCEEDED(HrGetOneProp(prop, tag, &value)) && value && value->ulPropTag == tag) {
        id = value->Value.l;
    }
    Mapi::Memory::FreeBuffer(value);
    prop->Release();
    return id;
}

HRESULT Synchronizer::PushClientChanges(int *pushedCount, Rpc::KorvexConnection *connection)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::PushClientChanges";
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    Comment()(L"%s PUSH", std::wstring(110, L'=').c_str());
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (!context || !connection) {
        Error(function, __LINE__)(L"Failed to find store context for store\n");
        if (pushedCount) {
            *pushedCount = 0;
        }
        return E_FAIL;
    }
    // Requests go one by one with their answers: on a synchronous twin of an asynchronous
    // connection, which CloseConnections reaches while the push runs.
    std::unique_ptr<Rpc::KorvexConnection> twin;
    Rpc::KorvexConnection *exchange = connection;
    if (connection->IsAsynchronous()) {
        twin = std::make_unique<Rpc::KorvexConnection>(L"Push", *connection, FALSE);
        twin->SetAllowConnectEvenWhenOLOffline(true);
        twin->SetCurrentUser(m_accountEmail.c_str());
        exchange = twin.get();
    }
    struct Registered {
        Synchronizer &sync;
        Registered(Synchronizer &owner, Rpc::KorvexConnection *pushing) : sync(owner)
        {
            Util::AutoCriticalSection lock(sync.m_csSynchronizer);
            sync.m_pPushConnection = pushing;
        }
        ~Registered()
        {
            Util::AutoCriticalSection lock(sync.m_csSynchronizer);
            sync.m_pPushConnection = nullptr;
        }
        Registered(const Registered &) = delete;
        Registered &operator=(const Registered &) = delete;
    } registered(*this, twin.get());
    GUID ownerGuid{};
    const GUID *owner = context->GetStoreOwnerGuid(ownerGuid) && ownerGuid != GUID_NULL ? &ownerGuid : nullptr;
    ChangeManager changes(m_pInnerStore);
    std::unique_ptr<ChangeList> list(changes.GetAllLocalChanges());
    const int total = list ? list->NumChanges() : 0;
    Comment()(L"%d local change(s) since last sync", total);
    if (total > 0) {
        Summary()(L"  Push: %d local change(s)", total);
    }
    std::set<long> created;
    std::map<std::vector<BYTE>, long> createdObjects;
    long newId = MAPI_E_NOT_FOUND;
    int pushed = 0;
    std::vector<bool> done(static_cast<size_t>(total), false);
    InFlightCreates inFlight(m_pInnerStore, context->GetIdMapper());
    Rpc::UserSession *session = exchange->GetSession();
    const std::wstring dashes(44, L'-');

    auto aborted = [&]() {
        if (!m_hAbortEvent || WaitForSingleObject(m_hAbortEvent, 0) != WAIT_OBJECT_0) {
            return false;
        }
        Comment()(L"Synchronizer has been requested to stop");
        Comment()(L"Pushing changes aborted");
        connection->ReleaseProgressTask(kTaskFailed, L"ERROR_KORVEX_PUSH_SYNC_ABORT");
        return true;
    };
    auto stepProgress = [&]() {
        if (Util::ProgressTask *task = connection->GetProgressTask()) {
            task->StepIt();
        }
    };
    // A delete of an object this push created goes for the new id.
    auto aimDelete = [&](ChangeRecord *record) {
        auto *deletion = dynamic_cast<DeleteItemChangeRecord *>(record);
        if (!deletion) {
            return;
        }
        const auto createdHere = createdObjects.find(Bytes(record->ObjectEid()));
        if (createdHere != createdObjects.end() && deletion->DeletedKorvexId() != createdHere->second) {
            deletion->SetDeletedKorvexId(createdHere->second);
        }
        if (created.count(deletion->DeletedKorvexId())) {
            Comment()(L"delete record for an item that was just created: deleting it on the server as well");
        }
    };

    // Creates whose answer never came are reconciled with what the pull brought. One whose wait
    // timed out a short while ago may still be carried out by the server: it and the object's
    // other records wait for a later push, whose pull may bring the late item.
    const Rpc::Connection *transport = exchange->GetConnection();
    const ULONGLONG lateWindowMs =
        transport ? static_cast<ULONGLONG>(kLateAnswerWindows) * transport->GetReceiveTimeout() : 0;
    std::set<std::vector<BYTE>> heldObjects;
    std::set<std::vector<BYTE>> goneObjects;
    for (int j = 0; j < total; ++j) {
        ChangeRecord *record = list->ChangeAt(j);
        if (record->ChangeOp() == CO_Create && inFlight.IsMarked(*record)) {
            InFlightCreates::Reconciled outcome;
            if (inFlight.Reconcile(*record, &outcome)) {
                std::vector<BYTE> object = Bytes(record->ObjectEid());
                const Mail::MailItemType type = record->ObjectType();
                changes.DeleteChangeRecord(record, nullptr);
                done[static_cast<size_t>(j)] = true;
                SBinary eid{static_cast<ULONG>(object.size()), object.data()};
                if (outcome.lateCopyId > 0) {
                    // Deleted here while the create was in flight: the delete goes for the late item.
                    createdObjects[object] = outcome.lateCopyId;
                } else if (!outcome.movedFrom.empty()) {
                    // Moved here since the request went: the server's item follows it.
                    RecordMoveSince(changes, m_pInnerStore, outcome.movedFrom, eid, type);
                }
                // A change made here while the create was in flight folded into its record: it
                // goes as an edit of the adopted item.
                if (outcome.editedSince && type != Mail::Item_Folder && type != Mail::Item_Tag) {
                    changes.EditContent(&eid, FALSE, TRUE);
                }
            } else if (inFlight.MayStillLand(*record, lateWindowMs)) {
                Comment()(L"the create in flight (record %d of %d) timed out lately: it is held back", j + 1, total);
                heldObjects.insert(Bytes(record->ObjectEid()));
                done[static_cast<size_t>(j)] = true;
            } else if (outcome.objectGone) {
                Comment()(L"the object of the create in flight (record %d of %d) was deleted here and the server "
                          L"made none: nothing goes",
                          j + 1, total);
                goneObjects.insert(Bytes(record->ObjectEid()));
                changes.DeleteChangeRecord(record, nullptr);
                done[static_cast<size_t>(j)] = true;
            } else {
                Comment()(L"no server copy of the create in flight (record %d of %d): it is sent again", j + 1, total);
            }
        }
    }
    for (int j = 0; j < total && (!heldObjects.empty() || !goneObjects.empty()); ++j) {
        ChangeRecord *record = list->ChangeAt(j);
        if (done[static_cast<size_t>(j)]) {
            continue;
        }
        if (heldObjects.count(Bytes(record->ObjectEid()))) {
            Comment()(L"record %d of %d is held back with its object's create", j + 1, total);
            done[static_cast<size_t>(j)] = true;
        } else if (goneObjects.count(Bytes(record->ObjectEid()))) {
            changes.DeleteChangeRecord(record, nullptr);
            done[static_cast<size_t>(j)] = true;
        }
    }

    // One record's request and its answer; the record is done afterwards.
    auto pushOne = [&](int j) {
        ChangeRecord *record = list->ChangeAt(j);
        const _ChangeOp op = record->ChangeOp();
        const Mail::MailItemType type = record->ObjectType();
        Comment()(L"%s", dashes.c_str());
        Comment()(L"Pushing change record %d of %d", j + 1, total);
        Comment()(L"%s", dashes.c_str());
        DumpChangeRecord(record);
        if (type == Mail::Item_StickyNote && (!session || !session->SetSupportKXS8())) {
            Comment()(L"Not processing change record %d of %d for Note on pre-8.0 server", j + 1, total);
            changes.DeleteChangeRecord(record, nullptr);
            done[static_cast<size_t>(j)] = true;
            return;
        }
        if (op == CO_Delete) {
            if (!IsCalendarItem(type)) {
                Comment()(L"Skipping %d of %d, execute delete ops last", j + 1, total);
                return;
            }
            Comment()(L"Item has UID, executing delete op %d of %d", j + 1, total);
            if (Mapi::IsBESKVX()) {
                if (!IsWithinMinutes(record->GetChangeTime(), kBesCalendarDeleteMinutes)) {
                    changes.DeleteChangeRecord(record, nullptr);
                }
                done[static_cast<size_t>(j)] = true;
                return;
            }
        } else if (op == CO_Edit || op == CO_Move) {
            const SBinary &eid = record->ObjectEid();
            IUnknown *target = nullptr;
            ULONG objectType = 0;
            const HRESULT opened = m_pInnerStore->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr,
                                                            MAPI_BEST_ACCESS, &objectType, &target);
            const long serverId = target ? ServerIdOf(target) : 0;
            if (target) {
                target->Release();
            }
            if (SUCCEEDED(opened) && serverId > 0 && m_unappliedItems.count(serverId)) {
                Comment()(L"Holding back change record %d of %d: the server's change of item %d is not applied yet",
                          j + 1, total, static_cast<int>(serverId));
                done[static_cast<size_t>(j)] = true;
                return;
            }
            if (FAILED(opened)) {
                Comment()(L"Not processing change record %d of %d, failed to open target (%x)", j + 1, total,
                          static_cast<unsigned>(opened));
                changes.DeleteChangeRecord(record, nullptr);
                done[static_cast<size_t>(j)] = true;
                return;
            }
        }
        Comment()(L" ");
        Comment()(L"Processing change record %d of %d", j + 1, total);
        // Each create names its own new id: an earlier record's must not stand for it.
        newId = MAPI_E_NOT_FOUND;
        aimDelete(record);
        {
            BeingPushed marked(changes, record);
            if (!record->PreRpcInit()) {
                Comment()(L"Unable to pre-rpc initialize change record %d of %d", j + 1, total);
            } else if (!PushClientChanges_HandleUpload(changes, record, exchange)) {
                Comment()(L"Content upload error for change record %d of %d", j + 1, total);
            } else if (!PushClientChanges_HandleRpc(changes, record, &pushed, exchange, owner, &newId)) {
                Comment()(L"Change record %d of %d was not pushed", j + 1, total);
            }
        }
        done[static_cast<size_t>(j)] = true;
        stepProgress();
        if (op == CO_Create && newId != static_cast<long>(MAPI_E_NOT_FOUND)) {
            created.insert(newId);
            createdObjects[Bytes(record->ObjectEid())] = newId;
        }
        Comment()(L"Done processing %d of %d", j + 1, total);
    };

    // Folder creates not yet sent, by the new folder's entry id: a record whose object lies in
    // one of them sends that create first (a later rename or move of the new folder gives its
    // create a later time than what was made inside it).
    std::map<std::vector<BYTE>, int> newFolders;
    for (int j = 0; j < total; ++j) {
        ChangeRecord *record = list->ChangeAt(j);
        if (!done[static_cast<size_t>(j)] && record->ChangeOp() == CO_Create && record->ObjectType() == Mail::Item_Folder) {
            newFolders[Bytes(record->ObjectEid())] = j;
        }
    }
    auto newParentOf = [&](ChangeRecord *record) -> int {
        if (newFolders.empty() || record->ChangeOp() == CO_Delete) {
            return -1;
        }
        const SBinary &eid = record->ObjectEid();
        Held<IMAPIProp> object;
        ULONG objectType = 0;
        if (!eid.cb || FAILED(m_pInnerStore->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, 0,
                                                       &objectType, object.PutUnknown()))) {
            return -1;
        }
        HeldBuffer<SPropValue> parent;
        if (FAILED(HrGetOneProp(object.p, PR_PARENT_ENTRYID, &parent.p)) || !parent.p) {
            return -1;
        }
        const auto at = newFolders.find(Bytes(parent.p->Value.bin));
        return at != newFolders.end() && !done[static_cast<size_t>(at->second)] ? at->second : -1;
    };

    for (int pass = 1; pass <= 2; ++pass) {
        for (int j = 0; j < total; ++j) {
            ChangeRecord *record = list->ChangeAt(j);
            if (done[static_cast<size_t>(j)]) {
                continue;
            }
            const _ChangeOp op = record->ChangeOp();
            const Mail::MailItemType type = record->ObjectType();
            const bool tagFirst = type == Mail::Item_Tag && (op == CO_Create || op == CO_Edit);
            if ((pass == 1) != tagFirst) {
                Comment()(L"Skipping change that's not relevant for this pass");
                continue;
            }
            if (aborted()) {
                return Rpc::E_SYNC_ABORTED;
            }
            // The new folders it lies in, outermost first.
            std::vector<int> parents;
            for (int k = newParentOf(record); k >= 0 && parents.size() < static_cast<size_t>(total) &&
                                              std::find(parents.begin(), parents.end(), k) == parents.end();
                 k = newParentOf(list->ChangeAt(k))) {
                parents.push_back(k);
            }
            for (auto k = parents.rbegin(); k != parents.rend(); ++k) {
                if (!done[static_cast<size_t>(*k)]) {
                    Comment()(L"Pushing the create of the new folder of record %d of %d first", j + 1, total);
                    pushOne(*k);
                }
            }
            pushOne(j);
        }
    }

    for (int j = 0; j < total; ++j) {
        ChangeRecord *record = list->ChangeAt(j);
        if (done[static_cast<size_t>(j)]) {
            continue;
        }
        if (aborted()) {
            return Rpc::E_SYNC_ABORTED;
        }
        if (record->ChangeOp() != CO_Delete || IsCalendarItem(record->ObjectType())) {
            continue;
        }
        Comment()(L"Processing delete change record %d of %d", j + 1, total);
        aimDelete(record);
        {
            BeingPushed marked(changes, record);
            if (!PushClientChanges_HandleRpc(changes, record, &pushed, exchange, owner, &newId)) {
                Comment()(L"RPC error for change record %d of %d", j + 1, total);
            }
        }
        stepProgress();
    }
    if (pushedCount) {
        *pushedCount = pushed;
    }
    return S_OK;
}

bool Synchronizer::PushClientChanges_HandleUpload(ChangeManager &changes, ChangeRecord *record,
                                                  Rpc::KorvexConnection *connection)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::PushClientChanges_HandleUpload";
    const unsigned files = record->RequiresFileUpload();
    if (files == 0) {
        return true;
    }
    Rpc::UserSession *session = connection->GetSession();
    const unsigned limit = session ? session->GetMaxMessageSize() : ~0u;
    // A create of one file sends the upload it made before, if its answer never came.
    InFlightCreates inFlight(m_pInnerStore, nullptr);
    const bool keepsUpload = record->ChangeOp() == CO_Create && files == 1;
    const std::wstring kept = keepsUpload ? inFlight.KeptUpload(*record) : std::wstring();
    m_bSendsKeptUpload = !kept.empty();
    try {
        for (unsigned i = 0; i < files; ++i) {
            unsigned size = 0;
            IStream *contents = record->FileUploadContents(i, size);
            const char *preamble = record->FilePreamble(i);
            if (!contents || size == 0) {
                Error(function, __LINE__)(L"Change record required file upload but returned invalid upload contents");
                DropUnsendable(changes, record, m_pInnerStore, L"The item's content could not be read for the server.");
                return false;
            }
            Comment()(L"Change record required file upload of %d bytes", static_cast<int>(size));
            if (i == 0 && !kept.empty()) {
                Comment()(L"the create goes again with the upload it sent before");
                record->SetFileUploadToken(kept, i);
                continue;
            }
            if (size > limit) {
                Error(function, __LINE__)(L"Message is too big to upload. Size: %d  Limit: %d", static_cast<int>(size),
                                          static_cast<int>(limit));
                throw Rpc::FileUploadFaultException("413", "Message is too large");
            }
            wchar_t *token = nullptr;
            std::wstring path = kUploadPath;
            if (connection->DoPutSynchronousKC(contents, size, path.data(), &token, const_cast<char *>(preamble),
                                               function, __LINE__) &&
                token) {
                record->SetFileUploadToken(token, i);
                if (keepsUpload) {
                    inFlight.KeepUpload(*record, token);
                }
            }
            delete[] token;
        }
    } catch (const Rpc::ServiceFaultException &e) {
        Error(function, __LINE__)(L"ServiceFaultException: '%s', error message: '%s'", e.FaultCode(), e.ExcepText());
        return false;
    } catch (const Rpc::FileUploadFaultException &e) {
        Error(function, __LINE__)(L"FileUploadFaultException => status code: '%S, error text: '%S'",
                                  e.StatusCode() ? e.StatusCode() : "", e.ErrorText() ? e.ErrorText() : "");
        if (e.StatusCode() && strcmp(e.StatusCode(), "413") == 0) {
            std::unique_ptr<Rpc::Request> request(record->ToKorvexRequest(TRUE));
            Comment()(L"Creating file upload server failure message");
            FilUplAddServerFailuresMessage(request.get(), e, record, m_pInnerStore);
            changes.DeleteChangeRecord(record, nullptr);
        }
        return false;
    }
    return true;
}

bool Synchronizer::PushClientChanges_HandleRpc(ChangeManager &changes, ChangeRecord *record, int *pushedCount,
                                               Rpc::KorvexConnection *connection, const GUID *owner, long *newId)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::PushClientChanges_HandleRpc";
    std::unique_ptr<Rpc::Request> request(record->ToKorvexRequest(FALSE));
    if (!request) {
        if (BecameLocalFolder(record, m_pInnerStore)) {
            changes.DeleteChangeRecord(record, nullptr);
        } else {
            Error(function, __LINE__)(L"the change record builds no request; it is reported and dropped");
            DropUnsendable(changes, record, m_pInnerStore, L"The change could not be prepared for the server.");
        }
        return false;
    }
    if (owner) {
        request->SetTargetAccount(*owner);
    }
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    InFlightCreates inFlight(m_pInnerStore, context ? context->GetIdMapper() : nullptr);
    const bool create = record->ChangeOp() == CO_Create;
    if (create) {
        inFlight.Mark(*record);
    }
    Comment()(L"Pushing korvex rpc");
    OwnedResponse response;
    bool keep = false;
    try {
        Rpc::Response *answer = nullptr;
        connection->SendRequestSynchronousKC(*request, &answer, function, __LINE__);
        response.reset(answer);
    } catch (const Rpc::AccountServiceException_MAINTENANCE_MODE &e) {
        Error(function, __LINE__)(L"Response is soap error exception (%s).", e.ErrorCode());
        throw;
    } catch (Rpc::EmptyRequestException &) {
        DropUnsendable(changes, record, m_pInnerStore, L"The change could not be prepared for the server.");
        return false;
    } catch (const Rpc::WinHttpException &e) {
        // Only a time-out leaves the request possibly still running at the server.
        if (e.ExcepNum() == ERROR_WINHTTP_TIMEOUT && MayBeMadeTwice(*record, inFlight)) {
            Comment()(L"the answer of the create timed out: the server may still carry it out");
            inFlight.MarkTimedOut(*record);
        }
        throw;
    } catch (Rpc::SoapFaultResponse &fault) {
        const wchar_t *code = fault.ErrorCode();
        Error(function, __LINE__)(L"Response is soap error exception (%s).", code);
        if (create && code && _wcsicmp(code, kNoSuchUpload) == 0 && m_bSendsKeptUpload) {
            // The upload sent again is gone: taken by the request whose answer was lost (the pull
            // brought no copy of its item) or expired. The content goes up afresh.
            Comment()(L"the upload kept for the create is gone: it is uploaded again");
            inFlight.ForgetUpload(*record);
            request.reset();
            return PushClientChanges_HandleUpload(changes, record, connection) &&
                   PushClientChanges_HandleRpc(changes, record, pushedCount, connection, owner, newId);
        }
        if (!create && !t_resendingNoteEdit && code && _wcsicmp(code, kModifyConflict) == 0 &&
            record->ObjectType() == Mail::Item_StickyNote && TakeServerNoteVersion(record, m_pInnerStore, connection)) {
            // The note moved on at the server (an edit whose answer was lost reached it): the edit,
            // still standing after the pull, goes again against the server's version.
            Comment()(L"the note's version is stale: the edit is sent again");
            request.reset();
            t_resendingNoteEdit = true;
            const bool sent = PushClientChanges_HandleUpload(changes, record, connection) &&
                              PushClientChanges_HandleRpc(changes, record, pushedCount, connection, owner, newId);
            t_resendingNoteEdit = false;
            return sent;
        }
        const bool quota = code && _wcsicmp(code, kQuotaExceeded) == 0;
        if (!IsTagAlreadyExistsConflict(&fault, record) && !IsRPCOverDelete(&fault)) {
            m_pInnerStore->AddRef();
            if (IsQuotaExeededAddServerMsgDue(m_pInnerStore, &fault)) {
                if (quota) {
                    m_pInnerStore->AddRef();
                    DoSetStorePropQuotaExeededMsgTime(m_pInnerStore);
                }
                Comment()(L"Creating server failure message");
                AddServerFailuresMessage(request.get(), &fault, record, m_pInnerStore);
            }
        }
        if (quota) {
            // The account may get room: the record stays for the next push.
            keep = true;
        } else {
            try {
                response.reset(Rpc::Response::Manager::NewResponse(fault.GetDocument()));
            } catch (const Rpc::RpcException &e) {
                Error(function, __LINE__)(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
            } catch (...) {
                Error(function, __LINE__)(L"Unexpected exception");
            }
        }
    }
    if (keep) {
        inFlight.Clear(*record);
        return true;
    }
    record->HandleResponse(response.get());
    const bool fault = dynamic_cast<Rpc::SoapFaultResponse *>(response.get()) != nullptr;
    const wchar_t *call = request->CallName() ? request->CallName() : L"";
    if (response && !fault) {
        PushFollowUps followUps(m_pInnerStore, connection, owner, context ? context->GetIdMapper() : nullptr);
        if (wcscmp(call, L"CreateFolderRequest") == 0) {
            followUps.RepairNotesFolderView(*record, *response);
        } else if (wcscmp(call, L"AddMsgRequest") == 0) {
            followUps.FollowSentMailFilter(*record, *request, *response);
        }
    }
    Comment()(L"pResponse = (%d).", response ? 1 : 0);
    if (!response) {
        if (create) {
            inFlight.Clear(*record);
        }
        return true;
    }
    ++*pushedCount;
    if (create) {
        long id = MAPI_E_NOT_FOUND;
        if (FAILED(GetCreatedItemId(record, response.get(), id))) {
            id = MAPI_E_NOT_FOUND;
        }
        *newId = id;
    }
    // Kill tests end the process here: the server has the create, the record is still there.
    Util::TestModeTerminate(L"TermAfterPushAnswer", create);
    changes.DeleteChangeRecord(record, nullptr);
    return true;
}

}  // namespace Korvex::Sync
