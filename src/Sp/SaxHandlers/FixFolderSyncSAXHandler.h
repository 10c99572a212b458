// The handler of a folder repair: a message that the server has in the folder being repaired but
// that lies in another local folder is taken out of there and synced again.
#pragma once

#include "SaxHandlers/InitialSyncSAXHandler.h"

namespace Korvex::Sync::SaxHandlers {

class FixFolderSyncSAXHandler : public InitialSyncSAXHandler {
public:
    FixFolderSyncSAXHandler(IMsgStore *store, Rpc::KorvexConnection *connection, ULONG maxInitialAgeDays,
                            int headersFirst, int preserveHeaders, HANDLE abortEvent, int repairMode,
                            ULONG passFlags);

    bool ShouldSyncExistingItem(long id) override;
    // The server id of the folder being repaired (-1: none).
    void SetTargetFolderId(long id) { m_lTargetFolderId = id; }
    int GetRepairMode() const { return m_nFolderDepthOrMode; }

protected:
    ~FixFolderSyncSAXHandler() override;
    // A folder the store has becomes the working folder as it is; a missing one is built as an
    // initial sync builds it. Either way it is the folder being repaired from then on.
    HRESULT StartFolder(ISAXAttributes *attributes) override;
    HRESULT EndFolder() override;

private:
    void TargetTheWorkingFolder();
};

}  // namespace Korvex::Sync::SaxHandlers
