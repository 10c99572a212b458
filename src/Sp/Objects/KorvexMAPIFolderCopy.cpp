// Copying and moving messages and folders: what the local store's copy or move means for the
// server and in which store it is recorded. New copies are found after the local call by the marks
// written on their sources before it; a failed call removes the marks again and records nothing.
#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Holders/ScopedConvertedString.h"
#include "Mapi/CEntryID.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/InfoDumps.h"
#include "Mapi/ItemType.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Objects/CFolderSnapShot.h"
#include "Objects/COpenMsgs.h"
#include "Objects/KorvexMAPIFolder.h"
#include "Objects/ObjectLog.h"
#include "Provider/KorvexMsgStore.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Sync/ChangeManager.h"
#include "Sync/ChangeRecord.h"

namespace Korvex::Store {

using namespace Util::LogBits;
using Mapi::NamedProps;
using Util::ScopedBuffer;
using Util::ScopedInterface;

namespace {

constexpr const wchar_t *kObjSource = L"src\\Sp\\Objects\\KorvexMAPIFolderCopy.cpp";

// The method name is turned into a string and joined to the wide literal before it, so
// KVX_FOLDER_NAME(CopyFolder) is L"Korvex::Store::KorvexMAPIFolder::CopyFolder".
#define KVX_FOLDER_NAME(Method) L"Korvex::Store::KorvexMAPIFolder::" #Method

// The folder of the local store behind one of the system's folder objects, else the folder
// itself; with a reference.
IMAPIFolder *Unwrapped(IMAPIFolder *folder)
{
    if (!folder) {
        return nullptr;
    }
    // FromObject hands over a reference, which is given back here. The inner folder gets its own
    // reference first, because releasing the outer object could otherwise take the inner one with
    // it.
    if (KorvexMAPIFolder *own = KorvexMAPIFolder::FromObject(folder)) {
        IMAPIFolder *inner = own->InnerFolder();
        inner->AddRef();
        own->Release();
        return inner;
    }
    folder->AddRef();
    return folder;
}

// A copy of an entry list whose entries can be removed.
struct ListCopy {
    // The SBinary entries are copied, but the bytes they point at still belong to the caller's
    // list, which must outlive this object. A null list or a null lpbin gives an empty copy.
    explicit ListCopy(const ENTRYLIST *list)
    {
        for (ULONG i = 0; list && list->lpbin && i < list->cValues; ++i) {
            bins.push_back(list->lpbin[i]);
        }
        Sync();
    }
    void Erase(size_t index)
    {
        bins.erase(bins.begin() + static_cast<std::ptrdiff_t>(index));
        Sync();
    }
    // list.lpbin points into the vector's storage, which moves when the vector grows and shifts
    // when an entry goes. Every change of bins must therefore end here, or the local store would
    // be handed a stale pointer or count.
    void Sync()
    {
        list.cValues = static_cast<ULONG>(bins.size());
        list.lpbin = bins.empty() ? nullptr : bins.data();
    }
    std::vector<SBinary> bins;
    ENTRYLIST list{0, nullptr};
};

// Opens a message of the list for writing; null when it does not open.
IMessage *OpenForWrite(IMAPIContainer *through, IMsgStore *store, const SBinary &eid)
{
    // In MAPI an OpenEntry call without an entry id opens the root object, so an empty id has to
    // be stopped here and not passed on.
    if (!eid.cb || !eid.lpb) {
        return nullptr;
    }
    ULONG type = 0;
    IMessage *message = nullptr;
    // The container is used when one is given, else the store; at least one of the two must not be
    // null. The message comes with a reference that the caller releases.
    const HRESULT hr = through ? through->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), &IID_IMessage,
                                                    MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(&message))
                               : store->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), &IID_IMessage,
                                                  MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(&message));
    return SUCCEEDED(hr) ? message : nullptr;
}

// The copy restriction: the copy mark exists and is 0.
struct CopyRestriction {
    // The restriction points at its own members: all refers to parts, and parts[1] to value. The
    // object has to stay where it was built until the query that uses it has returned, and a copy
    // would still point into the first one.
    explicit CopyRestriction(ULONG copyTag)
    {
        value.ulPropTag = copyTag;
        value.Value.l = 0;
        // MAPI leaves the result of comparing a property that a row lacks undefined. The exist
        // test joined by RES_AND keeps messages that were never marked out of the result.
        parts[0].rt = RES_EXIST;
        parts[0].res.resExist.ulPropTag = copyTag;
        parts[1].rt = RES_PROPERTY;
        parts[1].res.resProperty.relop = RELOP_EQ;
        parts[1].res.resProperty.ulPropTag = copyTag;
        parts[1].res.resProperty.lpProp = &value;
        all.rt = RES_AND;
        all.res.resAnd.cRes = 2;
        all.res.resAnd.lpRes = parts;
    }
    SPropValue value{};
    SRestriction parts[2]{};
    SRestriction all{};
};

// The destination a caller hands over as a folder, with a reference; null when it is none.
IMAPIFolder *AsFolder(void *given)
{
    IMAPIFolder *folder = nullptr;
    IUnknown *object = static_cast<IUnknown *>(given);
    if (!object || FAILED(object->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void **>(&folder)))) {
        return nullptr;
    }
    return folder;
}

// Neither SUCCEEDED nor FAILED separates these two from other results: MAPI_W_PARTIAL_COMPLETION
// is a success code and MAPI_E_USER_CANCEL a failure code. In both cases part of the content may
// already have gone over.
bool IsIncomplete(HRESULT hr) { return hr == MAPI_W_PARTIAL_COMPLETION || hr == MAPI_E_USER_CANCEL; }

}  // namespace

// --- store relations ------------------------------------------------------------------------------

bool KorvexMAPIFolder::GetFolderStoreEntryID(IMAPIFolder *folder, SBinary *out)
{
    // On true, out holds a buffer from Mapi::Memory that the caller must free; the callers here
    // put it in a ScopedBuffer at once. On false, out is left as it was, so callers start it as
    // {0, nullptr}.
    const wchar_t *function = KVX_FOLDER_NAME(GetFolderStoreEntryID);
    if (!folder || !out) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"GetFolderStoreEntryID() - NULL base folder");
        return false;
    }
    ScopedInterface<IMAPIFolder> inner(Unwrapped(folder));
    ScopedBuffer<SPropValue> value;
    if (FAILED(HrGetOneProp(inner.Get(), PR_STORE_ENTRYID, value.Out())) || !value) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"GetFolderStoreEntryID() - could not read store entryid");
        return false;
    }
    if (value->ulPropTag != PR_STORE_ENTRYID || !value->Value.bin.cb) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"GetFolderStoreEntryID() - error getting store entryid");
        return false;
    }
    BYTE *bytes = nullptr;
    // The bytes read belong to value and are freed when this method ends, so the caller gets a
    // copy of its own.
    if (FAILED(Mapi::Memory::AllocateBuffer(value->Value.bin.cb, reinterpret_cast<void **>(&bytes))) || !bytes) {
        return false;
    }
    std::memcpy(bytes, value->Value.bin.lpb, value->Value.bin.cb);
    *out = SBinary{value->Value.bin.cb, bytes};
    return true;
}

// Null means that no context was found for the store, which callers take as a store outside the
// system. A context that is found carries a reference, so callers hold it in a ScopedInterface.
IStoreContext *KorvexMAPIFolder::ContextOfStore(const SBinary &storeEid)
{
    IStoreContext *context = nullptr;
    return g_StoreContextManager.GetContextForStore(storeEid, &context, 0) ? context : nullptr;
}

// The support object belongs to the profile named by the context. Callers use the pointer as
// borrowed and do not release it.
IMAPISupport *KorvexMAPIFolder::SupportOf(IStoreContext *context)
{
    std::wstring profile;
    context->GetProfileName(profile);
    return Rpc::UserSession::GetSupportObject(profile.c_str());
}

