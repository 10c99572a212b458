// The delta handler's items: one server change of a message, contact or note against the local
// object, its revision and its pending local changes; the losing side of a content conflict is
// kept in the Conflicts folder, linked to the winner.
#include "SaxHandlers/DeltaSyncServerChangesSAXHandler.h"

#include <mapiutil.h>

#include <cwchar>

#include "Base/StringUtil.h"
#include "Base/TimeUtil.h"
#include "Context/IStoreContext.h"
#include "Convert/MessageFlags.h"
#include "Diagnostics/EventTrace.h"
#include "Errors/C_Exception.h"
#include "Errors/SETranslator.h"
#include "IdMap/IdMapper.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/DateStrings.h"
#include "Mapi/Folder.h"
#include "Mapi/Memory.h"
#include "Mapi/Message.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/ServiceFaultException.h"
#include "SaxHandlers/MessageAttrs.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Sync/ChangeManager.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\DeltaSyncItems.cpp";

// Each helper returns a TraceVarArgs that the caller then invokes with the format and its values,
// which is why traces below have two argument lists. Errors and warnings carry the source
// position; comments and details do not.
TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }
TraceVarArgs Detail() { return SynchronizerLog::Detail(); }

// The folder id whose messages StartNewEditMessage puts aside when IsBESKVX() holds, to be handled
// later by ProcessEditInboxMessages.
constexpr long kInboxId = 2;
// Masks for RemoveLocalChangeRecords. All kinds go when the server's content replaces the local
// object; kMoveAndMetaData leaves a pending content edit recorded, because a metadata change from
// the server does not touch the content.
constexpr ULONG kAllKinds = kConflictContentEdit | kConflictMove | kConflictMetaDataEdit;
constexpr ULONG kMoveAndMetaData = kConflictMove | kConflictMetaDataEdit;

// Whether the object carries a value of the property.
bool HasProp(IMAPIProp *object, ULONG tag)
{
    Util::ScopedBuffer<SPropValue> value;
    // PR_NULL stands for a named property that could not be resolved and counts as absent. The tag
    // comparison also rejects a value that came back under another type, such as PT_ERROR.
    return object && tag != PR_NULL && SUCCEEDED(HrGetOneProp(object, tag, value.Out())) && value &&
           value->ulPropTag == tag;
}

// The comma-separated numbers of a "t" value.
std::vector<long> TagIds(const std::wstring &text)
{
    std::vector<long> ids;
    // wcstol stops at the first character that is no digit, so a comma is where the next round
    // finds no number and steps one character on. For "12,,34" the rounds push 12, skip two commas
    // and push 34. Empty text gives an empty list, and stray characters are passed over without
    // ending the parse.
    for (const wchar_t *at = text.c_str(); *at;) {
        wchar_t *end = nullptr;
        const long id = wcstol(at, &end, 10);
        if (end == at) {
            ++at;
            continue;
        }
        ids.push_back(id);
        at = end;
    }
    return ids;
}

std::vector<std::wstring> TagNames(const std::wstring &text)
{
    std::vector<std::wstring> names;
    if (!text.empty()) {
        // The parser takes a writable pointer, so it works on a private copy and the caller's
        // string stays as it was. Empty text never reaches it and gives an empty list.
        std::wstring copy = text;
        Util::TagNameStrToTagNameList(copy.data(), names);
    }
    return names;
}

// Returns a reference of its own through QueryInterface, which the caller must release; the
// reference passed in is untouched. Null, or an object that is no message, gives null.
IMessage *AsMessage(IUnknown *object)
{
    IMessage *message = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_IMessage, reinterpret_cast<void **>(&message)))) {
        return nullptr;
    }
    return message;
}

// The attributes of a "doc" element of a delta answer.
struct DocumentAttrs {
    long id = 0;
    long folderId = 0;
    // Flags, tags and tag names stay as raw text here; StartDocument and its metadata lambda parse
    // them when they are needed.
    std::wstring flags;
    std::wstring tags;
    std::wstring tagNames;
    std::wstring revision;
    // Stays all zero when there is no "md" attribute or its text cannot be read as a date.
    FILETIME date{};
    // Tells a metadata change from a content change: when set, StartDocument updates the
    // properties in place and does not fetch the note again.
    bool metadata = false;

