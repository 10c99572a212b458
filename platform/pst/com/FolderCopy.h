// CopyMessages, CopyFolder and a folder's CopyTo. The destination folder is found by its entry id:
// a folder of this store or of another store of this provider open in the process gets the store's
// own copy, even when the caller hands in a wrapper of its own around it; a folder of any other
// provider is written through its interfaces.
#pragma once

#include "Session.h"

#include "store/MessageCopy.h"

#include <string>
#include <vector>

namespace KvxPst {

class FolderCopy {
public:
    // progress (may be null) hears how far the work is when shown is set (MESSAGE_DIALOG,
    // FOLDER_DIALOG); it may cancel.
    FolderCopy(SessionPtr session, LPMAPIPROGRESS progress, bool shown);

    // Messages of a folder (for a move the folder gives them up); MAPI_W_PARTIAL_COMPLETION when
    // some were not copied.
    HRESULT Messages(int64_t folder, const std::vector<int64_t> &messages, IUnknown *dest, bool move);
    // A sub-folder into dest under newName (empty: its own).
    HRESULT Folder(int64_t folder, IUnknown *dest, const std::wstring &newName, bool move, bool subfolders);
    // What a folder's CopyTo copies besides its properties: messages, associated messages,
    // sub-folders, as the exclusions leave them.
    HRESULT Contents(int64_t folder, IMAPIFolder *dest, bool messages, bool associated, bool subfolders, bool move);

private:
    struct Target {
        std::shared_ptr<Store> store;  // null: a folder of another provider
        int64_t folder = 0;
    };
    Target Resolve(IUnknown *dest);
    MessageCopy::Progress Progress();
    void Publish(ChangeSet &from, ChangeSet &to);
    HRESULT MessagesThrough(int64_t folder, const std::vector<int64_t> &messages, IMAPIFolder *dest, bool move);
    HRESULT FolderThrough(int64_t folder, IMAPIFolder *dest, const std::wstring &name, bool move, bool subfolders);

    SessionPtr m_session;
    LPMAPIPROGRESS m_progress;
    bool m_shown;
};

}  // namespace KvxPst
