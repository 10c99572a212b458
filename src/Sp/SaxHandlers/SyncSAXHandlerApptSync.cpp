// The calendar decisions of a delta answer: whether a server appointment or task is written,
// skipped, turned from orphan instances into a series, or decided against pending local changes
// (organiser state, sequence numbers, then the date rule); and the readers they share.
#include "SaxHandlers/DeltaSyncServerChangesSAXHandler.h"

#include <mapiutil.h>

#include <climits>

#include "Context/IStoreContext.h"
#include "IdMap/IdMapper.h"
#include "Mapi/Appointment.h"
#include "Mapi/Appt.h"
#include "Mapi/AttachmentHelpers.h"
#include "Mapi/NamedProps.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"
#include "Sync/ChangeManager.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

// Decides what happens to one appointment element of the answer and carries it out.
// StartAppointment finds the local item and the parent folder, then settles in turn whether the
// element is an orphan, whether its revision needs writing and whether local changes stand against
// it; the later steps rely on mapped and m_uidMap as the earlier ones left them. When the
// organiser state does not settle a conflict, CompareICalRevisionNumbers sets the server's highest
// sequence number against the highest in the local message and its exceptions.
const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\SyncSAXHandlerApptSync.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

constexpr ULONG kAllConflictKinds = kConflictContentEdit | kConflictMove | kConflictMetaDataEdit;
constexpr ULONG kExceptionAttachment = 0x2;
// Compared with the whole state value, not as a bit: a state of 3 does not match.
constexpr LONG kOrganizedHere = 1;

// A decimal number of 32 bits; false for anything else.
bool ReadLong(ISAXAttributes *attributes, const wchar_t *name, long &value)
{
    std::wstring text;
    long long number = 0;
    if (!FindSaxAttribute(attributes, name, text) || !ParseDecimal(text, number) || number < LONG_MIN ||
        number > LONG_MAX) {
        return false;
    }
    // On failure value keeps the caller's default, which is how StartAppointment's -1 for a
    // missing id survives to be tested.
    value = static_cast<long>(number);
    return true;
}

bool Later(const FILETIME &a, const FILETIME &b) { return CompareFileTime(&a, &b) > 0; }

}  // namespace

// An output is written only when its attribute is there and readable, so the caller has to set the
// defaults first. orphan is raised to 1 by the exact text 1 and is not reset to 0.
void SyncSAXHandler::GetAppointmentAttributes(ISAXAttributes *attributes, long &id, long &parentFolderId,
                                              FILETIME &modified, std::wstring &revision, std::wstring &uid,
                                              int &orphan)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::GetAppointmentAttributes";
    ReadLong(attributes, L"id", id);
    if (ReadLong(attributes, L"l", parentFolderId) && parentFolderId == 0) {
        Error(function, __LINE__)(L"Bad parent folderID");
    }
    std::wstring text;
    if (revision.empty() && FindSaxAttribute(attributes, L"rev", text)) {
        revision = text;
    }
    // ms replaces what rev gave, so the order of the two blocks matters: rev 5 with ms 9 gives
    // revision 9.
    if (FindSaxAttribute(attributes, L"ms", text)) {
        revision = text;
    }
    if (FindSaxAttribute(attributes, L"uid", text)) {
        uid = text;
    }
    FILETIME date{};
    if (FindSaxAttribute(attributes, L"md", text) && ReadAnswerDate(text, date)) {
        modified = date;
    }
    if (FindSaxAttribute(attributes, L"orphan", text) && text == L"1") {
        orphan = 1;
    }
}

