// The server's special folders: fixed ids 1 to 15 and the names the client gives them.
//   if (Mail::Folder::IsSpecialFolder(id)) name = Mail::Folder::GetFolderName(id);
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Mail {

class KVXRPC_API Folder {
public:
    enum KXSSpecialFolderId {
        UserRoot = 1,
        Inbox = 2,
        Trash = 3,
        Junk = 4,
        Sent = 5,
        Drafts = 6,
        Contacts = 7,
        Tags = 8,
        Conversations = 9,
        Calendar = 10,
        Unnamed = 11,  // a special folder without a name of its own
        Wiki = 12,
        EmailedContacts = 13,
        Chats = 14,
        Tasks = 15,
    };

    Folder() = delete;

    static BOOL IsSpecialFolder(long id);
    // The localised name ("Tags" and "Conversations" always in these words); an empty text for 11
    // and for ids that are not special. Static text, not freed by the caller.
    static const wchar_t *GetFolderName(long id);
};

}  // namespace Korvex::Mail
