/*
 * Settles creates whose answer from the server was not seen, so that an object is not made there
 * twice. Mark stamps the send time on the change record's message and keeps the object's natural
 * key and folder; MarkTimedOut and the upload token methods write to that same message. Reconcile
 * later searches the local store by that key for the item the server made, gives its id to the
 * local object and removes the copy; if the local object is gone, just the copy is removed. The
 * state lives in properties of the record message, so the methods open that message afresh.
 */
#include "Sync/InFlightCreates.h"

#include <mapiutil.h>

#include <vector>

#include "IdMap/IdMapper.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"
#include "Sync/ChangeRecord.h"
#include "Sync/Held.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync {

namespace {

using Mapi::NamedProps;
using Util::ScopedRowSet;

const wchar_t kSource[] = L"src\\Sp\\Sync\\InFlightCreates.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

constexpr ULONG kInternetMessageId = PROP_TAG(PT_UNICODE, 0x1035);
constexpr ULONG kRowsPerRead = 50;
constexpr int kMaxDepth = 64;

// Where the server's copy of an object lies beside it, and what names it.
struct NaturalKey {
    // Contents are a folder's ordinary messages, Associated its hidden ones and Hierarchy its
    // subfolders; the choice decides which table FindCopy reads and how Reconcile deletes the
    // copy.
    enum Table { Contents, Associated, Hierarchy } table = Contents;
    // The order counts: ReadKey returns the values in it and FindCopy pairs tags[i] with
    // values[i].
    std::vector<ULONG> tags;
};

// Named properties get their tags per store, so those tags are looked up through names. A type
// that ends in the default has no key: KeepKey then stores nothing and Reconcile returns false.
bool KeyOf(Mail::MailItemType type, NamedProps &names, NaturalKey &key)
{
    switch (type) {
    case Mail::Item_Folder:
        key = {NaturalKey::Hierarchy, {PR_DISPLAY_NAME_W}};
        return true;
    case Mail::Item_Tag:
        key = {NaturalKey::Associated, {PR_DISPLAY_NAME_W}};
        return true;
    case Mail::Item_Message:
        key = {NaturalKey::Contents, {kInternetMessageId}};
        return true;
    case Mail::Item_Contact:
        // Both parts must match, which tells apart two contacts filed under one name with
        // different addresses.
        key = {NaturalKey::Contents,
               {names.GetPropTag(NamedProps::PidLidFileUnder, PT_UNICODE),
                names.GetPropTag(NamedProps::PidLidEmail1EmailAddress, PT_UNICODE)}};
        return true;
    case Mail::Item_Appointment:
    case Mail::Item_Task:
        key = {NaturalKey::Contents, {names.GetPropTag(NamedProps::PidLidGlobalObjectId, PT_BINARY)}};
        return true;
    case Mail::Item_StickyNote:
        key = {NaturalKey::Contents, {PR_SUBJECT_W}};
        return true;
    default:
        return false;
    }
}

// A key value that names nothing: missing, or an empty text or binary.
bool Empty(const SPropValue &value)
{
    switch (PROP_TYPE(value.ulPropTag)) {
    case PT_UNICODE:
        return !value.Value.lpszW || !*value.Value.lpszW;
    case PT_BINARY:
        return value.Value.bin.cb == 0;
    // GetProps reports a property it cannot return as PT_ERROR in that property's place.
    case PT_ERROR:
        return true;
    default:
        return false;
    }
}

// The store compares, since two entry ids with different bytes can name one object. A failed
// comparison counts as different.
bool SameEntry(IMsgStore *store, const SBinary &a, const SBinary &b)
{
    ULONG same = FALSE;
    return SUCCEEDED(store->CompareEntryIDs(a.cb, reinterpret_cast<ENTRYID *>(a.lpb), b.cb,
                                            reinterpret_cast<ENTRYID *>(b.lpb), 0, &same)) &&
           same;
}

// Every entry id of a table.
std::vector<std::vector<BYTE>> EntryIds(IMAPITable *table)
{
    // The ids are copied out before a caller acts on them, because moving items while the table is
    // being read would shift its rows. A read error ends the list early with what was found so
    // far.
    std::vector<std::vector<BYTE>> out;
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    if (!table || FAILED(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0))) {
        return out;
    }
    for (;;) {
        ScopedRowSet rows;
        if (FAILED(table->QueryRows(kRowsPerRead, 0, rows.Out())) || !rows || rows->cRows == 0) {
            return out;
        }
        for (ULONG i = 0; i < rows->cRows; ++i) {
            const SPropValue &eid = rows->aRow[i].lpProps[0];
            if (eid.ulPropTag == PR_ENTRYID) {
                out.emplace_back(eid.Value.bin.lpb, eid.Value.bin.lpb + eid.Value.bin.cb);
            }
        }
    }
}

}  // namespace