    void Read(ISAXAttributes *attributes)
    {
        int count = 0;
        if (!attributes || FAILED(attributes->getLength(&count))) {
            return;
        }
        bool revisionSeen = false;
        for (int i = 0; i < count; ++i) {
            const wchar_t *name = nullptr;
            int nameLength = 0;
            const wchar_t *text = nullptr;
            int textLength = 0;
            if (FAILED(attributes->getLocalName(i, &name, &nameLength)) || !name || nameLength <= 0) {
                continue;
            }
            const std::wstring key(name, static_cast<size_t>(nameLength));
            // Attribute names are compared without regard to case. The name is first copied into a
            // string because SAX hands out a pointer and a length, not a terminated string.
            auto is = [&](const wchar_t *word) { return _wcsicmp(key.c_str(), word) == 0; };
            // This test comes before the value is read, so the mere presence of one of these
            // attributes marks a metadata change. An empty t="" still counts, which is how a note
            // that lost its last tag is recognised.
            if (is(L"t") || is(L"tn") || is(L"name") || is(L"ver")) {
                metadata = true;
            }
            if (FAILED(attributes->getValue(i, &text, &textLength)) || !text || textLength <= 0) {
                continue;
            }
            const std::wstring value(text, static_cast<size_t>(textLength));
            if (is(L"id")) {
                id = _wtoi(value.c_str());
            } else if (is(L"l")) {
                // The folder id may be preceded by a prefix and a colon, and only what follows the
                // first colon is used: "abc:15" and "15" both give 15.
                const size_t colon = value.find(L':');
                folderId = _wtoi(colon == std::wstring::npos ? value.c_str() : value.c_str() + colon + 1);
            } else if (is(L"f")) {
                flags = value;
            } else if (is(L"t")) {
                tags = value;
            } else if (is(L"tn")) {
                tagNames = value;
            } else if (is(L"ms")) {
                // "ms" takes precedence over "rev" in whatever order the two arrive. If "rev" came
                // first its value is overwritten here; if it comes later, revisionSeen keeps it
                // out.
                revision = value;
                revisionSeen = true;
            } else if (is(L"rev")) {
                if (!revisionSeen && revision.empty()) {
                    revision = value;
                }
            } else if (is(L"md")) {
                long long seconds = 0;
                // A purely decimal value is converted with the last argument TRUE, other text with
                // FALSE. When the textual form fails, the date is set back to zero so that no
                // partly filled value is left in it.
                if (ParseDecimal(value, seconds)) {
                    Mail::DateStringToLocalFILETIME(value.c_str(), date, TRUE);
                } else if (!Mail::DateStringToLocalFILETIME(value.c_str(), date, FALSE)) {
                    date = FILETIME{};
                }
            }
        }
    }
};

}  // namespace

// ---- Shared steps.

bool DeltaSyncServerChangesSAXHandler::LookUpItem(long id, Util::ScopedInterface<IMessage> &local,
                                                  std::vector<BYTE> &entryId, bool &dropped)
{
    // Finds the local message for a server id. On true, local and entryId are filled in. On false
    // both are empty, and dropped tells the two cases apart: false means the id was not mapped,
    // true means it was mapped to something unusable and the mapping has just been removed, so the
    // caller may create the item again.
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler::LookUpItem";
    dropped = false;
    entryId.clear();
    if (!m_pIdMapper || !m_pIdMapper->Contains(id)) {
        return false;
    }
    ULONG type = 0;
    IUnknown *object = nullptr;
    ULONG cb = 0;
    BYTE *eid = nullptr;
    m_pIdMapper->Get(id, &type, &object, &cb, &eid);
    // The reference handed out by the mapper is owned here and released on return. AsMessage takes
    // a separate one for local, so local outlives this scope.
    Util::ScopedInterface<IUnknown> held(object);
    if (eid) {
        // The entry id is copied into the vector and the MAPI buffer freed at once, so callers
        // have no MAPI memory to release.
        entryId.assign(eid, eid + cb);
        Mapi::Memory::FreeBuffer(eid);
    }
    local.Reset(AsMessage(object));
    if (!local) {
        Warning(function, __LINE__)(L"message id: %d is in the id mapper but the message doesn't exist!",
                                    static_cast<int>(id));
    } else if (Mapi::IsBESKVX() && IsMarkedForRemoval(local.Get())) {
        // The SBinary points into entryId and owns nothing, so the vector must not be cleared
        // until HandleMarkedForRemovalMessage has returned.
        SBinary bin{static_cast<ULONG>(entryId.size()), entryId.data()};
        HandleMarkedForRemovalMessage(local.Get(), bin);
    } else {
        return true;
    }
    // Reached both for a mapping without a message and for a message marked for removal. With the
    // mapping gone, the item is handled as new by the callers.
    m_pIdMapper->Remove(id);
    local.Reset();
    entryId.clear();
    dropped = true;
    return false;
}

HRESULT DeltaSyncServerChangesSAXHandler::LookUpParent(long folderId, Util::ScopedInterface<IMAPIFolder> &parent,
                                                       const wchar_t *missing)
{
    // Resolves the server's folder id to an open folder. An unknown id, or one that maps to
    // something other than a folder, goes to SkipForRepair, whose result is returned; callers go
    // on only with exactly S_OK.
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler::LookUpParent";
    ULONG type = 0;
    IUnknown *object = nullptr;
    if (!m_pIdMapper || !m_pIdMapper->Get(folderId, &type, &object) || !object) {
        Error(function, __LINE__)(L"%s", missing);
        return SkipForRepair(std::wstring(missing) + L" (folder id " + std::to_wstring(folderId) + L")");
    }
    Util::ScopedInterface<IUnknown> held(object);
    if (type != MAPI_FOLDER) {
        Error(function, __LINE__)(L"IDM returned non-folder (id: %d  type: %d)", static_cast<int>(folderId),
                                  static_cast<int>(type));
        return SkipForRepair(L"the parent folder id " + std::to_wstring(folderId) + L" names no folder");
    }
    // held gives up its reference at the end of this scope, so parent needs one of its own. The
    // static_cast relies on the type check above, since no QueryInterface is made.
    object->AddRef();
    parent.Reset(static_cast<IMAPIFolder *>(object));
    return S_OK;
}