// Takes the highest sequence number and the latest owner change over the message and its embedded
// exceptions. The two are tracked apart and may come from different objects: a message with
// sequence 2 and exceptions with 4 and 3 gives 4. After a failure the outputs hold only what was
// read so far.
HRESULT SyncSAXHandler::GetMaxLocalRevision(IMessage *message, long &sequence, FILETIME &changed)
{
    if (!message || !m_pNamedProps) {
        return E_INVALIDARG;
    }
    const ULONG sequenceTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PidLidAppointmentSequence, PT_LONG);
    const ULONG changeTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PidLidOwnerCriticalChange, PT_SYSTIME);
    // The flags let the first value found count even when it is below the starting 0.
    bool haveSequence = false;
    bool haveChange = false;
    auto take = [&](IMAPIProp *object) -> HRESULT {
        SizedSPropTagArray(2, tags) = {2, {sequenceTag, changeTag}};
        ULONG count = 0;
        Util::ScopedBuffer<SPropValue> values;
        const HRESULT hr = object->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count,
                                            values.Out());
        if (FAILED(hr)) {
            return hr;
        }
        const SPropValue *read = values.Get();
        // GetProps still succeeds when a property is missing and marks its slot with an error
        // type, so each tag is compared before its value is read.
        if (read && count == 2) {
            if (read[0].ulPropTag == sequenceTag && (!haveSequence || read[0].Value.l > sequence)) {
                sequence = read[0].Value.l;
                haveSequence = true;
            }
            if (read[1].ulPropTag == changeTag && (!haveChange || Later(read[1].Value.ft, changed))) {
                changed = read[1].Value.ft;
                haveChange = true;
            }
        }
        return S_OK;
    };
    sequence = 0;
    changed = FILETIME{};
    HRESULT hr = take(message);
    if (FAILED(hr)) {
        return hr;
    }
    Util::ScopedInterface<IMAPITable> table;
    if (FAILED(hr = message->GetAttachmentTable(0, table.Out())) || !table) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
    if (FAILED(hr = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0))) {
        return hr;
    }
    SPropValue hidden{};
    hidden.ulPropTag = PR_ATTACHMENT_HIDDEN;
    hidden.Value.b = TRUE;
    SPropValue method{};
    method.ulPropTag = PR_ATTACH_METHOD;
    method.Value.l = ATTACH_EMBEDDED_MSG;
    // An attachment has to meet all three parts: exception flag set, hidden, and holding an
    // embedded message. Ordinary attached files are therefore not opened.
    SRestriction parts[3] = {};
    parts[0].rt = RES_BITMASK;
    parts[0].res.resBitMask = {BMR_NEZ, PR_ATTACHMENT_FLAGS, kExceptionAttachment};
    parts[1].rt = RES_PROPERTY;
    parts[1].res.resProperty = {RELOP_EQ, PR_ATTACHMENT_HIDDEN, &hidden};
    parts[2].rt = RES_PROPERTY;
    parts[2].res.resProperty = {RELOP_EQ, PR_ATTACH_METHOD, &method};
    SRestriction all{};
    all.rt = RES_AND;
    all.res.resAnd = {3, parts};
    if (FAILED(hr = table->Restrict(&all, 0))) {
        return hr;
    }
    for (;;) {
        Util::ScopedRowSet rows;
        // Each call moves the table's cursor on by one row, so the continue below does not meet
        // the same row again; an empty set is the end.
        if (FAILED(hr = table->QueryRows(1, 0, rows.Out()))) {
            return hr;
        }
        if (!rows || rows->cRows == 0) {
            return S_OK;
        }
        const SPropValue &number = rows->aRow[0].lpProps[0];
        if (number.ulPropTag != PR_ATTACH_NUM) {
            continue;
        }
        Util::ScopedInterface<IAttach> attachment;
        if (FAILED(hr = message->OpenAttach(static_cast<ULONG>(number.Value.l), nullptr, 0, attachment.Out()))) {
            return hr;
        }
        Util::ScopedInterface<IMessage> embedded;
        if (FAILED(hr = attachment->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                                 reinterpret_cast<IUnknown **>(embedded.Out())))) {
            return hr;
        }
        // An embedded message of another class, or one whose class cannot be read, is passed over
        // without failing the search.
        Util::ScopedBuffer<SPropValue> kind;
        if (SUCCEEDED(HrGetOneProp(embedded.Get(), PR_MESSAGE_CLASS_W, kind.Out())) && kind &&
            _wcsicmp(kind->Value.lpszW, Mapi::kExceptionMessageClass) == 0) {
            if (FAILED(hr = take(embedded.Get()))) {
                return hr;
            }
        }
    }
}

