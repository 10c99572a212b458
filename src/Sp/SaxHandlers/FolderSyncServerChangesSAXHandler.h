// The handler of the initial sync of one folder: every item of the folder is written anew.
#pragma once

#include <functional>

#include "SaxHandlers/InitialSyncSAXHandler.h"

namespace Korvex::Sync::SaxHandlers {

class FolderSyncServerChangesSAXHandler : public InitialSyncSAXHandler {
public:
    FolderSyncServerChangesSAXHandler(IMsgStore *store, Rpc::KorvexConnection *connection, ULONG maxInitialAgeDays,
                                      long folderId, int headersFirst, int preserveHeaders, HANDLE abortEvent,
                                      bool includeSubFolderContents, ULONG passFlags);

    bool ShouldSyncExistingItem(long id) override;
    long GetFolderId() const { return m_lTargetFolderId; }

protected:
    ~FolderSyncServerChangesSAXHandler() override;
    // Without the sub-folder contents only the synced folder (depth 1) is read; deeper folders
    // are passed over.
    HRESULT StartFolder(ISAXAttributes *attributes) override;
    HRESULT EndFolder() override;
    // The answer's token becomes the store's (in the hierarchy pass too), unless the chat folder is
    // being synced.
    HRESULT EndSyncResponse() override;

    // ---- Items (FolderSyncItems.cpp): the synced folder's own, or the whole sub-tree's.
    using InitialSyncSAXHandler::StartMessage;
    HRESULT StartMessage(ISAXAttributes *attributes, MessageAttrs *queued) override;
    HRESULT StartContact(ISAXAttributes *attributes) override;
    HRESULT StartDocument(ISAXAttributes *attributes) override;
    // The element's own failures are recorded per id: the answer goes on whatever they were.
    HRESULT StartAppointment(ISAXAttributes *attributes) override;
    // Runs the walk of one item element in the folder it belongs to; content below the synced
    // folder's own level is skipped unless the sub-tree is synced.
    HRESULT WalkTargetFolder(const std::function<HRESULT()> &walk);

private:
    bool m_bPushedTarget = false;
};

}  // namespace Korvex::Sync::SaxHandlers