// Two answers are given together. True with systemStore FALSE means a store without a context,
// true with TRUE another of the system's stores, false with TRUE this folder's own store. A
// destination whose store id cannot be read counts as the first case, so callers must look at both
// values.
bool KorvexMAPIFolder::IsFolderAnotherStore(IMAPIFolder *folder, BOOL *systemStore)
{
    const wchar_t *function = KVX_FOLDER_NAME(IsFolderAnotherStore);
    *systemStore = FALSE;
    SBinary eid{0, nullptr};
    if (!GetFolderStoreEntryID(folder, &eid)) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"IsFolderAnotherStore() - could not get the destination EID");
        return true;
    }
    // From here on the id's buffer is freed on every way out, while eid stays a plain view of it
    // for the lookups and the comparison below.
    ScopedBuffer<BYTE> held(eid.lpb);
    ScopedInterface<IStoreContext> context(ContextOfStore(eid));
    if (!context) {
        return true;
    }
    *systemStore = TRUE;
    ScopedBuffer<SPropValue> ours;
    if (FAILED(HrGetOneProp(m_pInner, PR_STORE_ENTRYID, ours.Out())) || !ours) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"IsFolderAnotherStore() - could not read our store entryid");
        return true;
    }
    if (ours->ulPropTag != PR_STORE_ENTRYID) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"IsFolderAnotherStore() - error getting our store entryid");
        return true;
    }
    IMAPISupport *support = SupportOf(context.Get());
    if (!support) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"Failed to get Support Object");
        return false;
    }
    ULONG same = 0;
    const SBinary &mine = ours->Value.bin;
    // Two entry ids with different bytes can name the same object, so the provider has to compare
    // them and a byte comparison would not do. When the comparison itself fails, the stores are
    // taken to be different.
    if (FAILED(support->CompareEntryIDs(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), mine.cb,
                                        reinterpret_cast<ENTRYID *>(mine.lpb), 0, &same))) {
        return true;
    }
    return !same;
}

// S_OK leaves the caller with a reference in store. primary is written only after a context was
// found, so callers set it to FALSE before the call.
HRESULT KorvexMAPIFolder::GetFolderStore(IMAPIFolder *folder, IMsgStore **store, BOOL *primary)
{
    const wchar_t *function = KVX_FOLDER_NAME(GetFolderStore);
    *store = nullptr;
    SBinary eid{0, nullptr};
    if (!GetFolderStoreEntryID(folder, &eid)) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"could not get the destination EID");
        return E_FAIL;
    }
    ScopedBuffer<BYTE> held(eid.lpb);
    ScopedInterface<IStoreContext> context(ContextOfStore(eid));
    if (!context) {
        return E_FAIL;
    }
    if (context->IsPrimaryStore()) {
        *primary = TRUE;
        *store = InnerStore();
        if (!*store) {
            return E_FAIL;
        }
        (*store)->AddRef();
        return S_OK;
    }
    *primary = FALSE;
    IMAPISupport *support = SupportOf(context.Get());
    if (!support) {
        return E_FAIL;
    }
    ULONG type = 0;
    HRESULT hr = support->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), &IID_IMsgStore, MAPI_BEST_ACCESS,
                                    &type, reinterpret_cast<IUnknown **>(store));
    if (FAILED(hr)) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"Failed to open the delegate message store. Error 0x%x",
                                                          static_cast<unsigned>(hr));
    }
    return hr;
}

// Picks the folder object handed to the local store as destination. The wrapped form is used only
// within the same store, for one of the system's folder objects, and when this folder has
// m_pDDLFolder set. In all other cases the destination itself is returned, and either way with a
// reference.
IMAPIFolder *KorvexMAPIFolder::TargetFor(IMAPIFolder *destination, bool another)
{
    IMAPIFolder *target = nullptr;
    if (!another) {
        if (KorvexMAPIFolder *own = FromObject(destination)) {
            if (m_pDDLFolder) {
                own->GetWrappedFolder(&target);
            }
            own->Release();
        }
    }
    if (!target) {
        destination->AddRef();
        target = destination;
    }
    return target;
}

// Null means that the destination stays as given, whether because no replacement applies or
// because the real folder was not found. Callers therefore write trash ? trash.Get() :
// destination, and they own the reference. warn only chooses the level of the log line.
IMAPIFolder *KorvexMAPIFolder::RealTrash(IStoreContext *context, IMAPIFolder *destination, bool warn)
{
    if (context->IsPrimaryStore() || !context->GetSpecialFolders().IsTempDelegateTrash(destination)) {
        return nullptr;
    }
    IMAPIFolder *trash = context->GetSpecialFolders().GetSpecialFolder(MapiSpecialFolders::DeletedItems, nullptr, nullptr);
    if (!trash) {
        auto line = warn ? ObjectLog::Warning(kObjSource, KVX_FOLDER_NAME(RealTrash), __LINE__)
                         : ObjectLog::Error(kObjSource, KVX_FOLDER_NAME(RealTrash), __LINE__);
        line(L"Failed to get the primary trash folder");
    }
    return trash;
}

// --- marks and touches ----------------------------------------------------------------------------

void KorvexMAPIFolder::Stamp(const ENTRYLIST *list)
{
    // Each source gets the copy mark and its own entry id. The local store copies properties along
    // with a message, so the new copy arrives with both: the mark makes it findable through
    // CopyRestriction, and the id tells which message it came from. A message that does not open
    // or refuses the properties is passed over, and its copy will not be found by a mark.
    for (ULONG i = 0; list && list->lpbin && i < list->cValues; ++i) {
        ScopedInterface<IMessage> message(OpenForWrite(m_pInner, nullptr, list->lpbin[i]));
        if (!message) {
            continue;
        }
        SPropValue values[2]{};
        values[0].ulPropTag = Tag(NamedProps::PR_KORVEX_COPYOP, PT_LONG);
        // This is the value CopyRestriction compares with, and StampFolder writes it too. The
        // three places have to agree.
        values[0].Value.l = 0;
        values[1].ulPropTag = Tag(NamedProps::PR_KORVEX_SRC_ENTRYID, PT_BINARY);
        values[1].Value.bin = list->lpbin[i];
        if (SUCCEEDED(message->SetProps(2, values, nullptr))) {
            // Properties set on a message last only once it is saved. Without the save the mark
            // would be lost when the message is released, and the copy would arrive without it.
            Mapi::WrapSaveChanges(message.Get(), 0, FALSE);
        }
    }
}

// Serves two sides. Without otherStore it cleans sources in this folder; with it, copies that
// arrived in that store. Tags of named properties are assigned per store, so the names must come
// from the store in which the messages lie.
void KorvexMAPIFolder::Unstamp(const ENTRYLIST *list, IMsgStore *otherStore)
{
    NamedProps *names = otherStore ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(otherStore) : m_pNamedProps;
    if (!names) {
        return;
    }
    // The array holds four tags in either case, and the count decides how many DeleteProps sees.
    // With a count of 2 only the first two go, the marks, and a source keeps its id and revision.
    // With 4, a copy in another store also loses those it inherited from its source. The order of
    // the tags matters for this.
    SizedSPropTagArray(4, tags) = {otherStore ? 4u : 2u,
                                   {names->GetPropTag(NamedProps::PR_KORVEX_COPYOP, PT_LONG),
                                    names->GetPropTag(NamedProps::PR_KORVEX_SRC_ENTRYID, PT_BINARY),
                                    names->GetPropTag(NamedProps::PR_KORVEX_ID, PT_LONG),
                                    names->GetPropTag(NamedProps::PR_KORVEX_ITEM_REVISION, PT_UNICODE)}};
    for (ULONG i = 0; list && list->lpbin && i < list->cValues; ++i) {
        ScopedInterface<IMessage> message(
            OpenForWrite(otherStore ? nullptr : m_pInner, otherStore, list->lpbin[i]));
        if (message && SUCCEEDED(message->DeleteProps(reinterpret_cast<SPropTagArray *>(&tags), nullptr))) {
            Mapi::WrapSaveChanges(message.Get(), 0, FALSE);
        }
    }
}

