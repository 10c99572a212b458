// What the push does after certain answers: a Notes folder the server created (or already had)
// without the document view gets it with a folder update; a message the server's sent-mail filter
// handled follows the filter locally (discarded, or moved, flagged and tagged as the server did).
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <msxml2.h>

#include <string>

namespace Korvex::Rpc {
class KorvexConnection;
class Request;
class Response;
}  // namespace Korvex::Rpc
namespace Korvex::Mapi {
class IdMapper;
}

namespace Korvex::Sync {

class ChangeRecord;

class PushFollowUps {
public:
    PushFollowUps(IMsgStore *store, Rpc::KorvexConnection *connection, const GUID *owner, Mapi::IdMapper *mapper)
        : m_pStore(store), m_pConnection(connection), m_pOwner(owner), m_pMapper(mapper)
    {
    }

    // After a CreateFolderRequest's answer (not a fault) for the record's folder.
    void RepairNotesFolderView(ChangeRecord &record, Rpc::Response &response);
    // After an AddMsgRequest's answer (not a fault) for the record's message.
    void FollowSentMailFilter(ChangeRecord &record, Rpc::Request &request, Rpc::Response &response);

    // The attribute of the first element the query selects; false when either is missing.
    static bool AttributeOf(IXMLDOMDocument2 *document, const wchar_t *query, const wchar_t *name,
                            std::wstring &value);

private:
    // The message mapped to the id in the folder (its entry id may change with a move).
    bool FindMapped(IMAPIFolder *folder, long id, SBinary &eid, std::basic_string<BYTE> &holder);

    IMsgStore *m_pStore;
    Rpc::KorvexConnection *m_pConnection;
    const GUID *m_pOwner;
    Mapi::IdMapper *m_pMapper;
};

}  // namespace Korvex::Sync