// Opens the record's message for writing; the caller owns the reference and must release it. Null
// covers no store, an empty entry id, a failed open and an object that is no message.
IMessage *InFlightCreates::OpenRecordMessage(const ChangeRecord &record)
{
    const SBinary &eid = record.Eid();
    IUnknown *opened = nullptr;
    ULONG type = 0;
    if (!m_pStore || !eid.cb ||
        FAILED(m_pStore->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, MAPI_MODIFY, &type,
                                   &opened)) ||
        !opened) {
        return nullptr;
    }
    if (type != MAPI_MESSAGE) {
        opened->Release();
        return nullptr;
    }
    return static_cast<IMessage *>(opened);
}

bool InFlightCreates::IsMarked(const ChangeRecord &record)
{
    FILETIME at{};
    return MarkedAt(record, at);
}

// Sets tag to the current system time and, for Mark, drops the properties in removed. The changes
// reach the store with SaveChanges, so a failure before it leaves the stored record as it was.
void InFlightCreates::Stamp(const ChangeRecord &record, ULONG tag, const SPropTagArray *removed,
                            const wchar_t *function)
{
    Held<IMessage> message(OpenRecordMessage(record));
    if (!message.p) {
        return;
    }
    SPropValue value{};
    value.ulPropTag = tag;
    GetSystemTimeAsFileTime(&value.Value.ft);
    HRESULT hr = HrSetOneProp(message.p, &value);
    if (SUCCEEDED(hr) && removed) {
        hr = message.p->DeleteProps(const_cast<SPropTagArray *>(removed), nullptr);
    }
    if (SUCCEEDED(hr)) {
        hr = message.p->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not stamp the create's record, hr: 0x%x", static_cast<unsigned>(hr));
    }
}

void InFlightCreates::Mark(const ChangeRecord &record)
{
    // A new attempt makes an old time-out stamp void; left in place, it would let MayStillLand
    // answer for the earlier attempt.
    SizedSPropTagArray(1, timedOut) = {1, {kTimedOutTag}};
    Stamp(record, kInFlightTag, reinterpret_cast<const SPropTagArray *>(&timedOut),
          L"Korvex::Sync::InFlightCreates::Mark");
    // Runs after the stamp and saves by itself, so if the key cannot be kept the in-flight mark
    // still stands.
    KeepKey(record);
}

void InFlightCreates::MarkTimedOut(const ChangeRecord &record)
{
    Stamp(record, kTimedOutTag, nullptr, L"Korvex::Sync::InFlightCreates::MarkTimedOut");
}

// True while the time-out is younger than windowMs, the span in which the create may still take
// effect. Without a time-out stamp the answer is false.
bool InFlightCreates::MayStillLand(const ChangeRecord &record, ULONGLONG windowMs)
{
    Held<IMessage> message(OpenRecordMessage(record));
    HeldBuffer<SPropValue> value;
    if (!message.p || FAILED(HrGetOneProp(message.p, kTimedOutTag, &value.p)) || !value.p ||
        value.p->ulPropTag != kTimedOutTag) {
        return false;
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME &ft) {
        return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    };
    const ULONGLONG at = ticks(value.p->Value.ft);
    const ULONGLONG current = ticks(now);
    constexpr ULONGLONG kTicksPerMs = 10000;
    // FILETIME counts 100 ns, so 10000 make a millisecond. With a window of 60000, 45 s after the
    // stamp gives 45000 and true, 60 s gives false. A clock set back is caught first, as the
    // unsigned difference would be huge.
    return current >= at && (current - at) / kTicksPerMs < windowMs;
}