// Writes the same pair of marks as Stamp, but on a folder. CopyFolderImpl calls this before a deep
// copy into another store, so that the marks go over with the folder. entryId is the folder's own
// id, which the copy then carries as its source.
void KorvexMAPIFolder::StampFolder(IMAPIFolder *folder, const SBinary &entryId)
{
    SPropValue values[2]{};
    values[0].ulPropTag = Tag(NamedProps::PR_KORVEX_COPYOP, PT_LONG);
    values[0].Value.l = 0;
    values[1].ulPropTag = Tag(NamedProps::PR_KORVEX_SRC_ENTRYID, PT_BINARY);
    values[1].Value.bin = entryId;
    if (SUCCEEDED(folder->SetProps(2, values, nullptr))) {
        folder->SaveChanges(KEEP_OPEN_READWRITE);
    }
}

// Works on the moved folder in its own store as well as on the folder that arrived in the
// destination store, so both the names and the folder are taken from the store given. If the
// folder does not open, its marks stay.
void KorvexMAPIFolder::UnstampFolder(IMsgStore *store, const SBinary &entryId)
{
    NamedProps *names = store ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store) : nullptr;
    ULONG type = 0;
    ScopedInterface<IMAPIFolder> folder;
    // The test of names has to come first: it is null when store is null, and the call through
    // store is then not reached.
    if (!names || FAILED(store->OpenEntry(entryId.cb, reinterpret_cast<ENTRYID *>(entryId.lpb), &IID_IMAPIFolder,
                                          MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(folder.Out()))) ||
        !folder) {
        return;
    }
    SizedSPropTagArray(2, marks) = {2,
                                    {names->GetPropTag(NamedProps::PR_KORVEX_COPYOP, PT_LONG),
                                     names->GetPropTag(NamedProps::PR_KORVEX_SRC_ENTRYID, PT_BINARY)}};
    if (SUCCEEDED(folder->DeleteProps(reinterpret_cast<SPropTagArray *>(&marks), nullptr))) {
        folder->SaveChanges(KEEP_OPEN_READWRITE);
    }
}

// Finds the copies by their mark in the destination. With marksOnly, after a failed call, just the
// two marks go. Without it, for messages that arrived in a local-only folder, all tags listed by
// GetAllKorvexTags go, so nothing on them refers to the server any more.
void KorvexMAPIFolder::StripCopies(IMAPIFolder *destination, bool marksOnly)
{
    ScopedInterface<IMsgStore> store;
    BOOL primary = FALSE;
    ScopedInterface<IMAPIFolder> inner(Unwrapped(destination));
    if (FAILED(GetFolderStore(destination, store.Out(), &primary)) || !inner) {
        return;
    }
    NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store.Get());
    if (!names) {
        return;
    }
    ScopedBuffer<SPropTagArray> tags;
    SizedSPropTagArray(2, marks) = {2,
                                    {names->GetPropTag(NamedProps::PR_KORVEX_COPYOP, PT_LONG),
                                     names->GetPropTag(NamedProps::PR_KORVEX_SRC_ENTRYID, PT_BINARY)}};
    if (!marksOnly) {
        tags.Reset(names->GetAllKorvexTags());
    }
    // removed is only a view, either of the array on the stack or of the list held by tags. It is
    // null when no list of tags could be had, and then nothing is changed.
    SPropTagArray *removed = marksOnly ? reinterpret_cast<SPropTagArray *>(&marks) : tags.Get();
    ScopedInterface<IMAPITable> contents;
    if (!removed || FAILED(inner->GetContentsTable(MAPI_UNICODE, contents.Out())) || !contents) {
        return;
    }
    CopyRestriction restriction(names->GetPropTag(NamedProps::PR_KORVEX_COPYOP, PT_LONG));
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    SRowSet *rows = nullptr;
    // All rows are fetched before the first message is changed. Deleting the mark takes a message
    // out of the restriction, so stepping through a live table while deleting could pass over
    // some. The entry ids lie in the row set, which must not be freed before the loop is done.
    if (FAILED(HrQueryAllRows(contents.Get(), reinterpret_cast<SPropTagArray *>(&columns), &restriction.all, nullptr, 0,
                              &rows)) ||
        !rows) {
        return;
    }
    for (ULONG r = 0; r < rows->cRows; ++r) {
        const SRow &row = rows->aRow[r];
        // A table returns a column it cannot supply with an error type in its tag. The comparison
        // with the full tag keeps such a value from being read as an entry id.
        if (!row.cValues || row.lpProps[0].ulPropTag != PR_ENTRYID) {
            continue;
        }
        ScopedInterface<IMessage> message(OpenForWrite(nullptr, store.Get(), row.lpProps[0].Value.bin));
        if (message && SUCCEEDED(message->DeleteProps(removed, nullptr))) {
            Mapi::WrapSaveChanges(message.Get(), 0, FALSE);
        }
    }
    FreeProws(rows);
}

// Decides for each record whether its message really moved, since the local store may report
// success after moving only some. Of three pending moves with two messages now under the
// destination, two records are committed and one is aborted.
void KorvexMAPIFolder::SettleMoves(Sync::ChangeManager &manager, Sync::PendingChanges &pending,
                                   IMAPIFolder *destination)
{
    // A move within the store keeps the entry id: what arrived has the destination as parent.
    const Mapi::CEntryID target(destination);
    // The places are read after the local call here, in contrast to those taken for deletions,
    // because the question is where the messages are now. places[i] belongs to pending.entries[i].
    const std::vector<Mapi::CEntryID> places = PlacesOf(pending);
    IMsgStore *store = InnerStore();
    Sync::PendingChanges arrived, kept;
    for (size_t i = 0; i < pending.entries.size(); ++i) {
        ULONG same = 0;
        // Any doubt counts as not moved: a missing store, an empty id, an entry without a place or
        // a failed comparison all put the record among those to be aborted.
        const bool moved = store && !target.IsEmpty() && i < places.size() && !places[i].IsEmpty() &&
                           SUCCEEDED(store->CompareEntryIDs(target, target, places[i], places[i], 0, &same)) && same;
        (moved ? arrived : kept).entries.push_back(pending.entries[i]);
    }
    // Emptied before the two lists are settled, so that the caller's list does not still hold
    // records that Abort and Commit have dealt with.
    pending.entries.clear();  // the entries moved
    manager.Abort(kept);
    manager.Commit(arrived);
}

// Sets the last modification time of a message or folder to the present time in UTC. An object
// that cannot be opened is left alone, and the caller is not told.
void KorvexMAPIFolder::TouchObject(const SBinary &entryId)
{
    FILETIME now{};
    SYSTEMTIME system{};
    GetSystemTime(&system);
    SystemTimeToFileTime(&system, &now);
    SPropValue value{};
    value.ulPropTag = PR_LAST_MODIFICATION_TIME;
    value.Value.ft = now;
    if (!Mapi::IsBESKVX()) {
        // A message that is open elsewhere gets the time on that same object. Opening and saving a
        // second instance could make the owner's own save fail because the message changed
        // underneath it. FindMsg's reference is given back, and no save is made here.
        if (IMessage *open = COpenMsgs::Instance().FindMsg(entryId)) {
            // Its owner's save carries the time.
            open->SetProps(1, &value, nullptr);
            open->Release();
            return;
        }
    }
    ULONG type = 0;
    ScopedInterface<IMAPIProp> object;
    // No interface is asked for, so the store returns the default one for the kind of object.
    // IMAPIProp is a base of both IMessage and IMAPIFolder, which lets CopyFolderImpl use this
    // method for folders as well.
    if (!entryId.cb || FAILED(m_pInner->OpenEntry(entryId.cb, reinterpret_cast<ENTRYID *>(entryId.lpb), nullptr,
                                                  MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(object.Out()))) ||
        !object) {
        return;
    }
    if (SUCCEEDED(object->SetProps(1, &value, nullptr))) {
        Mapi::WrapSaveChanges(object.Get(), 0, FALSE);
    }
}

