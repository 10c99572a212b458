// The handler of a delta sync: each item element describes one changed item. In the counting
// pass every item element adds to the item count and nothing is written.
#pragma once

#include <functional>
#include <list>
#include <set>
#include <vector>

#include "SaxHandlers/SyncSAXHandler.h"

namespace Korvex::Sync {
class ChangeRecord;
}

namespace Korvex::Sync::SaxHandlers {

class DeltaSyncServerChangesSAXHandler : public SyncSAXHandler {
public:
    // syncStart: the UTC time the sync began (null: now).
    DeltaSyncServerChangesSAXHandler(IMsgStore *store, Rpc::KorvexConnection *connection, ULONG maxInitialAgeDays,
                                     int headersFirst, int preserveHeaders, HANDLE abortEvent,
                                     const FILETIME *syncStart, ULONG passFlags);

    // New delegate folders to initial-sync after the pass.
    const std::list<long> &GetNewDelegateFolderIds() const { return m_newDelegateFolderIds; }
    // The folders the answer listed, and whether it listed the whole folder tree (a delegate store
    // then deletes the local folders it does not name).
    const std::set<long> &GetFolderIds() const { return m_folderIds; }
    bool HasFolderList() const { return m_bFolderList; }
    // The work left for the end of the pass on Inbox messages that were edited; false when some of
    // it failed.
    virtual bool ProcessEditInboxMessages();
    const FILETIME &GetSyncStart() const { return m_ftSyncStart; }

protected:
    ~DeltaSyncServerChangesSAXHandler() override;

    HRESULT StartAppointment(ISAXAttributes *attributes) override;
    HRESULT StartFolder(ISAXAttributes *attributes) override;
    HRESULT StartContact(ISAXAttributes *attributes) override;
    HRESULT StartTag(ISAXAttributes *attributes) override;
    HRESULT StartDocument(ISAXAttributes *attributes) override;
    using SyncSAXHandler::StartMessage;
    HRESULT StartMessage(ISAXAttributes *attributes, MessageAttrs *queued) override;
    // ---- Items (DeltaSyncItems.cpp).
    // The decision for one server message: new, metadata or content edit, local deletion kept,
    // or a conflict with pending local changes. skipped is set when the local one is as new.
    virtual HRESULT StartNewEditMessage(ISAXAttributes *attributes, MessageAttrs *queued, int *skipped);
    // The local item the id maps to; an entry whose message does not open (or, in the BES edition,
    // is marked for removal) is forgotten and dropped is set.
    bool LookUpItem(long id, Util::ScopedInterface<IMessage> &local, std::vector<BYTE> &entryId, bool &dropped);
    // The mapped parent folder; one that is not mapped, or not a folder, skips the element for
    // the folder repair (the result of SkipForRepair).
    HRESULT LookUpParent(long folderId, Util::ScopedInterface<IMAPIFolder> &parent, const wchar_t *missing);
    // A content conflict: the server's side rewrites the item after copying the local one to the
    // Conflicts folder, the local side keeps it and gets the server's version there; both linked.
    HRESULT ResolveContentConflict(long id, bool serverWins, const std::vector<BYTE> &localEid, const wchar_t *kind,
                                   const std::function<int()> &rewrite,
                                   const std::function<int(std::vector<BYTE> *)> &intoConflicts);
    void TraceConflict(int localWon, ULONG hasMetadata, const std::wstring &revision, long id, long folderId);

    HRESULT CountItem();
    // ---- Calendar items (SyncSAXHandlerApptSync.cpp).
    // The server's highest sequence number of the current appointment minus the local message's;
    // 0 when they are equal or either is unknown.
    long CompareICalRevisionNumbers(IMessage *local);
    // An item that was orphan instances here and is a series now: the id is forgotten and every
    // local instance of its UID in the folder deleted.
    HRESULT DeleteOrphanInstances(long id, IMessage *local, IMAPIFolder *parent);
    HRESULT EndFolder() override;

    // ---- Folders (DeltaSyncFolders.cpp).
    // The failure of the current element is recorded and the element skipped; the store is marked
    // for a folder repair. E_ABORT, which lets the answer go on.
    HRESULT SkipForRepair(const std::wstring &message);
    // The folder the id maps to (the caller's reference); a message under a folder's id is deleted
    // first.
    IMAPIFolder *LookUpFolder(const FolderAttrs &attrs);
    // The store's own folder for a special folder the map lost, stamped and mapped again.
    IMAPIFolder *TakeStoreSpecialFolder(const FolderAttrs &attrs, bool primary);
    HRESULT UpdateFolder(IMAPIFolder *folder, const FolderAttrs &attrs, bool primary);
    HRESULT CreateFolder(const FolderAttrs &attrs, bool primary);
    // The server's name; a sibling that has it takes the name with the first free number.
    HRESULT RenameFromServer(IMAPIFolder *folder, const FolderAttrs &attrs, bool primary);
    // A delegate folder's rights: read gained or lost, the permission lists, the private right.
    void ApplyDelegateRights(IMAPIFolder *folder, const FolderAttrs &attrs);

    std::list<long> m_newDelegateFolderIds;
    std::set<ChangeRecord *> m_changeRecordsSeen;
    std::set<long> m_folderIds;
    bool m_bFolderList = false;
    bool m_bHandleChangeRecords = false;
};

}  // namespace Korvex::Sync::SaxHandlers