void InFlightCreates::Clear(const ChangeRecord &record)
{
    Held<IMessage> message(OpenRecordMessage(record));
    if (!message.p) {
        return;
    }
    // The key values and the kSentInTag folder are not in the list and stay on the record.
    SizedSPropTagArray(3, tags) = {3, {kInFlightTag, kTimedOutTag, kUploadTokenTag}};
    if (SUCCEEDED(message.p->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr))) {
        message.p->SaveChanges(KEEP_OPEN_READWRITE);
    }
}

void InFlightCreates::KeepUpload(const ChangeRecord &record, const std::wstring &token)
{
    const wchar_t *function = L"Korvex::Sync::InFlightCreates::KeepUpload";
    Held<IMessage> message(OpenRecordMessage(record));
    // An empty token changes nothing: a token kept earlier stays until ForgetUpload or Clear
    // removes it.
    if (!message.p || token.empty()) {
        return;
    }
    SPropValue value{};
    value.ulPropTag = kUploadTokenTag;
    value.Value.lpszW = const_cast<wchar_t *>(token.c_str());
    HRESULT hr = HrSetOneProp(message.p, &value);
    if (SUCCEEDED(hr)) {
        hr = message.p->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not keep the upload token, hr: 0x%x", static_cast<unsigned>(hr));
    }
}

std::wstring InFlightCreates::KeptUpload(const ChangeRecord &record)
{
    Held<IMessage> message(OpenRecordMessage(record));
    HeldBuffer<SPropValue> value;
    if (message.p && SUCCEEDED(HrGetOneProp(message.p, kUploadTokenTag, &value.p)) && value.p &&
        value.p->ulPropTag == kUploadTokenTag && value.p->Value.lpszW) {
        return value.p->Value.lpszW;
    }
    return std::wstring();
}

void InFlightCreates::ForgetUpload(const ChangeRecord &record)
{
    Held<IMessage> message(OpenRecordMessage(record));
    if (!message.p) {
        return;
    }
    SizedSPropTagArray(1, tags) = {1, {kUploadTokenTag}};
    if (SUCCEEDED(message.p->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr))) {
        message.p->SaveChanges(KEEP_OPEN_READWRITE);
    }
}