HRESULT DeltaSyncServerChangesSAXHandler::ResolveContentConflict(long id, bool serverWins, const std::vector<BYTE> &localEid,
                                                                 const wchar_t *kind,
                                                                 const std::function<int()> &rewrite,
                                                                 const std::function<int(std::vector<BYTE> *)> &intoConflicts)
{
    // Settles a conflict in which both sides changed the content. If the server wins, the local
    // object is copied to Conflicts and then rewritten in place through rewrite. If the client
    // wins, the local object stays and intoConflicts downloads the server's version into
    // Conflicts. Only the callback for the chosen side is called, so the other may be null.
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler::ResolveContentConflict";
    IMAPIFolder *conflicts = GetConflictsFolder();
    if (serverWins) {
        // The server's content replaces the whole object, so no pending local change of any kind
        // may remain to be pushed over it.
        RemoveLocalChangeRecords(id, kAllKinds);
        // Without a Conflicts folder the server's version is still applied; the local edit is then
        // overwritten without a copy being kept.
        if (!conflicts) {
            Error(function, __LINE__)(L"could not open conflicts folder, overwritting mid(%d)", static_cast<int>(id));
            if (!rewrite()) {
                Error(function, __LINE__)(L"DownloadCreateMessage() failed for mid(%d)", static_cast<int>(id));
            }
            return S_OK;
        }
        Mapi::Folder target(conflicts, m_pStore);
        // The copy gives CopyMessage a writable buffer, as localEid is const. An empty entry id
        // makes no copy and takes the same path as a failed one: the item is rewritten without a
        // sibling.
        std::vector<BYTE> source = localEid;
        Util::ScopedInterface<IMessage> copy(
            source.empty() ? nullptr : target.CopyMessage(static_cast<ULONG>(source.size()), source.data()));
        if (!copy) {
            Comment()(L"could not copy local %s to conflicts folder, overwritting mid(%d)", kind, static_cast<int>(id));
            if (!rewrite()) {
                Error(function, __LINE__)(L"DownloadCreateMessage() failed for mid(%d)", static_cast<int>(id));
            }
            return S_OK;
        }
        // The copy must exist before rewrite runs, because rewrite replaces the very content that
        // the copy preserves.
        PrepareMessageForConflictsFolder(copy.Get());
        if (!rewrite()) {
            Error(function, __LINE__)(L" DownloadCreateMessage() failed for mid(%d)", static_cast<int>(id));
            return S_OK;
        }
        ULONG type = 0;
        IUnknown *object = nullptr;
        // The message is looked up again by id after the rewrite, so that the link is made to the
        // object as it is now and not to one opened earlier. If the mapper has nothing for the id,
        // the copy stays in Conflicts unlinked.
        if (m_pIdMapper && m_pIdMapper->Get(id, &type, &object) && object) {
            Util::ScopedInterface<IUnknown> held(object);
            Util::ScopedInterface<IMessage> updated(AsMessage(object));
            MakeConflictSiblings(copy.Get(), updated.Get());
        }
        return S_OK;
    }
    std::vector<BYTE> conflictEid;
    // The client won, so the server's version goes to Conflicts. The download must also report the
    // entry id of what it created, as the message is reopened through it below; an empty one
    // counts as failure. This is logged and answered with S_OK, leaving the local object
    // untouched.
    if (!conflicts || !intoConflicts(&conflictEid) || conflictEid.empty()) {
        Error(function, __LINE__)(L"DownloadCreateMessage() into the conflicts folder failed for mid(%d)",
                                  static_cast<int>(id));
        return S_OK;
    }
    ULONG type = 0;
    Util::ScopedInterface<IMessage> conflict;
    HRESULT hr = m_pStore->OpenEntry(static_cast<ULONG>(conflictEid.size()),
                                     reinterpret_cast<LPENTRYID>(conflictEid.data()), &IID_IMessage, MAPI_MODIFY, &type,
                                     reinterpret_cast<IUnknown **>(conflict.Out()));
    if (FAILED(hr) || !conflict) {
        Error(function, __LINE__)(L"Failed to open conflict message. Error 0x%x", static_cast<unsigned>(hr));
        // OpenEntry can succeed with a warning and a null object, so a success code without an
        // object is turned into E_FAIL; otherwise the caller would take it for a settled conflict.
        return FAILED(hr) ? hr : E_FAIL;
    }
    PrepareMessageForConflictsFolder(conflict.Get());
    Util::ScopedInterface<IMessage> original;
    std::vector<BYTE> local = localEid;
    hr = m_pStore->OpenEntry(static_cast<ULONG>(local.size()), reinterpret_cast<LPENTRYID>(local.data()), &IID_IMessage,
                             MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(original.Out()));
    if (FAILED(hr) || !original) {
        Error(function, __LINE__)(L"Failed to open original message. Error 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    // Both messages were opened with MAPI_MODIFY because linking them writes to each side.
    MakeConflictSiblings(conflict.Get(), original.Get());
    return hr;
}

void DeltaSyncServerChangesSAXHandler::TraceConflict(int localWon, ULONG hasMetadata, const std::wstring &revision,
                                                     long id, long folderId)
{
    // The context may be absent, and either getter may give null; the trace call receives empty
    // strings in both cases.
    const wchar_t *email = m_pContext ? m_pContext->GetStoreOwnerEmail() : nullptr;
    const wchar_t *name = m_pContext ? m_pContext->GetStoreOwnerDisplayName() : nullptr;
    Util::TraceConflictResolutionMessage(4, static_cast<ULONG>(localWon), hasMetadata, revision.c_str(),
                                         static_cast<ULONG>(id), static_cast<ULONG>(folderId), email ? email : L"",
                                         name ? name : L"");
}

// ---- Messages.

HRESULT DeltaSyncServerChangesSAXHandler::StartMessage(ISAXAttributes *attributes, MessageAttrs *queued)
{
    // In the counting pass items are only counted; nothing is looked up, downloaded or changed.
    if (m_ulPassFlags & kCountingPass) {
        return CountItem();
    }
    int skipped = 0;
    // Progress moves on unless the item was skipped because its revision is already present
    // locally. Notifications are delivered after every item, also when it was skipped or failed.
    const HRESULT hr = StartNewEditMessage(attributes, queued, &skipped);
    if (!skipped) {
        StepProgress();
    }
    DeliverNewMailNotifications();
    return hr;
}

HRESULT DeltaSyncServerChangesSAXHandler::StartNewEditMessage(ISAXAttributes *attributes, MessageAttrs *queued,
                                                              int *skipped)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler::StartNewEditMessage";
    if (skipped) {
        *skipped = 0;
    }
    // Inbox messages met during the parse are only stored, and ProcessEditInboxMessages replays
    // them later. The replay passes null attributes and the stored struct, so this block is not
    // entered again and the message is not queued a second time.
    if (Mapi::IsBESKVX() && attributes) {
        auto deferred = std::make_unique<MessageAttrs>();
        GetMessageAttributesInStruct(attributes, deferred.get());
        if (deferred->folderId == kInboxId) {
            SetCurrentItemId(static_cast<long>(deferred->id));
            Comment()(L"adding inbox message to vector: %d", static_cast<int>(deferred->id));
            m_deferredInbox.push_back(std::move(deferred));
            return S_OK;
        }
    }
    MessageAttrs read;
    if (!queued) {
        GetMessageAttributesInStruct(attributes, &read);
    }
    // Both operands are lvalues of the same type, so this binds a reference without copying: to
    // the stored struct on a replay, otherwise to the one just read. A queued struct stays owned
    // by the caller and must outlive this call.
    const MessageAttrs &attrs = queued ? *queued : read;
    const long id = static_cast<long>(attrs.id);
    Mail::MessageFlags flags;
    flags.FromString(attrs.flags.c_str());
    std::vector<long> tagIds = TagIds(attrs.tags);
    std::vector<std::wstring> tagNames = TagNames(attrs.tagNames);
    const bool metadataOnly = attrs.hasMetadata != 0;
    SetCurrentItemId(id);
    Detail()(L"Checking if new/existing...");
    Util::ScopedInterface<IMessage> local;
    std::vector<BYTE> localEid;
    bool dropped = false;
    const bool existing = LookUpItem(id, local, localEid, dropped);
    Util::ScopedInterface<IMAPIFolder> parent;
    // For an existing message with pd set, the parent is taken from the message itself and the
    // folder id in the answer is not used. A message that is not yet local has no parent to ask,
    // so it goes through the mapper even with pd set.
    if (attrs.pd && existing) {
        Util::ScopedBuffer<SPropValue> parentEid;
        ULONG type = 0;
        if (SUCCEEDED(HrGetOneProp(local.Get(), PR_PARENT_ENTRYID, parentEid.Out())) && parentEid) {
            m_pStore->OpenEntry(parentEid->Value.bin.cb, reinterpret_cast<LPENTRYID>(parentEid->Value.bin.lpb),
                                &IID_IMAPIFolder, MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(parent.Out()));
        }
        if (!parent) {
            Error(function, __LINE__)(L"Unable to get message parent folder");
            return E_FAIL;
        }
    } else {
        Detail()(L"Getting parent folder %d ...", static_cast<int>(attrs.folderId));
        const HRESULT hr = LookUpParent(attrs.folderId, parent, L"Unable to get message parent folder");
        // Anything but S_OK ends the item, including other success codes, because parent is filled
        // in only with S_OK.
        if (hr != S_OK) {
            return hr;
        }
    }
    Detail()(L"mid(%d)", static_cast<int>(id));
    const wchar_t *revision = attrs.revision.c_str();
    if (existing) {
        Detail()(L"Edit of existing message");
        // A revision that is already present locally means there is nothing to do, and the item is
        // reported as skipped. With pd set the check is bypassed and the message is fetched
        // regardless of its revision.
        if (!attrs.pd && !CheckReplicationIDForUpdate(id, revision, 0)) {
            Detail()(L"skipping update");
            if (skipped) {
                *skipped = 1;
            }
            return S_OK;
        }
        Detail()(L"replication ID is old, updating message");
        ULONG kinds = 0;
        long movedFrom = 0;
        // Without a pending local change the server's version is simply applied: a deletion first,
        // then metadata, then content. kinds and movedFrom matter only when a conflict is found.
        if (!DoesConflictingChangeRecordExist(id, &kinds, &movedFrom)) {
            if (flags.IMAPDeleted()) {
                DeleteItem(id, 0, 0);
            } else if (metadataOnly) {
                UpdateMessageMetaData(id, tagIds, tagNames, static_cast<long>(attrs.conversationId), attrs.flags,
                                      attrs.modified, nullptr);
                MoveMessage(id, attrs.folderId);
                AddKorvexReplicationId(id, revision, 0);
            } else {
                int skip = 0;
                // With pd set only the content is filled in: the message stays in its folder and
                // no revision is recorded. Otherwise the revision is stored only after a
                // successful download, so a failed one does not pass for up to date.
                if (DownloadCreateMessage(id, parent.Get(), &skip, 1, 1, nullptr, attrs.pd) && !attrs.pd) {
                    // The content is rewritten in place: a move that came with it is made here.
                    MoveMessage(id, attrs.folderId);
                    AddKorvexReplicationId(id, revision, 0);
                }
            }
            return S_OK;
        }
        const bool serverWins = DoesServerWinConflict(local.Get(), attrs.date) != 0;
        HRESULT result = S_OK;
        if (serverWins) {
            if (flags.IMAPDeleted()) {
                DeleteItem(id, 0, 0);
            } else if (metadataOnly) {
                ULONG removed = 0;
                bool applyMetadata = true;
                bool applyMove = true;
                // movedFrom is the folder the message was in before the local move. If the server
                // still names that folder, it did not move the message, and the local move stands
                // with its record. Say the client moved from 5 to 8: an answer with folder 5
                // leaves the message in 8, while an answer with folder 9 drops the local move
                // record and moves it to 9.
                if (kinds & kConflictMove) {
                    if (attrs.folderId == movedFrom) {
                        applyMove = false;
                    } else {
                        Comment()(L"METADATA DEBUG - server wins conflict resolution, local move changes exist, "
                                  L"server moved item id: %d",
                                  static_cast<int>(id));
                        Comment()(L"METADATA DEBUG - server current parent folder: %d, old parent folder: %d",
                                  static_cast<int>(attrs.folderId), static_cast<int>(movedFrom));
                        removed |= kConflictMove;
                    }
                }
                if (kinds & kConflictMetaDataEdit) {
                    Mapi::Message access(local.Get(), m_pStore);
                    // A message made here has no conversation id until the server gives it one:
                    // it takes the server's, which is no change of the conversation.
                    if (!HasProp(local.Get(), m_pNamedProps ? m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_CONV_ID,
                                                                                         PT_LONG)
                                                            : PR_NULL)) {
                        access.ConvId(static_cast<long>(attrs.conversationId));
                    }
                    // The conversation id decides who keeps the metadata. With local id 7 and
                    // server id 7, the local edit record is dropped and the server's tags and
                    // flags are applied. With server id 9, only the new conversation id is
                    // written, and the local edits stay pending with their record.
                    if (access.ConvId() == static_cast<long>(attrs.conversationId)) {
                        Comment()(L"METADATA DEBUG - server wins conflict resolution, local meta edit changes exist, "
                                  L"server has not changed convid for: %d",
                                  static_cast<int>(id));
                        Comment()(L"METADATA DEBUG - tags or flags has changed for this message: flags: %s",
                                  attrs.flags.c_str());
                        Comment()(L"METADATA DEBUG - iterating over %d server copy of tags for this message",
                                  static_cast<int>(tagIds.size()));
                        for (long tag : tagIds) {
                            Comment()(L"METADATA DEBUG - server tag: %d", static_cast<int>(tag));
                        }
                        removed |= kConflictMetaDataEdit;
                    } else {
                        access.ConvId(static_cast<long>(attrs.conversationId));
                        Comment()(L"METADATA DEBUG - server wins conflict resolution, local meta edit changes exist, "
                                  L"server has changed convid for: %d",
                                  static_cast<int>(id));
                        Comment()(L"METADATA DEBUG - throwing away other server meta changes since conv id changed");
                        applyMetadata = false;
                    }
                }
                // The records of the overruled kinds are removed before the server's values are
                // applied. A kind left out of removed keeps its record, matching the applyMove and
                // applyMetadata switches.
                RemoveLocalChangeRecords(id, removed);
                if (applyMetadata) {
                    Comment()(L"METADATA DEBUG - server won conflict resolution, applying server meta data changes");
                    UpdateMessageMetaData(id, tagIds, tagNames, static_cast<long>(attrs.conversationId), attrs.flags,
                                          attrs.modified, nullptr);
                }
                if (applyMove) {
                    Comment()(L"METADATA DEBUG - server won conflict resolution, applying server move");
                    MoveMessage(id, attrs.folderId);
                }
            } else {
                // The open message is released before its content is rewritten; from here on it is
                // reached through its entry id or the mapper.
                local.Reset();
                result = ResolveContentConflict(
                    id, true, localEid, L"message",
                    [&] {
                        int skip = 0;
                        const int rewritten = DownloadCreateMessage(id, parent.Get(), &skip, 1, 1, nullptr, 0);
                        // The move depends on a successful rewrite, so a failed download leaves
                        // the message in the folder it was in.
                        if (rewritten) {
                            MoveMessage(id, attrs.folderId);
                        }
                        return rewritten;
                    },
                    nullptr);
            }
        } else if (metadataOnly) {
            Comment()(L"local changes win conflict resolution, throwing away server meta data edits");
            // What the client left alone stays the server's: the answer to the client's push
            // carries a newer revision, so this change of the server would not come back.
            if (!(kinds & (kConflictMetaDataEdit | kConflictContentEdit))) {
                UpdateMessageMetaData(id, tagIds, tagNames, static_cast<long>(attrs.conversationId), attrs.flags,
                                      attrs.modified, nullptr);
            }
            if (!(kinds & kConflictMove)) {
                MoveMessage(id, attrs.folderId);
            }
        } else {
            result = ResolveContentConflict(id, false, localEid, L"message", nullptr, [&](std::vector<BYTE> *eid) {
                // The target is the Conflicts folder and the new entry id is returned through eid.
                // Both integer switches are 0 here, unlike the 1, 1 of a rewrite in place and the
                // 0, 1 of a new message.
                int skip = 0;
                return DownloadCreateMessage(id, GetConflictsFolder(), &skip, 0, 0, eid, 0);
            });
        }
        TraceConflict(serverWins ? 0 : 1, attrs.hasMetadata, attrs.revision, id, attrs.folderId);
        // The revision is recorded whichever side won, so the same server change is not taken for
        // a new conflict next time.
        AddKorvexReplicationId(id, revision, 0);
        return result;
    }
    // An id unknown to the mapper may belong to an item the user deleted here; creating it again
    // would undo that deletion. The inner store is used when there is a context, otherwise the
    // handler's own store.
    if (ChangeManager(m_pContext ? m_pContext->GetInnerStore() : m_pStore).IsItemLocallyDeleted(id)) {
        Comment()(L"mid(%d) was locally deleted, so skipping server change", static_cast<int>(id));
        return S_OK;
    }
    Detail()(L"New message");
    // With an age limit set, a metadata change for a message that is not here concerns one that
    // may have been left out for its age, so it is not created. A dropped mapping is the
    // exception: that message was present before, so it is downloaded again.
    if (Mapi::IsBESKVX() && m_ulMaxInitialAgeDays >= 1 && metadataOnly && !dropped) {
        Warning(function, __LINE__)(L"not creating message, please check your max email age settings");
        return S_OK;
    }
    int skip = 0;
    const int created = DownloadCreateMessage(id, parent.Get(), &skip, 0, 1, nullptr, 0);
    const wchar_t *email = m_pContext ? m_pContext->GetStoreOwnerEmail() : nullptr;
    Util::TraceStoreProviderSyncDownloadMessageMessage(4, static_cast<ULONG>(id), revision, created,
                                                       email ? email : L"");
    // Only a message that was really created gets a revision.
    if (created) {
        AddKorvexReplicationId(id, revision, 0);
    }
    return S_OK;
}

