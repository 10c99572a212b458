// The handler of a delta sync: each item element describes one changed item. In the counting
// pass every item element adds to the item count and nothing is written.
#pragma once

#include <list>
#include <set>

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
    // A message or contact edit that the server sent as a new item.
    virtual HRESULT StartNewEditMessage();

    HRESULT CountItem();

    std::list<long> m_newDelegateFolderIds;
    std::set<ChangeRecord *> m_changeRecordsSeen;
    std::set<long> m_folderIds;
    bool m_bFolderList = false;
    bool m_bHandleChangeRecords = false;
};

}  // namespace Korvex::Sync::SaxHandlers