namespace {

// The values of the key's tags (then PR_PARENT_ENTRYID and PR_LAST_MODIFICATION_TIME) of the
// object, or, with parentTag another tag, of the record message that kept them.
bool ReadKey(IMAPIProp *from, const NaturalKey &key, ULONG parentTag, HeldBuffer<SPropValue> &values)
{
    // For a contact the values come as [0] file-under, [1] address, [2] parent or sent-in folder,
    // [3] modification time; callers index by key.tags.size() and rely on this order.
    std::vector<ULONG> wanted = key.tags;
    wanted.push_back(parentTag);
    wanted.push_back(PR_LAST_MODIFICATION_TIME);
    std::vector<BYTE> tagBytes(CbNewSPropTagArray(wanted.size()));
    auto *tags = reinterpret_cast<LPSPropTagArray>(tagBytes.data());
    tags->cValues = static_cast<ULONG>(wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
        tags->aulPropTag[i] = wanted[i];
    }
    ULONG count = 0;
    // GetProps still succeeds when single properties are absent, so absent key parts pass and
    // Empty finds them later. An absent folder id fails the read, as there would be nowhere to
    // search.
    return SUCCEEDED(from->GetProps(tags, MAPI_UNICODE, &count, &values.p)) && values.p && count == wanted.size() &&
           values.p[key.tags.size()].ulPropTag == parentTag;
}

// The server's copy of the object (another item) in the folder, by the key's values; the folder
// is handed out with it.
bool FindCopy(IMsgStore *store, const SBinary &folderEid, const NaturalKey &key, const SPropValue *values,
              const SBinary &objectEid, std::vector<BYTE> &copyEid, long &serverId, std::wstring &revision,
              IMAPIFolder **folder)
{
    NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    const ULONG idTag = names->GetPropTag(NamedProps::PR_KORVEX_ID, PT_LONG);
    const ULONG revisionTag = names->GetPropTag(NamedProps::PR_KORVEX_ITEM_REVISION, PT_UNICODE);
    IUnknown *opened = nullptr;
    ULONG type = 0;
    if (FAILED(store->OpenEntry(folderEid.cb, reinterpret_cast<ENTRYID *>(folderEid.lpb), &IID_IMAPIFolder,
                                MAPI_BEST_ACCESS, &type, &opened)) ||
        !opened) {
        return false;
    }
    Held<IMAPIFolder> parent(static_cast<IMAPIFolder *>(opened));
    Held<IMAPITable> table;
    const HRESULT opened1 =
        key.table == NaturalKey::Hierarchy
            ? parent.p->GetHierarchyTable(MAPI_UNICODE, table.Put())
            : parent.p->GetContentsTable(MAPI_UNICODE | (key.table == NaturalKey::Associated ? MAPI_ASSOCIATED : 0),
                                         table.Put());
    if (FAILED(opened1) || !table.p) {
        return false;
    }
    // Both vectors get their full size here because the NOT restrictions keep pointers into
    // lacking; growing it later would leave them dangling.
    std::vector<SRestriction> parts(key.tags.size() + 1);
    std::vector<SRestriction> lacking(key.tags.size());
    for (size_t i = 0; i < key.tags.size(); ++i) {
        // A contact filed under "Ann" without an address gives three conditions: file-under equals
        // "Ann", the address does not exist, the server id exists.
        if (Empty(values[i])) {
            lacking[i].rt = RES_EXIST;
            lacking[i].res.resExist.ulPropTag = key.tags[i];
            parts[i].rt = RES_NOT;
            parts[i].res.resNot.lpRes = &lacking[i];
            continue;
        }
        parts[i].rt = RES_PROPERTY;
        parts[i].res.resProperty.relop = RELOP_EQ;
        parts[i].res.resProperty.ulPropTag = key.tags[i];
        parts[i].res.resProperty.lpProp = const_cast<SPropValue *>(&values[i]);
    }
    // Only items that carry a server id qualify, which leaves out local objects that share the key
    // but have none.
    parts.back().rt = RES_EXIST;
    parts.back().res.resExist.ulPropTag = idTag;
    SRestriction all{};
    all.rt = RES_AND;
    all.res.resAnd.cRes = static_cast<ULONG>(parts.size());
    all.res.resAnd.lpRes = parts.data();
    SizedSPropTagArray(3, columns) = {3, {PR_ENTRYID, idTag, revisionTag}};
    if (FAILED(table.p->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0)) ||
        FAILED(table.p->Restrict(&all, 0))) {
        return false;
    }
    while (copyEid.empty()) {
        ScopedRowSet rows;
        if (FAILED(table.p->QueryRows(kRowsPerRead, 0, rows.Out())) || !rows || rows->cRows == 0) {
            break;
        }
        for (ULONG i = 0; i < rows->cRows && copyEid.empty(); ++i) {
            const SPropValue *row = rows->aRow[i].lpProps;
            // The restriction asks that the id exists, not that it is positive, so that is tested
            // here. The object itself is skipped: it can match its own key and would then be
            // deleted as its own copy.
            if (row[0].ulPropTag != PR_ENTRYID || row[1].ulPropTag != idTag || row[1].Value.l <= 0 ||
                (objectEid.cb && SameEntry(store, row[0].Value.bin, objectEid))) {
                continue;
            }
            copyEid.assign(row[0].Value.bin.lpb, row[0].Value.bin.lpb + row[0].Value.bin.cb);
            serverId = row[1].Value.l;
            if (row[2].ulPropTag == revisionTag && row[2].Value.lpszW) {
                revision = row[2].Value.lpszW;
            }
        }
    }
    if (copyEid.empty()) {
        return false;
    }
    *folder = parent.p;
    // Gives the folder's reference to the caller; without the null, the holder would release it
    // here as well.
    parent.p = nullptr;
    return true;
}

}  // namespace