bool DeltaSyncServerChangesSAXHandler::ProcessEditInboxMessages()
{
    // Replays the inbox messages that StartNewEditMessage put aside, in the order they arrived.
    // Returns false once one of them fails; without IsBESKVX() nothing was put aside and the
    // answer is true.
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler::ProcessEditInboxMessages";
    if (!Mapi::IsBESKVX()) {
        return true;
    }
    Comment()(L"%d inbox messages to post process", static_cast<int>(m_deferredInbox.size()));
    std::vector<std::unique_ptr<MessageAttrs>> deferred;
    // Swapping empties the member before the first replay, so the queue is cleared however the
    // loop ends and is not changed while it is being walked.
    deferred.swap(m_deferredInbox);
    HRESULT last = S_OK;
    for (std::unique_ptr<MessageAttrs> &attrs : deferred) {
        if (!attrs) {
            continue;
        }
        // After the first failure the remaining messages are only logged and freed. last keeps its
        // failing value, because this branch continues before it is assigned again.
        if (FAILED(last)) {
            Error(function, __LINE__)(L"not processing inbox message due to previous failures: 0x%x",
                                      static_cast<unsigned>(last));
            attrs.reset();
            continue;
        }
        SetItemType(L"message");
        SetCurrentItemId(static_cast<long>(attrs->id));
        Comment()(L"calling StartMessage()");
        HRESULT result = S_OK;
        // The lambda writes to the same result variable that WalkId receives. The null attributes
        // make StartMessage use the stored struct.
        WalkId(static_cast<long>(attrs->id), result, [&] { result = StartMessage(nullptr, attrs.get()); }, false);
        if (FAILED(result)) {
            Error(function, __LINE__)(L"error processing message with item id: %s)", m_currentItemId.c_str());
            RecordUnexpectedFailure(static_cast<long>(attrs->id));
        } else {
            Comment()(L"successfully handed message: %s", m_currentItemId.c_str());
        }
        last = result;
        attrs.reset();
    }
    if (FAILED(last)) {
        Error(function, __LINE__)(L"failed: 0x%x", static_cast<unsigned>(last));
        return false;
    }
    return true;
}