void KorvexMAPIFolder::TouchObject(const ENTRYLIST *list)
{
    for (ULONG i = 0; list && list->lpbin && i < list->cValues; ++i) {
        TouchObject(list->lpbin[i]);
    }
}

// --- records --------------------------------------------------------------------------------------

void KorvexMAPIFolder::AddCopyChangeRecord(IMAPIFolder *destination, BOOL otherStore)
{
    // Runs after the local store has copied. It searches the destination for marked messages,
    // records each as a copy and takes the marks off. The records go to this folder's store, or
    // with otherStore to the store in which the destination lies.
    const wchar_t *function = KVX_FOLDER_NAME(AddCopyChangeRecord);
    IMsgStore *store = InnerStore();
    ScopedInterface<IStoreContext> context;
    if (otherStore) {
        SBinary eid{0, nullptr};
        if (!GetFolderStoreEntryID(destination, &eid)) {
            ObjectLog::Error(kObjSource, function, __LINE__)(L"could not get destination folder EID");
            return;
        }
        ScopedBuffer<BYTE> held(eid.lpb);
        context.Attach(ContextOfStore(eid));
        if (!context) {
            ObjectLog::Error(kObjSource, function, __LINE__)(L"Failed to find context for store");
            return;
        }
        // store is used until the end of the method without a reference of its own. That is why
        // context is declared outside this block and holds the destination's context for as long.
        store = context->GetInnerStore();
    }
    NamedProps *names = store ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store) : nullptr;
    ScopedInterface<IMAPIFolder> inner(Unwrapped(destination));
    ScopedInterface<IMAPITable> contents;
    if (!names || !inner || FAILED(inner->GetContentsTable(MAPI_UNICODE, contents.Out())) || !contents) {
        return;
    }
    const ULONG sourceTag = names->GetPropTag(NamedProps::PR_KORVEX_SRC_ENTRYID, PT_BINARY);
    CopyRestriction restriction(names->GetPropTag(NamedProps::PR_KORVEX_COPYOP, PT_LONG));
    // The second column is a named property, so its tag has to come from the names of the
    // destination's store. The order of the columns fixes the indexes below: values[0] is the
    // copy's id, values[1] the id of its source.
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, sourceTag}};
    SRowSet *rows = nullptr;
    if (FAILED(HrQueryAllRows(contents.Get(), reinterpret_cast<SPropTagArray *>(&columns), &restriction.all, nullptr, 0,
                              &rows)) ||
        !rows) {
        return;
    }
    if (rows->cRows) {
        Sync::ChangeManager manager(store);
        for (ULONG r = 0; r < rows->cRows; ++r) {
            SPropValue *values = rows->aRow[r].lpProps;
            if (values[0].ulPropTag != PR_ENTRYID) {
                continue;
            }
            SBinary copy = values[0].Value.bin;
            // If the source id is missing, the column's tag does not match and the source is left
            // empty. The message is then still recorded as a copy, with no source to compare it
            // with.
            SBinary source = values[1].ulPropTag == sourceTag ? values[1].Value.bin : SBinary{0, nullptr};
            // A message whose mark names itself is a source that came here by a move, with marks
            // a copy cut short left on it: no copy, only its marks go.
            ULONG self = 0;
            // Message B marked with source A is a copy and gets a record. Message A marked with
            // source A is the source itself: self becomes 1, no record is written, and the empty
            // pending list makes the commit below a matter of nothing.
            const bool isSource = source.cb && SUCCEEDED(store->CompareEntryIDs(
                                                   copy.cb, reinterpret_cast<ENTRYID *>(copy.lpb), source.cb,
                                                   reinterpret_cast<ENTRYID *>(source.lpb), 0, &self)) &&
                                  self;
            // Pending before the marks go and committed after: a kill in between leaves a record
            // the next reader commits, and marks its recovery takes off without recording again.
            Sync::PendingChanges pending;
            if (!isSource) {
                pending = manager.PendCopyMessage(&copy, &source);
            }
            ENTRYLIST one{1, &copy};
            if (otherStore) {
                // In another store the inherited id and revision must go as well, which Unstamp
                // does when it is given a store. Within the same store the branch below removes
                // just the two marks.
                Unstamp(&one, store);
            } else {
                ScopedInterface<IMessage> message(OpenForWrite(inner.Get(), nullptr, copy));
                SizedSPropTagArray(2, marks) = {2, {restriction.value.ulPropTag, sourceTag}};
                if (message && SUCCEEDED(message->DeleteProps(reinterpret_cast<SPropTagArray *>(&marks), nullptr))) {
                    Mapi::WrapSaveChanges(message.Get(), 0, FALSE);
                }
            }
            manager.Commit(pending);
        }
    }
    FreeProws(rows);
}

// Records a whole tree that has newly arrived: first the folder, then its messages, then each
// subfolder by calling itself. An error in reading this folder's tables can end the call early,
// but a subfolder that fails is only logged and the ones after it are still recorded.
HRESULT KorvexMAPIFolder::AddChangeRecordsForNewFolder(IMsgStore *store, IMAPIFolder *parent, const SBinary &entryId)
{
    const wchar_t *function = L"AddChangeRecordsForNewFolder";
    CLogBlock block(AreaMAPI, FnInternal, function, IdText());
    ULONG type = 0;
    ScopedInterface<IMAPIFolder> folder;
    HRESULT hr = parent->OpenEntry(entryId.cb, reinterpret_cast<ENTRYID *>(entryId.lpb), &IID_IMAPIFolder,
                                   MAPI_BEST_ACCESS, &type, reinterpret_cast<IUnknown **>(folder.Out()));
    if (FAILED(hr) || !folder) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    Sync::ChangeManager manager(store);
    manager.CreateFolder(folder.Get());
    ScopedInterface<IMAPITable> contents;
    if (FAILED(hr = folder->GetContentsTable(MAPI_UNICODE, contents.Out())) || !contents) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"Failed to get contents table. Error 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    if (FAILED(hr = contents->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0))) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"Failed to set CT columns. Error 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    ULONG total = 0;
    if (FAILED(hr = contents->GetRowCount(0, &total))) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"Failed to get CT row count. Error 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    // Rows are read in batches of up to 100, so 250 messages take batches of 100, 100 and 50.
    // total was counted beforehand; if messages have gone since, a batch may come back empty, and
    // the break on an empty batch is what ends the loop then. A failed batch ends the messages but
    // not the subfolders.
    for (ULONG done = 0; done < total;) {
        SRowSet *rows = nullptr;
        if (FAILED(hr = contents->QueryRows(100, 0, &rows)) || !rows) {
            ObjectLog::Error(kObjSource, function, __LINE__)(L"Failed to query CT rows. Error 0x%x", static_cast<unsigned>(hr));
            break;
        }
        const ULONG got = rows->cRows;
        for (ULONG r = 0; r < got; ++r) {
            if (rows->aRow[r].lpProps[0].ulPropTag == PR_ENTRYID) {
                manager.CreateItem(&rows->aRow[r].lpProps[0].Value.bin);
            }
        }
        FreeProws(rows);
        if (!got) {
            break;
        }
        done += got;
    }
    ScopedInterface<IMAPITable> children;
    SRowSet *rows = nullptr;
    if (FAILED(hr = folder->GetHierarchyTable(MAPI_UNICODE, children.Out())) || !children) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"Failed to get hierarchy table. Error 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    // The same single column serves here, so lpProps[0] is the entry id for subfolders as it was
    // for messages.
    if (FAILED(hr = HrQueryAllRows(children.Get(), reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0,
                                   &rows)) ||
        !rows) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"Failed to get hierarchy table rows. Error 0x%x",
                                                          static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    for (ULONG r = 0; r < rows->cRows; ++r) {
        if (rows->aRow[r].lpProps[0].ulPropTag != PR_ENTRYID) {
            continue;
        }
        const HRESULT child = AddChangeRecordsForNewFolder(store, folder.Get(), rows->aRow[r].lpProps[0].Value.bin);
        if (FAILED(child)) {
            ObjectLog::Error(kObjSource, function, __LINE__)(L"AddChangeRecordsForNewFolder failed. Error 0x%x",
                                                              static_cast<unsigned>(child));
        }
    }
    FreeProws(rows);
    return S_OK;
}