void InFlightCreates::KeepKey(const ChangeRecord &record)
{
    NamedProps *names = m_pStore ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pStore) : nullptr;
    NaturalKey key;
    const SBinary &objectEid = record.ObjectEid();
    Held<IMAPIProp> object;
    ULONG type = 0;
    HeldBuffer<SPropValue> values;
    if (!names || !KeyOf(record.ObjectType(), *names, key) || !objectEid.cb ||
        FAILED(m_pStore->OpenEntry(objectEid.cb, reinterpret_cast<ENTRYID *>(objectEid.lpb), nullptr, 0, &type,
                                   object.PutUnknown())) ||
        !object.p || !ReadKey(object.p, key, PR_PARENT_ENTRYID, values)) {
        return;
    }
    Held<IMessage> message(OpenRecordMessage(record));
    if (!message.p) {
        return;
    }
    // The key and the folder the request names, for a copy the server makes late of an object
    // that is gone from here or moved away meanwhile.
    std::vector<SPropValue> kept;
    for (size_t i = 0; i < key.tags.size(); ++i) {
        // Empty parts are not written, so ReadKey gets PT_ERROR for a part the record does not
        // hold, and FindCopy again demands that it does not exist. The entries kept point into
        // values, which must live until SetProps returns.
        if (!Empty(values.p[i])) {
            kept.push_back(values.p[i]);
        }
    }
    // The folder's id is stored under a tag of its own, since PR_PARENT_ENTRYID of the record
    // message names the folder the record lies in.
    SPropValue sentIn = values.p[key.tags.size()];
    sentIn.ulPropTag = kSentInTag;
    kept.push_back(sentIn);
    if (SUCCEEDED(message.p->SetProps(static_cast<ULONG>(kept.size()), kept.data(), nullptr))) {
        message.p->SaveChanges(KEEP_OPEN_READWRITE);
    }
}

