// The handler of an initial sync of a whole store: folders nest on its folder stack, and items the
// id mapper already knows are synced again only when ShouldSyncExistingItem says so.
#pragma once

#include <deque>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "SaxHandlers/SyncSAXHandler.h"

namespace Korvex::Sync::SaxHandlers {

class InitialSyncSAXHandler : public SyncSAXHandler {
public:
    // The items of one folder as the counting pass found them.
    struct FolderCount {
        std::wstring path;
        int depth = 0;
        int count = 0;
    };

    InitialSyncSAXHandler(IMsgStore *store, Rpc::KorvexConnection *connection, ULONG maxInitialAgeDays,
                          int headersFirst, int preserveHeaders, HANDLE abortEvent, ULONG passFlags);

    // Whether an item the id mapper already holds is synced again.
    virtual bool ShouldSyncExistingItem(long id);
    const std::list<FolderCount> &GetFolderCounts() const { return m_folderCounts; }
    // The answer's token is written only when it is past the store's: the delta syncs that ran
    // beside the pass may have stored a later one.
    HRESULT STDMETHODCALLTYPE endDocument() override;
    // One line per folder of the counting pass, indented by its depth, in both logs.
    void LogFolderItemCounts();
    // The BES edition's Inbox messages set aside during the parse; false when one failed.
    bool ProcessEditInboxMessages();

protected:
    ~InitialSyncSAXHandler() override;
    HRESULT StartSyncResponse(ISAXAttributes *attributes) override;
    HRESULT StartFolder(ISAXAttributes *attributes) override;
    HRESULT EndFolder() override;
    HRESULT StartTag(ISAXAttributes *attributes) override;

    // The initial steps of one folder element (InitialSyncFolders.cpp): the folder is found,
    // taken from the store's special folders or created, stamped and pushed.
    HRESULT StartInitialFolder(const FolderAttrs &attrs);
    IMAPIFolder *TopFolder() const;
    // Pushes the folder (a reference of its own) and makes it the working folder.
    void PushFolder(IMAPIFolder *folder);
    HRESULT StampSpecialFolder(IMAPIFolder *folder, const FolderAttrs &attrs, bool idOnly);

    // ---- Items of the walk (InitialSyncItems.cpp).
    using SyncSAXHandler::StartMessage;
    // The folder's message ids; without attributes the deferred Inbox messages.
    HRESULT StartMessage(ISAXAttributes *attributes, MessageAttrs *queued) override;
    HRESULT StartContact(ISAXAttributes *attributes) override;
    HRESULT StartDocument(ISAXAttributes *attributes) override;
    // The folder's appointment or task ids, each fetched, parsed and written (orphans as their
    // instances) unless the store holds it and it is not to be synced again.
    HRESULT StartAppointment(ISAXAttributes *attributes) override;
    // The batch, then the maximum-age stop of the folder's walk.
    int DownloadCreateMessages(const std::vector<long> &ids, IMAPIFolder *parent, std::vector<long> &done, int update,
                               int map) override;
    bool IsInitialFamily() const override { return true; }
    // Adds the ids to the item count; true when the pass writes nothing (counting, hierarchy).
    bool CountWalk(size_t count);
    // Whether the id is fetched: not seen before in this list, and new or to be synced again.
    bool WantsId(long id, std::set<long> &seen);
    // A fetched id gets the answer's token as its revision; one still unmapped is a failure, and the
    // store is marked for a folder repair, unless the server said it has no such item.
    void FinishWalkedId(long id, const wchar_t *failure);
    // A message that a whole zip answer and its retry left out (the server's entry for an item it
    // could not deliver), asked for alone; an answer that the server has no such item (404) sets
    // the gone mark. True when the message is one the store passes over.
    bool FetchMissedMessage(long id, IMAPIFolder *folder);
    // The log line of an id the server no longer has: it is passed over without a failure.
    void PassOverGoneItem(long id);
    // Each wanted id of the element's list with the folder it goes into, under WalkEachId; nothing
    // in a pass that writes nothing.
    HRESULT WalkWantedIds(ISAXAttributes *attributes, const std::function<void(long, IMAPIFolder *)> &each);

    std::deque<IMAPIFolder *> m_folderStack;
    bool m_bStopBatch = false;
    int m_nExistingMailbox = -1;
    std::list<FolderCount> m_folderCounts;
    long m_lTargetFolderId = -1;
    int m_nFolderDepthOrMode = 0;
    bool m_bIncludeSubFolderContents = false;
};

}  // namespace Korvex::Sync::SaxHandlers