// Compares two snapshots of a folder and records as deleted what the first has and the second
// lacks. Records in pending that match are committed and taken out of the list; the rest stay
// there for the caller to abort. With a null snapshot or no store nothing is recorded.
HRESULT KorvexMAPIFolder::CreatePartialChangeSet(CFolderSnapShot *before, CFolderSnapShot *after,
                                                 Sync::PendingChanges *pending)
{
    const wchar_t *function = KVX_FOLDER_NAME(CreatePartialChangeSet);
    CLogBlock block(AreaMAPI, FnInternal, function, IdText());
    IMsgStore *store = InnerStore();
    if (!before || !after || !store) {
        return S_OK;
    }
    Sync::ChangeManager manager(store);
    // A deletion written before the call is committed; one without is recorded now.
    auto record = [&](long id, IMAPIFolder *parent, Mail::MailItemType kind) {
        for (size_t i = 0; pending && i < pending->entries.size(); ++i) {
            Sync::ChangeRecord *written = pending->entries[i].record;
            // A record fits when it is a deletion with the same id and both sides are folders or
            // both are not. Kinds of message are not told apart here, so a differing message class
            // does not prevent a match.
            if (written->ChangeOp() == Sync::CO_Delete && written->KorvexId() == id &&
                (written->ObjectType() == Mail::Item_Folder) == (kind == Mail::Item_Folder)) {
                Sync::PendingChanges one;
                one.entries.push_back(pending->entries[i]);
                // The entry leaves the caller's list before the commit, or the caller's later
                // Abort would meet a record already committed. Erasing shifts the entries behind
                // it, which does no harm because the search ends here.
                pending->entries.erase(pending->entries.begin() + static_cast<std::ptrdiff_t>(i));
                manager.Commit(one);
                return;
            }
        }
        manager.DeleteItem(id, parent, kind);
    };
    // A folder id of 0 means that the second snapshot found no folder or was never filled. One
    // deletion for the folder then stands for everything below it, so its messages and subfolders
    // are not visited.
    if (!after->m_folderId) {
        ObjectLog::Comment()(L"Folder no longer present.");
        record(before->m_folderId, m_pInner, Mail::Item_Folder);
        return S_OK;
    }
    ObjectLog::Comment()(L"Creating change set for folder %d.", static_cast<int>(after->m_folderId));
    ULONG type = 0;
    ScopedInterface<IMAPIFolder> folder;
    if (FAILED(store->OpenEntry(after->m_eid.cb, reinterpret_cast<ENTRYID *>(after->m_eid.lpb), &IID_IMAPIFolder, 0,
                                &type, reinterpret_cast<IUnknown **>(folder.Out()))) ||
        !folder) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"Can't find parent.");
        return S_OK;
    }
    const ULONG idTag = Tag(NamedProps::PR_KORVEX_ID, PT_LONG);
    std::vector<long> remaining;
    // Collects the ids of the messages still in the folder. The id is read as the first column of
    // a snapshot row, and rows without one are left out.
    for (ULONG r = 0; after->m_pMessages && r < after->m_pMessages->cRows; ++r) {
        const SPropValue &id = after->m_pMessages->aRow[r].lpProps[0];
        if (id.ulPropTag == idTag) {
            remaining.push_back(id.Value.l);
        }
    }
    int messages = 0;
    const ULONG messageRows = before->m_pMessages ? before->m_pMessages->cRows : 0;
    for (ULONG r = 0; r < messageRows; ++r) {
        const SRow &row = before->m_pMessages->aRow[r];
        const SPropValue &id = row.lpProps[0];
        // With ids 11, 12 and 13 before and only 12 after, 11 and 13 are recorded as deleted. A
        // message without an id has nothing to be matched by and is skipped.
        if (id.ulPropTag != idTag || std::find(remaining.begin(), remaining.end(), id.Value.l) != remaining.end()) {
            continue;
        }
        // The message class, when the snapshot has it as its second column, decides the kind of
        // item in the record. Without it the general message kind is used.
        const Mail::MailItemType kind = row.cValues > 1 && row.lpProps[1].ulPropTag == PR_MESSAGE_CLASS_W
                                            ? Mapi::MsgClassToItemType(row.lpProps[1].Value.lpszW)
                                            : Mail::Item_Message;
        record(id.Value.l, folder.Get(), kind);
        ++messages;
    }
    int folders = 0;
    // A child present in both snapshots is compared in turn, so deletions deep in the tree are
    // found. A child that is missing afterwards gets a single folder deletion, without going into
    // its contents.
    for (CFolderSnapShot &child : before->m_children) {
        if (!child.m_folderId) {
            continue;
        }
        CFolderSnapShot *match = nullptr;
        for (CFolderSnapShot &candidate : after->m_children) {
            match = candidate.m_folderId == child.m_folderId ? &candidate : match;
        }
        if (match) {
            CreatePartialChangeSet(&child, match, pending);
        } else {
            record(child.m_folderId, folder.Get(), Mail::Item_Folder);
            ++folders;
        }
    }
    ObjectLog::Comment()(L"Total deletions for folder id: %d   Folders: %d/%d   Messages: %d/%d",
                         static_cast<int>(before->m_folderId), folders, static_cast<int>(before->m_cChildren), messages,
                         static_cast<int>(messageRows));
    return S_OK;
}

// --- CopyMessages ---------------------------------------------------------------------------------

STDMETHODIMP KorvexMAPIFolder::CopyMessages(LPENTRYLIST lpMsgList, LPCIID lpInterface, LPVOID lpDestFolder,
                                            ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    ObjectLog::ApiBlock block(KVX_FOLDER_NAME(CopyMessages), IdText());
    if (!lpDestFolder) {
        return E_INVALIDARG;
    }
    // The object is asked for the folder interface itself; lpInterface is passed on but not relied
    // upon to say what was handed over. The reference is held until the copy has returned.
    ScopedInterface<IMAPIFolder> destination(AsFolder(lpDestFolder));
    if (!destination) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return CopyMessagesImpl(lpMsgList, lpInterface, destination.Get(), ulUIParam, lpProgress, ulFlags);
}