// True means the create need not be sent: its answer was applied before, its copy was adopted, or
// the object is gone and its late copy was handled here. False means that no copy was found or
// adopted. outcome, if given, is reset first; objectGone can be set with either result.
bool InFlightCreates::Reconcile(const ChangeRecord &record, Reconciled *outcome)
{
    Reconciled unused;
    Reconciled &result = outcome ? *outcome : unused;
    result = Reconciled();
    const wchar_t *function = L"Korvex::Sync::InFlightCreates::Reconcile";
    NamedProps *names = m_pStore ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pStore) : nullptr;
    NaturalKey key;
    if (!names || !KeyOf(record.ObjectType(), *names, key)) {
        return false;
    }
    const ULONG idTag = names->GetPropTag(NamedProps::PR_KORVEX_ID, PT_LONG);
    const ULONG revisionTag = names->GetPropTag(NamedProps::PR_KORVEX_ITEM_REVISION, PT_UNICODE);
    const SBinary &objectEid = record.ObjectEid();
    IUnknown *opened = nullptr;
    ULONG type = 0;
    // A failed open, an empty entry id and a null result all count as gone, which sends the search
    // to the key kept on the record.
    if (objectEid.cb && SUCCEEDED(m_pStore->OpenEntry(objectEid.cb, reinterpret_cast<ENTRYID *>(objectEid.lpb),
                                                      nullptr, MAPI_BEST_ACCESS, &type, &opened))) {
        result.objectGone = !opened;
    } else {
        result.objectGone = true;
    }
    Held<IMAPIProp> object(static_cast<IMAPIProp *>(opened));
    if (object.p && AnswerWasApplied(object.p, objectEid, idTag)) {
        return true;
    }
    // An object deleted here since its create went is known by what its record kept of it.
    HeldBuffer<SPropValue> values;
    Held<IMessage> recordMessage(object.p ? nullptr : OpenRecordMessage(record));
    // A live object gives its key as it is now, together with its present folder; a deleted one
    // gives the values KeepKey stored, with kSentInTag in the folder's place.
    if (object.p ? !ReadKey(object.p, key, PR_PARENT_ENTRYID, values)
                 : !recordMessage.p || !ReadKey(recordMessage.p, key, kSentInTag, values)) {
        return false;
    }
    const SPropValue &parentEid = values.p[key.tags.size()];
    const SPropValue &modified = values.p[key.tags.size() + 1];
    // A part of the key the object lacks (a contact without an address) is lacking on its copy too.
    size_t present = 0;
    for (size_t i = 0; i < key.tags.size(); ++i) {
        present += Empty(values.p[i]) ? 0 : 1;
    }
    // Without this test the search would ask just for absent parts and a server id, and could take
    // an unrelated item for the copy.
    if (present == 0) {
        Comment()(L"the created object has no natural key to find its server copy by");
        return false;
    }
    // The server makes its copy in the folder the request named: the object's own, or, for an
    // object moved here since, the one its record kept.
    std::vector<BYTE> sentIn;
    if (object.p) {
        HeldBuffer<SPropValue> kept;
        Held<IMessage> message(OpenRecordMessage(record));
        // An object created in Inbox and since moved to Archive has Archive as its parent, so the
        // Inbox id is kept here for the second search. When both ids name one folder, sentIn stays
        // empty.
        if (message.p && SUCCEEDED(HrGetOneProp(message.p, kSentInTag, &kept.p)) && kept.p &&
            kept.p->ulPropTag == kSentInTag && !SameEntry(m_pStore, kept.p->Value.bin, parentEid.Value.bin)) {
            sentIn.assign(kept.p->Value.bin.lpb, kept.p->Value.bin.lpb + kept.p->Value.bin.cb);
        }
    }
    std::vector<BYTE> copyEid;
    long serverId = 0;
    std::wstring revision;
    IMAPIFolder *found = nullptr;
    const SBinary sentInBin{static_cast<ULONG>(sentIn.size()), sentIn.data()};
    const bool here = FindCopy(m_pStore, parentEid.Value.bin, key, values.p, objectEid, copyEid, serverId, revision, &found);
    // The second search relies on copyEid still being empty, which a FindCopy that returned false
    // guarantees.
    if (!here && (sentIn.empty() || !FindCopy(m_pStore, sentInBin, key, values.p, objectEid, copyEid, serverId, revision, &found))) {
        return false;
    }
    Held<IMAPIFolder> parent(found);
    SBinary copy{static_cast<ULONG>(copyEid.size()), copyEid.data()};
    if (!object.p) {
        // Deleted here: the server's late item goes here too, and the object's delete goes for it.
        ENTRYLIST list{1, &copy};
        const HRESULT removed = key.table == NaturalKey::Hierarchy
                                    ? parent.p->DeleteFolder(copy.cb, reinterpret_cast<ENTRYID *>(copy.lpb), 0, nullptr,
                                                             DEL_FOLDERS | DEL_MESSAGES)
                                    : parent.p->DeleteMessages(&list, 0, nullptr, 0);
        if (FAILED(removed)) {
            Error(function, __LINE__)(L"could not remove the server copy of item %d, hr: 0x%x",
                                      static_cast<int>(serverId), static_cast<unsigned>(removed));
        }
        // Dropped so that the id does not lead to the removed item; lateCopyId still hands it to
        // the caller.
        if (m_pMapper) {
            m_pMapper->Remove(serverId);
        }
        Comment()(L"the create of item %d reached the server late, after its object was deleted here",
                  static_cast<int>(serverId));
        result.lateCopyId = serverId;
        return true;
    }
    SPropValue adopted[2] = {};
    adopted[0].ulPropTag = idTag;
    adopted[0].Value.l = serverId;
    adopted[1].ulPropTag = revisionTag;
    adopted[1].Value.lpszW = revision.data();
    // The id is saved on the object before the copy is deleted: if this fails, the copy is still
    // there and a later call can find it. For a copy without a revision just the id is set.
    HRESULT hr = object.p->SetProps(revision.empty() ? 1 : 2, adopted, nullptr);
    if (SUCCEEDED(hr)) {
        hr = object.p->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not give the local object the server id %d, hr: 0x%x",
                                  static_cast<int>(serverId), static_cast<unsigned>(hr));
        return false;
    }
    if (key.table == NaturalKey::Hierarchy) {
        opened = nullptr;
        if (SUCCEEDED(m_pStore->OpenEntry(copy.cb, reinterpret_cast<ENTRYID *>(copy.lpb), &IID_IMAPIFolder,
                                          MAPI_BEST_ACCESS, &type, &opened)) &&
            opened) {
            // The copy's contents must move over first, since the DeleteFolder below removes
            // whatever messages and subfolders it still holds.
            Held<IMAPIFolder> copyFolder(static_cast<IMAPIFolder *>(opened));
            TakeOverFolderContents(copyFolder.p, static_cast<IMAPIFolder *>(object.p));
        }
        hr = parent.p->DeleteFolder(copy.cb, reinterpret_cast<ENTRYID *>(copy.lpb), 0, nullptr,
                                    DEL_FOLDERS | DEL_MESSAGES);
    } else {
        ENTRYLIST list{1, &copy};
        hr = parent.p->DeleteMessages(&list, 0, nullptr, 0);
    }
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not remove the server copy of item %d, hr: 0x%x", static_cast<int>(serverId),
                                  static_cast<unsigned>(hr));
    }
    if (m_pMapper) {
        // From here on the id leads to the local object and no longer to the removed copy.
        m_pMapper->Put(serverId, object.p, 1);
    }
    Comment()(L"the create of item %d reached the server before: its server copy is adopted",
              static_cast<int>(serverId));
    if (!here) {
        // Made in the folder the object left since: the object's move goes to the server.
        result.movedFrom = sentIn;
    }
    FILETIME sent{};
    // modified was read before the SaveChanges above, which may itself advance the object's time.
    // Sent at 10:00:00 and changed at 10:00:05 sets editedSince; an equal time does not.
    if (modified.ulPropTag == PR_LAST_MODIFICATION_TIME && MarkedAt(record, sent) &&
        CompareFileTime(&modified.Value.ft, &sent) > 0) {
        Comment()(L"item %d was changed here after its create went", static_cast<int>(serverId));
        result.editedSince = true;
    }
    return true;
}

