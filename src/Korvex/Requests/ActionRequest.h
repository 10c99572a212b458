// One change of an item on the server: delete, read, flag, move, tag, update or rename. The call
// element follows the item's kind (FolderActionRequest, MsgActionRequest, ContactActionRequest,
// ItemActionRequest); a kind the server has no action for gives a request without a call
// element, which the connection refuses to send.
//   ActionRequest read(Mail::Item_Message, 257, ActionRequest::OP_UNREAD);
//   ActionRequest tag(Mail::Item_Message, 257, ActionRequest::OP_TAG, &ids, &names, FALSE);
#pragma once

#include <optional>
#include <string>

#include "Convert/MessageFlags.h"
#include "Mapi/ACL.h"
#include "Mapi/ItemTags.h"
#include "Mapi/MailItemType.h"
#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API ActionRequest : public Request {
public:
    enum OP {
        OP_DELETE = 0,
        OP_READ = 1,
        OP_UNREAD = 2,
        OP_FLAG = 3,
        OP_UNFLAG = 4,
        OP_MOVE = 5,
        OP_TAG = 6,
        OP_UNTAG = 7,
        OP_UPDATE = 8,
        OP_RENAME = 9
    };

    // The op text of the value; empty for a value outside the table.
    static const wchar_t *OpText(int op);
    // The call element of the kind; null for a kind without one.
    static const wchar_t *CallFor(Mail::MailItemType kind);

    ActionRequest(Mail::MailItemType kind, long id, OP op);
    // l is the folder in decimal (always); the name is kept for a rename, not written.
    ActionRequest(Mail::MailItemType kind, long id, OP op, long folderId, const wchar_t *name);
    // Ids go only when noTagIds is 0 or in the BES edition; a null list passes no text.
    ActionRequest(Mail::MailItemType kind, long id, OP op, const Mail::TagIdList *ids,
                  const Mail::TagNameList *names, int noTagIds);
    ActionRequest(Mail::MailItemType kind, long id, OP op, const wchar_t *name);
    ActionRequest(Mail::MailItemType kind, long id, OP op, const wchar_t *name, unsigned long color);
    ActionRequest(Mail::MailItemType kind, long id, OP op, const Mail::TagIdList *ids,
                  const Mail::TagNameList *names, Mail::MessageFlags flags, int noTagIds);
    ActionRequest(Mail::MailItemType kind, long id, OP op, long folderId, const wchar_t *name, const wchar_t *flags,
                  const ACL *acl, int documentView);
    ActionRequest(const ActionRequest &other);
    ActionRequest &operator=(const ActionRequest &other);
    ~ActionRequest() override;

    // For an ItemActionRequest moving or updating a document: op becomes "Update" and the name
    // (or the kept name) gets one more "."; false otherwise.
    int FixUpDocumentName();

protected:
    struct Parts {
        std::optional<std::wstring> tagIds;
        std::optional<std::wstring> tagNames;
        std::optional<std::wstring> folder;
        std::optional<std::wstring> name;
        std::optional<std::wstring> flags;
        const ACL *acl = nullptr;
        unsigned long color = 0xFFFFFFFF;
        int documentView = 0;
    };
    void Create(Mail::MailItemType kind, int op, long id, const Parts &parts);

private:
    static Parts TagParts(const Mail::TagIdList *ids, const Mail::TagNameList *names, int noTagIds);

    wchar_t *m_pszKeptName = nullptr;
};

}  // namespace Korvex::Rpc