// Takes one of three ways: into a store without a context, from a folder whose messages are not
// tracked, or tracked. The tracked way keeps a fixed order: mark the sources, write pending
// records, let the local store act, then settle records and marks by its result.
HRESULT KorvexMAPIFolder::CopyMessagesImpl(LPENTRYLIST list, LPCIID iid, IMAPIFolder *destination, ULONG ui,
                                           LPMAPIPROGRESS progress, ULONG flags)
{
    const wchar_t *function = KVX_FOLDER_NAME(CopyMessages);
    const bool move = (flags & MESSAGE_MOVE) != 0;
    ObjectLog::Comment()(L"%s", move ? L"Move" : L"Copy");
    if (m_pwszName && std::wcscmp(m_pwszName, L"Global Address List") == 0) {
        return E_FAIL;
    }
    if (!list || !list->cValues || !list->lpbin) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"invalid msg list");
        return E_INVALIDARG;
    }
    if (!destination) {
        return E_INVALIDARG;
    }
    ScopedInterface<IStoreContext> context(Context());
    if (!context) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"Failed to find context for store");
        return E_FAIL;
    }
    // trash owns the replacement folder, and destination may point at it from the next line on. It
    // therefore has to live until the end of the method.
    ScopedInterface<IMAPIFolder> trash(RealTrash(context.Get(), destination, false));
    destination = trash ? trash.Get() : destination;
    IMsgStore *store = InnerStore();
    Sync::ChangeManager manager(store);
    BOOL systemStore = FALSE;
    const bool another = IsFolderAnotherStore(destination, &systemStore);
    // In the same store the local store is handed the destination's delegate-wrapped form.
    ScopedInterface<IMAPIFolder> target(TargetFor(destination, another));
    ScopedInterface<IMAPIFolder> innerDestination(Unwrapped(destination));
    if (another && !systemStore) {
        ObjectLog::Comment()(L"copying messages to a non korvex store");
        Sync::PendingChanges pending;
        // Nothing is recorded about the arrival in a store without a context. What matters is that
        // a move takes messages out of this folder, so only a move writes deletions; a plain copy
        // leaves pending empty.
        if (move && MessageChangesTracked()) {
            pending = manager.PendDeleteMessages(list);
        }
        Mapi::DumpFolderInfo(destination, nullptr, "information about the dest folder in another, non-korvex store", 0);
        // The places are taken before the local call, while the messages are still where they
        // were. SettleDeletions receives them together with the call's result.
        const std::vector<Mapi::CEntryID> places = PlacesOf(pending);
        HRESULT hr = m_pInner->CopyMessages(list, iid, target.Get(), ui, progress, flags);
        SettleDeletions(manager, pending, places, hr);
        return hr;
    }
    ScopedInterface<IMsgStore> destinationStore;
    BOOL destinationPrimary = FALSE;
    const HRESULT storeResult = GetFolderStore(destination, destinationStore.Out(), &destinationPrimary);
    // A move cannot go on without the destination's store. A copy can: the destination is then
    // taken as not local-only, and the local store's own result decides.
    if (move && FAILED(storeResult)) {
        return storeResult;
    }
    if (move && SUCCEEDED(storeResult) && !destinationPrimary) {
        Mapi::Folder access(innerDestination.Get(), destinationStore.Get());
        Mapi::Folder parent = access.ParentFolder();
        if (!parent.MapiMsg()) {
            ObjectLog::Comment()(L"could not get the destination folder parent: ");
        } else if (!access.IsRootFolder() && !parent.IsRootFolder() && access.KorvexId() != static_cast<long>(MAPI_E_NOT_FOUND)) {
            // The check applies to a move into a store that is not the primary one. It is passed
            // over when the parent cannot be had, when the destination or its parent is the root,
            // or when the folder has no id. Bit 0x4 is the right to insert: rights of 0x3 are
            // refused, 0x7 goes through.
            const ULONG rights = access.Ace();
            if (!(rights & 0x4)) {
                ObjectLog::Comment()(L"Korvex Owner id has effective rights 0x%x. No INSERT ACCESS", rights);
                return E_ACCESSDENIED;
            }
        }
    }
    // The caller's list is never changed; entries that no longer open leave the copy.
    ListCopy entries(list);
    // The index moves on only when the entry stays. After an erase the next entry has slid into
    // position i, and stepping on would miss it. eid refers into the vector and must not be used
    // once the entry is erased.
    for (size_t i = 0; i < entries.bins.size();) {
        SBinary &eid = entries.bins[i];
        if (!eid.cb || !eid.lpb) {
            ObjectLog::Error(kObjSource, function, __LINE__)(eid.cb ? L"skipping this entry id because it is invalid, null pointer"
                                                                    : L"skipping this entry id because it is invalid");
            ++i;
            continue;
        }
        Mapi::KorvexMailItem item(&eid, store);
        if (!item.Exists()) {
            entries.Erase(i);
            continue;
        }
        ++i;
    }
    const bool localDestination = SUCCEEDED(storeResult) &&
                                  Mapi::Folder(innerDestination.Get(), destinationStore.Get()).IsLocalFolder();
    const bool toSystemStore = another && systemStore;
    ENTRYLIST *given = &entries.list;
    if (!MessageChangesTracked()) {
        HRESULT hr = m_pInner->CopyMessages(given, iid, target.Get(), ui, progress, flags);
        if (FAILED(hr)) {
            ObjectLog::Error(kObjSource, function, __LINE__)(L"CopyMessages failed with error 0x%x", static_cast<unsigned>(hr));
            return hr;
        }
        // Without tracking, records are written only when messages leave a local-only folder for
        // one that is not. All other copies end with what the local store returned.
        if (m_bLocalFolder && !localDestination) {
            if (toSystemStore) {
                AddCopyChangeRecord(destination, TRUE);
            } else {
                for (SBinary &eid : entries.bins) {
                    manager.CreateItem(&eid);
                    TouchObject(eid);
                }
            }
        }
        return hr;
    }
    // Marks go on the sources of a copy and of a move to another of the system's stores or into a
    // local-only folder: what arrives is found by them. The system's properties leave what arrives
    // in a local-only folder only after the local store took it, so a refused move keeps them.
    const bool stamped = !move || toSystemStore || localDestination;
    if (stamped) {
        Stamp(given);
    } else if (!Mapi::IsBESKVX()) {
        TouchObject(given);
    }
    // At most one of the two lists is filled: deletions when what arrives is found by marks, moves
    // when the messages stay within the store's tracked folders. For a copy both stay empty, and
    // its records are made afterwards from the marks. The empty list can still be passed to Abort
    // or to SettleDeletions.
    Sync::PendingChanges deletions;
    Sync::PendingChanges moves;
    if (move && (toSystemStore || localDestination)) {
        deletions = manager.PendDeleteMessages(given);
    } else if (move && innerDestination) {
        moves = manager.PendMoveMessages(m_pInner, given, innerDestination.Get());
    }
    const std::vector<Mapi::CEntryID> places = PlacesOf(deletions);
    HRESULT hr = m_pInner->CopyMessages(given, iid, target.Get(), ui, progress, flags);
    // MAPI_W_PARTIAL_COMPLETION is a success code and does not come in here. A move that was done
    // in part goes on to the settling below, where SettleMoves sorts out the messages one by one.
    if (FAILED(hr)) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"CopyMessages failed with error 0x%x", static_cast<unsigned>(hr));
        manager.Abort(deletions);
        manager.Abort(moves);
        // Marks left behind would be taken for copies by the next copy into that folder; copies
        // made before the failure carry them too.
        if (stamped) {
            Unstamp(given, nullptr);
            StripCopies(destination, true);
        }
        return hr;
    }
    if (move) {
        // The deletions are settled before the copies are recorded in the other store. hr goes
        // along because a success code may still mean that not all messages left.
        SettleDeletions(manager, deletions, places, hr);
        if (toSystemStore) {
            AddCopyChangeRecord(destination, TRUE);
        } else if (localDestination) {
            StripCopies(destination);
        } else {
            SettleMoves(manager, moves, innerDestination.Get());
            TouchObject(given);
        }
    } else {
        // The sources lose their marks before the destination is searched. When a folder is copied
        // into itself, sources and copies lie side by side, and StripCopies would otherwise find
        // the sources too and take the system's properties from them.
        Unstamp(given, nullptr);
        if (localDestination) {
            StripCopies(destination);
        } else {
            AddCopyChangeRecord(destination, toSystemStore ? TRUE : FALSE);
        }
    }
    return hr;
}