bool InFlightCreates::MarkedAt(const ChangeRecord &record, FILETIME &at)
{
    Held<IMessage> message(OpenRecordMessage(record));
    HeldBuffer<SPropValue> value;
    if (!message.p || FAILED(HrGetOneProp(message.p, kInFlightTag, &value.p)) || !value.p ||
        value.p->ulPropTag != kInFlightTag) {
        return false;
    }
    at = value.p->Value.ft;
    return true;
}

bool InFlightCreates::AnswerWasApplied(IMAPIProp *object, const SBinary &objectEid, ULONG idTag)
{
    LPSPropValue value = nullptr;
    long serverId = 0;
    if (SUCCEEDED(HrGetOneProp(object, idTag, &value)) && value && value->ulPropTag == idTag) {
        serverId = value->Value.l;
    }
    MAPIFreeBuffer(value);
    // Without a mapper the id cannot be checked, so it does not count as proof of an applied
    // answer.
    if (serverId <= 0 || !m_pMapper) {
        return false;
    }
    // The id must be this object's: a copy of a server item may carry the original's id.
    ULONG cb = 0;
    BYTE *mapped = nullptr;
    // If item 4711 was copied locally, the copy carries 4711 too but the mapper names the
    // original, so the result is false. An id the mapper does not know is accepted and entered for
    // this object.
    if (m_pMapper->Get(serverId, &cb, &mapped)) {
        const bool same = SameEntry(m_pStore, SBinary{cb, mapped}, objectEid);
        Mapi::Memory::FreeBuffer(mapped);
        if (!same) {
            return false;
        }
    } else {
        m_pMapper->Put(serverId, object, 1);
    }
    Comment()(L"the create of item %d was answered and applied before: it is not sent again", static_cast<int>(serverId));
    return true;
}