// Positive means the server's sequence number is higher, negative the local one. 0 stands for a
// tie and also for a failed read on either side; in both cases StartAppointment goes on to the
// date rule.
long DeltaSyncServerChangesSAXHandler::CompareICalRevisionNumbers(IMessage *local)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler::CompareICalRevisionNumbers";
    long server = 0;
    FILETIME serverTime{};
    HRESULT hr = GetMaxServerRevision(server, serverTime);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"GetMaxServerRevision() failed : 0x%x", static_cast<unsigned>(hr));
        return 0;
    }
    long mine = 0;
    FILETIME localTime{};
    hr = GetMaxLocalRevision(local, mine, localTime);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"GetMaxLocalRevision() failed : 0x%x", static_cast<unsigned>(hr));
        return 0;
    }
    // The difference of two longs may not fit in one: 2147483647 minus -1 is 2147483648. It is
    // taken in 64 bits and cut to LONG_MAX, which keeps the sign the caller tests.
    const long long difference = static_cast<long long>(server) - mine;
    return difference > LONG_MAX ? LONG_MAX : difference < LONG_MIN ? LONG_MIN : static_cast<long>(difference);
}

// Makes room for a series by deleting the messages in parent that share the local message's uid.
// local must still be open, since the uid is read from it.
HRESULT DeltaSyncServerChangesSAXHandler::DeleteOrphanInstances(long id, IMessage *local, IMAPIFolder *parent)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler::DeleteOrphanInstances";
    Comment()(L"Transition from orphan->series. Going to delete old orphans");
    // The mapping is gone even when a later step fails; StartAppointment matches that by treating
    // the item as unmapped whatever the result.
    m_pIdMapper->Remove(id);
    const ULONG uidTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PidLidCleanGlobalObjectId, PT_BINARY);
    Util::ScopedBuffer<SPropValue> uid;
    HRESULT hr = HrGetOneProp(local, uidTag, uid.Out());
    if (FAILED(hr) || !uid) {
        hr = FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
        Error(function, __LINE__)(L"Failed to get PR_INSTANCE_UID - 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    Mapi::UidMapper instances;
    hr = Mapi::Appt::FindApptsWithMatchingUid(m_pNamedProps, parent, uid.Get(), instances);
    if (FAILED(hr) && hr != MAPI_E_NOT_FOUND) {
        Error(function, __LINE__)(L"FindApptsWithMatchingUid() failed - 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    // Each instance is deleted by a call of its own, so a failure is logged and the others are
    // still tried.
    for (auto &[key, entry] : instances) {
        SBinary eid{};
        entry.GetEntryId(eid);
        ENTRYLIST list{1, &eid};
        const HRESULT deleted = parent->DeleteMessages(&list, 0, nullptr, 0);
        if (FAILED(deleted)) {
            Error(function, __LINE__)(L"DeleteMessages() failed, hr: %x", static_cast<unsigned>(deleted));
        }
    }
    // No instance left to delete is no failure: the series is written all the same.
    return S_OK;
}

// E_ABORT gives up on this element, while E_FAIL, returned when a write fails with m_bAborted set,
// stops the sync. S_OK also covers elements that are skipped.
HRESULT DeltaSyncServerChangesSAXHandler::StartAppointment(ISAXAttributes *attributes)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler::StartAppointment";
    if (m_ulPassFlags & kCountingPass) {
        return CountItem();
    }
    // The map is a member, so instances found for an earlier element have to go before this one is
    // looked at.
    m_uidMap.Empty();
    long id = -1;
    long parentId = -1;
    FILETIME modified{};
    std::wstring revision;
    std::wstring uid;
    int elementOrphan = 0;
    GetAppointmentAttributes(attributes, id, parentId, modified, revision, uid, elementOrphan);
    SetCurrentItemId(id);
    if (id < 0 || parentId < 0) {
        // The element is recorded as failed and the answer goes on.
        Error(function, __LINE__)(L"could not get aid or parentFid");
        SetItemMessage(L"The appointment element lacks its id or folder id");
        return E_ABORT;
    }
    Util::ScopedInterface<IMessage> local;
    std::vector<BYTE> localEid;
    bool dropped = false;
    bool mapped = LookUpItem(id, local, localEid, dropped);
    Util::ScopedInterface<IMAPIFolder> parent;
    const HRESULT found = LookUpParent(parentId, parent, L"Unable to get appointment parent folder");
    if (found != S_OK) {
        return found;
    }
    // Without orphan support the element takes the path of an ordinary item, whatever its flag
    // says.
    const int orphan = m_bSupportsOrphans ? elementOrphan : 0;
    const wchar_t *rev = revision.empty() ? nullptr : revision.c_str();
    HRESULT result = S_OK;
    int write = 1;
    // The server sends a series where the local item is still marked as an orphan instance: the
    // instances are deleted and the element goes on as a new item. A failed deletion is kept in
    // result for the return, but the write is still tried.
    if (mapped && !orphan && m_bSupportsOrphans) {
        int wasOrphan = 0;
        Mapi::Appt(local.Get(), m_pStore).GetIsOrphan(&wasOrphan);
        if (wasOrphan) {
            result = DeleteOrphanInstances(id, local.Get(), parent.Get());
            local.Reset();
            localEid.clear();
            mapped = false;
        }
    }
    if (orphan) {
        HRESULT hr = Mapi::Appt::FindApptsWithMatchingUid(m_pNamedProps, parent.Get(),
                                                          uid.empty() ? nullptr : uid.c_str(), m_uidMap);
        // The id is known but the server's folder holds no instance, as when the local message
        // lies in another folder; that folder is searched next.
        if (m_uidMap.IsEmpty() && mapped) {
            Util::ScopedInterface<IMAPIFolder> holder(OpenParentFolder(m_pStore, local.Get(), MAPI_BEST_ACCESS));
            if (!holder) {
                Error(function, __LINE__)(L"Failed to open message");
            } else {
                hr = Mapi::Appt::FindApptsWithMatchingUid(m_pNamedProps, holder.Get(),
                                                          uid.empty() ? nullptr : uid.c_str(), m_uidMap);
            }
        }
        if (FAILED(hr) && hr != MAPI_E_NOT_FOUND) {
            Error(function, __LINE__)(L"FindApptsWithMatchingUid() failed : 0x%x", static_cast<unsigned>(hr));
            RecordItemFailure(id);
            return E_ABORT;
        }
        // From here on, mapped means for an orphan that instances with its uid were found,
        // whatever the id lookup said.
        mapped = !m_uidMap.IsEmpty();
        if (mapped) {
            write = CheckReplicationIDForUpdate(id, rev, 1);
        }
    } else if (mapped) {
        write = CheckReplicationIDForUpdate(id, rev, 0);
    }
    if (!write) {
        Comment()(L"Skipping update");
        return S_OK;
    }
    if (BuildAppointment(id) != 1) {
        Error(function, __LINE__)(L"Failed to build appointment object");
        return E_ABORT;
    }
    int written = 0;
    bool refused = false;
    if (m_bSupportsOrphans && m_pAppt) {
        // The element's flag and the appointment built for it must agree, and an orphan must not
        // bring a default invite. A refusal leaves written at 0, so the item ends in the failure
        // branches below.
        if ((m_pAppt->GetIsOrphan() ? 1 : 0) != elementOrphan) {
            Error(function, __LINE__)(L"ERROR: Appointment id(%d) SyncResponse orphan flag mismatch",
                                      static_cast<int>(id));
            refused = true;
        } else if (orphan && m_pAppt->HasDefaultInv()) {
            Error(function, __LINE__)(L"ERROR: Appointment id(%d) is an orphan but also has a default Inv",
                                      static_cast<int>(id));
            refused = true;
        }
    }
    if (refused) {
        m_bItemLocalFailure = false;
    } else if (mapped) {
        ULONG kinds = 0;
        const bool conflict = DoesConflictingChangeRecordExist(id, &kinds, nullptr);
        Comment()(L"isConflict: %d", conflict ? 1 : 0);
        if (!conflict) {
            written = CreateApptTaskWithOrphanCheck(id, parentId, parent.Get(), 1, 1, orphan);
        } else if (orphan) {
            Comment()(L"Conflict (orphan)");
            // For an orphan the server's version is taken without comparison; the pending change
            // records go before the write.
            RemoveLocalChangeRecords(id, kAllConflictKinds);
            written = CreateApptTaskWithOrphanCheck(id, parentId, parent.Get(), 1, 1, orphan);
        } else {
            Comment()(L"Conflict (non-orphan)");
            bool serverWins = false;
            const ULONG stateTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PidLidAppointmentStateFlags, PT_LONG);
            Util::ScopedBuffer<SPropValue> state;
            // With this state the local version wins outright, and no sequence numbers are read. A
            // state that is missing or cannot be read goes to the comparison.
            if (SUCCEEDED(HrGetOneProp(local.Get(), stateTag, state.Out())) && state && state->ulPropTag == stateTag &&
                state->Value.l == kOrganizedHere) {
                serverWins = false;
            } else {
                const long difference = CompareICalRevisionNumbers(local.Get());
                // Server 3 against local 2 gives 1 and the server wins; 2 against 3 gives -1 and
                // the client wins; 2 against 2 leaves it to the date rule.
                serverWins = difference > 0 || (difference == 0 && DoesServerWinConflict(local.Get(), modified));
            }
            Comment()(serverWins ? L"Server Wins" : L"Client Wins");
            // The message is released before the item may be rewritten; localEid stands for it
            // from here.
            local.Reset();
            // The first callback writes the server's version into its parent folder, the second
            // writes it into the conflicts folder and passes on the new entry id. Both set
            // written, which the code after the conflict reads.
            result = ResolveContentConflict(
                id, serverWins, localEid, L"appointment",
                [&] { return written = CreateSingleApptTask(nullptr, id, parentId, parent.Get(), 1, 1, nullptr); },
                [&](std::vector<BYTE> *eid) {
                    written = CreateSingleApptTask(nullptr, id, parentId, GetConflictsFolder(), 0, 0, eid);
                    if (!written) {
                        Error(function, __LINE__)(L"could not create conflict copy of appt.");
                    }
                    return written;
                });
        }
    } else {
        // An item that is unmapped because it was deleted locally must not come back, so a
        // recorded deletion skips the element. The lookup uses the inner store when there is a
        // context.
        if (ChangeManager(m_pContext ? m_pContext->GetInnerStore() : m_pStore).IsItemLocallyDeleted(id)) {
            Comment()(L"aid(%d) was locally deleted, so skipping server change", static_cast<int>(id));
            return S_OK;
        }
        written = CreateApptTaskWithOrphanCheck(id, parentId, parent.Get(), 0, 1, orphan);
    }
    if (written) {
        // The revision is recorded only after a successful write, so a failed item is not marked
        // as having it.
        AddKorvexReplicationId(id, rev, orphan);
        if (ItemHasLocalFailure()) {
            Comment()(L"Conversion successful, but creating local failure for appt (%d)", static_cast<int>(id));
            RecordItemFailure(id);
        }
    } else if (m_bAborted) {
        Error(function, __LINE__)(L"Serious error in CreateAppointment failed to sync appointment id(%d). stopping Sync",
                                  static_cast<int>(id));
        return E_FAIL;
    } else {
        Error(function, __LINE__)(L"CreateAppointment failed to sync appointment id(%d)", static_cast<int>(id));
        // An ordinary failure is recorded for this id alone; progress still moves on and the sync
        // continues.
        RecordItemFailure(id);
    }
    StepProgress();
    return result;
}

}  // namespace Korvex::Sync::SaxHandlers
