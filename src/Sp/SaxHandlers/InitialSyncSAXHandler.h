// The handler of an initial sync of a whole store: folders nest on its folder stack, and items the
// id mapper already knows are synced again only when ShouldSyncExistingItem says so.
#pragma once

#include <deque>
#include <list>
#include <string>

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
    // One line per folder of the counting pass, indented by its depth, in both logs.
    void LogFolderItemCounts();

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

    std::deque<IMAPIFolder *> m_folderStack;
    bool m_bStopBatch = false;
    int m_nExistingMailbox = -1;
    std::list<FolderCount> m_folderCounts;
    long m_lTargetFolderId = -1;
    int m_nFolderDepthOrMode = 0;
    bool m_bIncludeSubFolderContents = false;
};

}  // namespace Korvex::Sync::SaxHandlers