// ---- Contacts.

HRESULT DeltaSyncServerChangesSAXHandler::StartContact(ISAXAttributes *attributes)
{
    if (m_ulPassFlags & kCountingPass) {
        return CountItem();
    }
    MessageAttrs attrs;
    GetMessageAttributesInStruct(attributes, &attrs);
    const long id = static_cast<long>(attrs.id);
    SetCurrentItemId(id);
    Util::ScopedInterface<IMessage> local;
    std::vector<BYTE> localEid;
    bool dropped = false;
    // A contact follows the same steps as a message, but has no handling of pd or of the deleted
    // flag, and its metadata conflicts are settled as a whole, not kind by kind.
    const bool existing = LookUpItem(id, local, localEid, dropped);
    Util::ScopedInterface<IMAPIFolder> parent;
    const HRESULT found = LookUpParent(attrs.folderId, parent, L"Unable to get contact parent folder");
    if (found != S_OK) {
        return found;
    }
    const wchar_t *revision = attrs.revision.c_str();
    const bool metadataOnly = attrs.hasMetadata != 0;
    std::vector<long> tagIds = TagIds(attrs.tags);
    std::vector<std::wstring> tagNames = TagNames(attrs.tagNames);
    if (!existing) {
        if (ChangeManager(m_pContext ? m_pContext->GetInnerStore() : m_pStore).IsItemLocallyDeleted(id)) {
            Comment()(L"mid(%d) was locally deleted, so skipping server change", static_cast<int>(id));
            return S_OK;
        }
        // The revision is stored only if the contact was created, so a failed download is not
        // recorded as done.
        if (DownloadCreateContact(id, parent.Get(), 0, 1, nullptr, 0)) {
            AddKorvexReplicationId(id, revision, 0);
        }
        StepProgress();
        return S_OK;
    }
    if (!CheckReplicationIDForUpdate(id, revision, 0)) {
        Detail()(L"skipping update");
        return S_OK;
    }
    HRESULT result = S_OK;
    ULONG kinds = 0;
    long movedFrom = 0;
    if (DoesConflictingChangeRecordExist(id, &kinds, &movedFrom)) {
        const bool serverWins = DoesServerWinConflict(local.Get(), attrs.date) != 0;
        if (serverWins) {
            // When the server wins, its folder is taken before the metadata or content is applied,
            // even over a pending local move.
            MoveMessage(id, attrs.folderId);
            if (metadataOnly) {
                // A pending content edit keeps its record, since the server sent only metadata and
                // the local content is still to be pushed.
                RemoveLocalChangeRecords(id, kMoveAndMetaData);
                UpdateMessageMetaData(id, tagIds, tagNames, static_cast<long>(attrs.conversationId), attrs.flags,
                                      attrs.modified, nullptr);
            } else {
                local.Reset();
                result = ResolveContentConflict(
                    id, true, localEid, L"contact", [&] { return DownloadCreateContact(id, parent.Get(), 1, 1, nullptr, 0); },
                    nullptr);
            }
        } else if (metadataOnly) {
            Comment()(L"local changes win conflict resolution, throwing away server meta data edits");
        } else {
            // The local contact won and stays as it is; the server's version is written to
            // Conflicts as a separate item and linked to it.
            result = ResolveContentConflict(id, false, localEid, L"contact", nullptr, [&](std::vector<BYTE> *eid) {
                return DownloadCreateContact(id, GetConflictsFolder(), 0, 0, eid, 0);
            });
        }
        TraceConflict(serverWins ? 0 : 1, attrs.hasMetadata, attrs.revision, id, attrs.folderId);
    } else {
        MoveMessage(id, attrs.folderId);
        if (metadataOnly) {
            UpdateMessageMetaData(id, tagIds, tagNames, static_cast<long>(attrs.conversationId), attrs.flags,
                                  attrs.modified, nullptr);
        } else {
            DownloadCreateContact(id, parent.Get(), 1, 1, nullptr, 0);
        }
    }
    // Reached for every existing contact that passed the revision check, with or without a
    // conflict and whichever side won.
    AddKorvexReplicationId(id, revision, 0);
    StepProgress();
    return result;
}

