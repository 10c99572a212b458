#include "SaxHandlers/FolderSyncServerChangesSAXHandler.h"

namespace Korvex::Sync::SaxHandlers {

FolderSyncServerChangesSAXHandler::FolderSyncServerChangesSAXHandler(IMsgStore *store,
                                                                     Rpc::KorvexConnection *connection,
                                                                     ULONG maxInitialAgeDays, long folderId,
                                                                     int headersFirst, int preserveHeaders,
                                                                     HANDLE abortEvent, bool includeSubFolderContents,
                                                                     ULONG passFlags)
    : InitialSyncSAXHandler(store, connection, maxInitialAgeDays, headersFirst, preserveHeaders, abortEvent, passFlags)
{
    m_lTargetFolderId = folderId;
    m_bIncludeSubFolderContents = includeSubFolderContents;
}

FolderSyncServerChangesSAXHandler::~FolderSyncServerChangesSAXHandler() = default;

bool FolderSyncServerChangesSAXHandler::ShouldSyncExistingItem(long id)
{
    DeleteItem(id, 0, 0);
    return true;
}

}  // namespace Korvex::Sync::SaxHandlers