// --- CopyFolder -----------------------------------------------------------------------------------

STDMETHODIMP KorvexMAPIFolder::CopyFolder(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                                          LPVOID lpDestFolder, LPTSTR lpszNewFolderName, ULONG ulUIParam,
                                          LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    ObjectLog::ApiBlock block(KVX_FOLDER_NAME(CopyFolder), IdText());
    // A null destination and an object that is no folder are kept apart: the second is refused
    // here, while the first goes on to CopyFolderImpl, which checks it after the kind of
    // operation.
    ScopedInterface<IMAPIFolder> destination(AsFolder(lpDestFolder));
    if (lpDestFolder && !destination) {
        return MAPI_E_INVALID_PARAMETER;
    }
    HRESULT hr = CopyFolderImpl(cbEntryID, lpEntryID, lpInterface, destination.Get(), lpszNewFolderName, ulUIParam,
                                lpProgress, ulFlags);
    ObjectLog::Comment()(L"KorvexMAPIFolder::CopyFolder result(%x)", static_cast<unsigned>(hr));
    return hr;
}

// Handles moves only, in three ways. A store without a context gets the folder from the local
// store, with deletions recorded here. Another of the system's stores gets a deep copy that is
// recorded there before the source is deleted. Within the same store it is one local move with one
// pending record.
HRESULT KorvexMAPIFolder::CopyFolderImpl(ULONG cb, LPENTRYID entryId, LPCIID iid, IMAPIFolder *destination,
                                         LPTSTR newName, ULONG ui, LPMAPIPROGRESS progress, ULONG flags)
{
    const wchar_t *function = KVX_FOLDER_NAME(CopyFolder);
    const bool move = (flags & FOLDER_MOVE) != 0;
    ObjectLog::Comment()(L" %s %s this(%x) name(%s)", (flags & COPY_SUBFOLDERS) ? L"Deep" : L"Shallow",
                         move ? L"Move" : L"Copy", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(this)),
                         m_pwszName ? m_pwszName : L"");
    // A plain folder copy is turned down before the other arguments are looked at, so it gets this
    // result even with a null destination.
    if (!move) {
        return MAPI_E_NO_SUPPORT;
    }
    if (!destination || !cb || !entryId) {
        return E_INVALIDARG;
    }
    IMsgStore *store = InnerStore();
    // Only a view of the caller's bytes. It is used up to the end of the method, after the local
    // call as well, and is not freed here.
    SBinary folderEid{cb, reinterpret_cast<BYTE *>(entryId)};
    ULONG type = 0;
    ScopedInterface<IMAPIFolder> moved;
    // A folder that does not open does not end the call. moved then stays empty, and the steps
    // below that need it test for that, so the local store still gets to give its own result.
    if (store && SUCCEEDED(store->OpenEntry(cb, entryId, &IID_IMAPIFolder, MAPI_MODIFY, &type,
                                            reinterpret_cast<IUnknown **>(moved.Out()))) &&
        moved) {
        if (IsSystemFolder(moved.Get(), store)) {
            return E_ACCESSDENIED;
        }
        ScopedBuffer<SPropValue> comment;
        if (FAILED(HrGetOneProp(moved.Get(), PR_COMMENT_W, comment.Out())) || !comment ||
            comment->ulPropTag != PR_COMMENT_W) {
            SPropValue empty{};
            empty.ulPropTag = PR_COMMENT_W;
            empty.Value.lpszW = const_cast<wchar_t *>(L"");
            HrSetOneProp(moved.Get(), &empty);
        }
    }
    ScopedInterface<IStoreContext> context(Context());
    if (!context) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"Failed to find context for store");
        return E_FAIL;
    }
    ScopedInterface<IMAPIFolder> trash(RealTrash(context.Get(), destination, true));
    destination = trash ? trash.Get() : destination;
    BOOL systemStore = FALSE;
    const bool another = IsFolderAnotherStore(destination, &systemStore);
    if (another && !systemStore) {
        ObjectLog::Comment()(L"copying folder to a non korvex store");
        std::unique_ptr<CFolderSnapShot> before;
        Sync::PendingChanges pending;
        Sync::ChangeManager manager(store);
        // The first snapshot has to be taken before the call, since the contents cannot be listed
        // once they have left. Without a folder id nothing is recorded, neither here nor after the
        // call.
        if (FolderChangesTracked()) {
            before = std::make_unique<CFolderSnapShot>(folderEid);
            before->Fill(store, m_pNamedProps);
            if (before->m_folderId) {
                // What is in the folder leaves the system with it: a move cut short, by the
                // caller or by the end of the process, records what left one by one.
                pending = manager.PendDeleteTree(cb, entryId);
            }
        }
        // Our own writable reference to the folder is dropped before the local store is asked to
        // move it. The same is done on the two other ways below.
        moved.Reset();
        HRESULT hr = m_pInner->CopyFolder(cb, entryId, iid, destination, newName, ui, progress, flags);
        // The test is for S_OK and not SUCCEEDED, because a partial completion is a success code
        // as well and needs the second snapshot. After any other failure no comparison is made and
        // all pending deletions are aborted.
        if (before && before->m_folderId && (hr == S_OK || IsIncomplete(hr))) {
            if (hr != S_OK) {
                ObjectLog::Comment()(L"Incomplete copy/move - will use snapshots.");
            }
            // A complete move took the folder: an empty snapshot records its deletion alone.
            CFolderSnapShot after(folderEid);
            if (hr != S_OK) {
                after.Fill(store, m_pNamedProps);
            }
            CreatePartialChangeSet(before.get(), &after, &pending);
        }
        // What CreatePartialChangeSet committed is no longer in the list. If two of three messages
        // left before the user cancelled, their two deletions are committed, and the records for
        // what remained are dropped here.
        manager.Abort(pending);
        return hr;
    }
    SBinary destinationStoreEid{0, nullptr};
    if (!GetFolderStoreEntryID(destination, &destinationStoreEid)) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"KorvexMAPIFolder::CopyFolder() - could not get the destination store EID");
        return E_FAIL;
    }
    ScopedBuffer<BYTE> storeEidHeld(destinationStoreEid.lpb);
    ScopedInterface<IMAPIFolder> target(TargetFor(destination, another));
    ScopedInterface<IStoreContext> destinationContext(ContextOfStore(destinationStoreEid));
    if (!destinationContext) {
        ObjectLog::Error(kObjSource, function, __LINE__)(
            L"KorvexMAPIFolder::CopyFolder() - could not get the destination folder store context");
        return E_FAIL;
    }
    IMsgStore *destinationInner = destinationContext->GetInnerStore();
    // From here on records belong to the destination's store, unlike on the way above, where the
    // manager works on the source's store. For a move within one store the two are the same.
    Sync::ChangeManager manager(destinationInner);
    IMAPISupport *support = SupportOf(destinationContext.Get());
    if (!support) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"Can't get support object");
        return E_FAIL;
    }
    ScopedInterface<IMAPIFolder> innerDestination(Unwrapped(destination));
    Mapi::Folder access(innerDestination.Get(), destinationInner);
    // The right to insert is tested by the same rule as for moved messages. A move into the
    // primary store needs no such test.
    if (!destinationContext->IsPrimaryStore()) {
        Mapi::Folder parent = access.ParentFolder();
        if (!parent.MapiMsg()) {
            ObjectLog::Comment()(L"could not get the destination folder parent: ");
        } else if (!access.IsRootFolder() && !parent.IsRootFolder() &&
                   access.KorvexId() != static_cast<long>(MAPI_E_NOT_FOUND) && !(access.Ace() & 0x4)) {
            ObjectLog::Comment()(L"Korvex Owner id has effective rights 0x%x. No INSERT ACCESS", access.Ace());
            return E_ACCESSDENIED;
        }
    }
    Mapi::CEntryID destinationEid(innerDestination.Get());
    SpecialFolderEid junk = destinationContext->GetSpecialFolders().GetSpecialFolderEid(MapiSpecialFolders::JunkEmail);
    ULONG same = 0;
    // A context that knows no junk folder gives an empty id, and the check is passed over. The ids
    // are compared by the support object, as their bytes may differ for the same folder.
    if (junk.cb && !destinationEid.IsEmpty() &&
        SUCCEEDED(support->CompareEntryIDs(junk.cb, reinterpret_cast<ENTRYID *>(junk.lpb), destinationEid,
                                           destinationEid, 0, &same)) &&
        same) {
        ObjectLog::Comment()(L"Can't move/copy to be a subfolder of junk, returning MAPI_E_NO_SUPPORT");
        return MAPI_E_NO_SUPPORT;
    }
    std::wstring wideName;
    if (newName) {
        // The name is typed LPTSTR, and the flag alone says whether it holds wide or narrow
        // characters; reading it the wrong way would give garbage. A name that cannot be converted
        // becomes empty, which below counts as no new name.
        if (flags & MAPI_UNICODE) {
            wideName = reinterpret_cast<const wchar_t *>(newName);
        } else {
            const char *narrow = reinterpret_cast<const char *>(newName);
            Util::ScopedConvertedString<wchar_t> wide(Util::AnsiiToUnicode(narrow, CP_ACP));
            wideName = wide.Get() ? wide.Get() : L"";
        }
    }
    // Checked only when a new name is given. It comes before anything is marked, recorded or
    // copied, so a collision leaves no traces to clear away.
    if (!wideName.empty() && access.ExistsReservedSubFoldNameAssocMsg(const_cast<wchar_t *>(wideName.c_str()))) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"name collision with a wiki folder");
        return MAPI_E_COLLISION;
    }
    if (another) {
        // The moved folder is found in the destination by the name it arrives with. Its marks,
        // written before the local store's deep copy, travel with the copy: a copy whose call ends
        // before it is recorded is recorded by the next reader of the destination store, and the
        // source keeps its place.
        const std::wstring arriving = wideName.empty() ? DisplayName(moved.Get()) : wideName;
        const bool tracked = FolderChangesTracked();
        if (tracked && moved) {
            StampFolder(moved.Get(), folderEid);
        }
        moved.Reset();
        // The local store is asked for a copy even though the caller wants a move: FOLDER_MOVE is
        // taken out and COPY_SUBFOLDERS put in. The source is deleted further down, once the copy
        // has been found, so a call that breaks off in between leaves two folders rather than
        // none.
        HRESULT hr = m_pInner->CopyFolder(cb, entryId, iid, target.Get(), newName, ui, progress,
                                          (flags & ~FOLDER_MOVE) | COPY_SUBFOLDERS);
        if (!tracked) {
            return hr;
        }
        if (FAILED(hr)) {
            // The folder did not arrive as a whole and stays where it was, so its marks must go,
            // or it would look like a copy still waiting to be recorded.
            UnstampFolder(store, folderEid);
            return hr;
        }
        ScopedInterface<IMAPITable> children;
        if (FAILED(hr = innerDestination->GetHierarchyTable(MAPI_UNICODE, children.Out())) || !children) {
            ObjectLog::Error(kObjSource, function, __LINE__)(L"Failed to get hierarchy table of destination folder. Error 0x%x",
                                                              static_cast<unsigned>(hr));
            return FAILED(hr) ? hr : E_FAIL;
        }
        SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
        SRowSet *rows = nullptr;
        if (FAILED(hr = HrQueryAllRows(children.Get(), reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0,
                                       &rows)) ||
            !rows) {
            ObjectLog::Error(kObjSource, function, __LINE__)(L"Failed to get query hierarchy table rows. Error 0x%x",
                                                              static_cast<unsigned>(hr));
            return FAILED(hr) ? hr : E_FAIL;
        }
        bool found = false;
        // The first subfolder whose name is exactly the expected one is taken, with upper and
        // lower case told apart. An empty expected name matches nothing, and the source is then
        // kept.
        for (ULONG r = 0; r < rows->cRows && !found; ++r) {
            const SPropValue *values = rows->aRow[r].lpProps;
            if (values[0].ulPropTag == PR_ENTRYID && values[1].ulPropTag == PR_DISPLAY_NAME_W &&
                values[1].Value.lpszW && !arriving.empty() && arriving == values[1].Value.lpszW) {
                found = true;
                const HRESULT added = AddChangeRecordsForNewFolder(destinationInner, innerDestination.Get(), values[0].Value.bin);
                if (FAILED(added)) {
                    ObjectLog::Error(kObjSource, function, __LINE__)(L"AddChangeRecordsForNewFolder failed. Error 0x%x",
                                                                      static_cast<unsigned>(added));
                }
                // The marks come off after the records are written. In the opposite order, a
                // process ending in between would leave a folder that is neither recorded nor
                // recognisable as a copy.
                UnstampFolder(destinationInner, values[0].Value.bin);
            }
        }
        FreeProws(rows);
        if (found) {
            // This is the object's own DeleteFolder, not the one of m_pInner. The two DEL flags
            // are needed because MAPI refuses to delete a folder that still has messages or
            // subfolders. From the caller's flags only FOLDER_DIALOG is kept, as the others have a
            // meaning for copying alone.
            hr = DeleteFolder(cb, entryId, ui, progress, (flags & FOLDER_DIALOG) | DEL_MESSAGES | DEL_FOLDERS);
            if (FAILED(hr)) {
                ObjectLog::Error(kObjSource, function, __LINE__)(L"DeleteFolder failed. Error 0x%x", static_cast<unsigned>(hr));
            }
        }
        // In both cases the source may still be there, so the marks written before the copy are
        // taken off it.
        if (!found || FAILED(hr)) {
            UnstampFolder(store, folderEid);
        }
        return hr;
    }
    // The same store: a move, or a rename when the name changes with it.
    const long serverId = moved ? Mapi::KorvexMailItem(moved.Get(), store).KorvexId() : 0;
    const std::wstring oldName = DisplayName(moved.Get());
    // Case is ignored: moving "Reports" as "reports" is recorded as a move, moving it as "Archive"
    // as a change of its properties. When either name is empty the operation counts as a move.
    const bool renames = !wideName.empty() && !oldName.empty() && _wcsicmp(wideName.c_str(), oldName.c_str()) != 0;
    Sync::PendingChanges pending;
    if (FolderChangesTracked() && moved) {
        // The pending record is written while the folder still has its old parent, which is passed
        // as m_pInner. The server id and the old name were read from moved for the same reason,
        // before it is released and the folder moves.
        pending = renames ? manager.PendEditMetaData(&folderEid, FALSE)
                          : manager.PendMoveFolder(m_pInner, &folderEid, serverId, innerDestination.Get());
    }
    moved.Reset();
    HRESULT hr = m_pInner->CopyFolder(cb, entryId, iid, target.Get(), newName, ui, progress, flags);
    SUCCEEDED(hr) ? manager.Commit(pending) : manager.Abort(pending);
    if (SUCCEEDED(hr) && FolderChangesTracked()) {
        // The caller's entry id can still be used after the move, because a folder moved within
        // its store keeps it.
        TouchObject(folderEid);
    }
    return hr;
}

}  // namespace Korvex::Store