// ---- Notes.

HRESULT DeltaSyncServerChangesSAXHandler::StartDocument(ISAXAttributes *attributes)
{
    if (m_ulPassFlags & kCountingPass) {
        return CountItem();
    }
    DocumentAttrs attrs;
    attrs.Read(attributes);
    Mail::MessageFlags flags;
    flags.FromString(attrs.flags.c_str());
    // Other kinds of documents are ignored with S_OK before any id is looked up, so the parse goes
    // on past them.
    if (!flags.IsNote()) {
        return S_OK;
    }
    const long id = attrs.id;
    SetCurrentItemId(id);
    Util::ScopedInterface<IMessage> local;
    std::vector<BYTE> localEid;
    bool dropped = false;
    const bool existing = LookUpItem(id, local, localEid, dropped);
    Util::ScopedInterface<IMAPIFolder> parent;
    const HRESULT found = LookUpParent(attrs.folderId, parent, L"Unable to get document parent folder");
    if (found != S_OK) {
        return found;
    }
    const wchar_t *revision = attrs.revision.c_str();
    // moved and written gather the outcome of the branches below: written decides whether the
    // revision is recorded, moved whether the parent folder is made visible.
    bool moved = false;
    int written = 0;
    // Returns 1 so that its result can be assigned to written just like that of CreateNote. Notes
    // have no conversation id in their attributes, so -1 is passed in its place.
    auto updateMetadata = [&] {
        std::vector<long> tagIds = TagIds(attrs.tags);
        std::vector<std::wstring> tagNames = TagNames(attrs.tagNames);
        UpdateMessageMetaData(id, tagIds, tagNames, -1, attrs.flags, attrs.date, nullptr);
        return 1;
    };
    HRESULT result = S_OK;
    if (existing) {
        if (!CheckReplicationIDForUpdate(id, revision, 0)) {
            Detail()(L"skipping update");
            return S_OK;
        }
        ULONG kinds = 0;
        long movedFrom = 0;
        if (DoesConflictingChangeRecordExist(id, &kinds, &movedFrom)) {
            const bool serverWins = DoesServerWinConflict(local.Get(), attrs.date) != 0;
            if (serverWins) {
                moved = MoveMessage(id, attrs.folderId);
                if (attrs.metadata) {
                    RemoveLocalChangeRecords(id, kMoveAndMetaData);
                    written = updateMetadata();
                } else {
                    local.Reset();
                    // The rewrite lambda stores its result in written, so the revision is recorded
                    // only if the note was really rewritten, although ResolveContentConflict
                    // answers S_OK either way.
                    result = ResolveContentConflict(
                        id, true, localEid, L"Note", [&] { return written = CreateNote(id, parent.Get(), 1, 1, nullptr); },
                        nullptr);
                }
            } else if (attrs.metadata) {
                Comment()(L"local changes win conflict resolution, throwing away server meta data edits");
            } else {
                result = ResolveContentConflict(id, false, localEid, L"Note", nullptr, [&](std::vector<BYTE> *eid) {
                    return CreateNote(id, GetConflictsFolder(), 0, 0, eid);
                });
                // The local note won over the server's content, and the revision is to be recorded
                // although the local note itself was not written.
                written = 1;
            }
            TraceConflict(serverWins ? 0 : 1, attrs.metadata ? 1 : 0, attrs.revision, id, attrs.folderId);
        } else {
            // Without a conflict, the note is first moved to the server's folder and then updated
            // there, by metadata or by a full rewrite in place.
            moved = MoveMessage(id, attrs.folderId);
            if (attrs.metadata) {
                written = updateMetadata();
            } else {
                written = CreateNote(id, parent.Get(), 1, 1, nullptr);
            }
        }
    } else {
        if (ChangeManager(m_pContext ? m_pContext->GetInnerStore() : m_pStore).IsItemLocallyDeleted(id)) {
            Comment()(L"item (%d) was locally deleted, so skipping server change", static_cast<int>(id));
            return S_OK;
        }
        written = CreateNote(id, parent.Get(), 0, 1, nullptr);
        // A newly created note counts as moved, so its folder is made visible as it is after a
        // move.
        moved = written != 0;
    }
    // written is still 0 after a failed CreateNote and when local changes won over a metadata
    // change; the stored revision is then left as it was.
    if (written) {
        AddKorvexReplicationId(id, revision, 0);
    }
    if (moved) {
        EnsureFolderIsVisible(parent.Get());
    }
    return result;
}

}  // namespace Korvex::Sync::SaxHandlers