// Moves what the copy of a folder holds into the local one. Messages go in one call and subfolders
// one by one; a failed move is logged and the rest go on.
void InFlightCreates::TakeOverFolderContents(IMAPIFolder *copy, IMAPIFolder *local)
{
    const wchar_t *function = L"Korvex::Sync::InFlightCreates::TakeOverFolderContents";
    Held<IMAPITable> contents;
    std::vector<std::vector<BYTE>> messages;
    if (SUCCEEDED(copy->GetContentsTable(0, contents.Put()))) {
        messages = EntryIds(contents.p);
    }
    if (!messages.empty()) {
        std::vector<SBinary> bins;
        for (std::vector<BYTE> &eid : messages) {
            bins.push_back({static_cast<ULONG>(eid.size()), eid.data()});
        }
        ENTRYLIST list{static_cast<ULONG>(bins.size()), bins.data()};
        const HRESULT hr = copy->CopyMessages(&list, nullptr, local, 0, nullptr, MESSAGE_MOVE);
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"could not move the copy's messages, hr: 0x%x", static_cast<unsigned>(hr));
        }
    }
    Held<IMAPITable> children;
    if (SUCCEEDED(copy->GetHierarchyTable(0, children.Put()))) {
        for (std::vector<BYTE> &eid : EntryIds(children.p)) {
            const HRESULT hr = copy->CopyFolder(static_cast<ULONG>(eid.size()), reinterpret_cast<ENTRYID *>(eid.data()),
                                                nullptr, local, nullptr, 0, nullptr, FOLDER_MOVE | COPY_SUBFOLDERS);
            if (FAILED(hr)) {
                Error(function, __LINE__)(L"could not move a folder of the copy, hr: 0x%x", static_cast<unsigned>(hr));
            }
        }
    }
    // Moved items can have new entry ids, so the id map is renewed over the whole local folder.
    if (!messages.empty() || children.p) {
        MapTree(local, 0);
    }
}

// Enters the items below folder that carry a server id, but not folder itself, which Reconcile
// maps after the move. kMaxDepth bounds the recursion: calls at depth 0 to 64 work, one at 65
// returns at once.
void InFlightCreates::MapTree(IMAPIFolder *folder, int depth)
{
    NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pStore);
    if (!m_pMapper || !names || depth > kMaxDepth) {
        return;
    }
    const ULONG idTag = names->GetPropTag(NamedProps::PR_KORVEX_ID, PT_LONG);
    auto mapRows = [&](IMAPITable *table, bool folders) {
        SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, idTag}};
        if (!table || FAILED(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0))) {
            return;
        }
        for (;;) {
            ScopedRowSet rows;
            if (FAILED(table->QueryRows(kRowsPerRead, 0, rows.Out())) || !rows || rows->cRows == 0) {
                return;
            }
            for (ULONG i = 0; i < rows->cRows; ++i) {
                SPropValue *row = rows->aRow[i].lpProps;
                if (row[0].ulPropTag != PR_ENTRYID) {
                    continue;
                }
                // A row without a positive id is not mapped, yet a subfolder in that state is
                // still opened below, as its own items may have ids.
                if (row[1].ulPropTag == idTag && row[1].Value.l > 0) {
                    m_pMapper->Put(row[1].Value.l, &row[0].Value.bin, 1);
                }
                IUnknown *opened = nullptr;
                ULONG type = 0;
                if (folders && SUCCEEDED(m_pStore->OpenEntry(row[0].Value.bin.cb,
                                                             reinterpret_cast<ENTRYID *>(row[0].Value.bin.lpb),
                                                             &IID_IMAPIFolder, MAPI_BEST_ACCESS, &type, &opened)) &&
                    opened) {
                    Held<IMAPIFolder> child(static_cast<IMAPIFolder *>(opened));
                    MapTree(child.p, depth + 1);
                }
            }
        }
    };
    Held<IMAPITable> contents;
    if (SUCCEEDED(folder->GetContentsTable(0, contents.Put()))) {
        mapRows(contents.p, false);
    }
    Held<IMAPITable> children;
    if (SUCCEEDED(folder->GetHierarchyTable(0, children.Put()))) {
        mapRows(children.p, true);
    }
}

}  // namespace Korvex::Sync
