// The handler of the initial sync of one folder: every item of the folder is written anew.
#pragma once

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
};

}  // namespace Korvex::Sync::SaxHandlers
