// Folder operations of a store, each one transaction: creating and deleting folders, emptying them,
// deleting messages, read flags and message status, receive folders and the outgoing queue.
#pragma once

#include "ChangeSet.h"
#include "Store.h"

#include <string>
#include <vector>

namespace KvxPst {

class FolderTree {
public:
    // changes (may be null) hears of what each operation created, deleted and changed.
    explicit FolderTree(Store &store, ChangeSet *changes = nullptr) : m_store(store), m_changes(changes) {}

    // A new sub-folder (FOLDER_GENERIC or FOLDER_SEARCH). A name that a sibling has, ignoring case,
    // is MAPI_E_COLLISION, or that sibling when openIfExists is set (existed tells which).
    int64_t Create(int64_t parent, ULONG type, const std::wstring &name, const std::wstring &comment,
                   bool openIfExists, bool &existed);
    // The sub-folder of that name (ignoring case), or 0.
    int64_t FindByName(int64_t parent, const std::wstring &name, int64_t except = 0);
    // MAPI_E_HAS_FOLDERS / MAPI_E_HAS_MESSAGES unless DEL_FOLDERS / DEL_MESSAGES allow them.
    void Delete(int64_t parent, int64_t folder, ULONG flags);
    // Every sub-folder and message (DEL_ASSOCIATED: also the associated messages).
    void Empty(int64_t folder, ULONG flags);
    // Deletes the messages that are in this folder; false when some were not there.
    bool DeleteMessages(int64_t folder, const std::vector<int64_t> &messages);
    // Whether a message (or associated message) is in the folder: a search folder holds the
    // messages it lists. row receives the message's row.
    bool Holds(int64_t folder, int64_t message, Store::ObjectRow &row);
    // The messages a folder holds (a search folder's matches).
    std::vector<int64_t> Messages(int64_t folder);
    // The folder and every folder below it.
    std::vector<int64_t> Subtree(int64_t folder);

    // PR_MESSAGE_FLAGS of stored messages (all of the folder when messages is empty and all is set).
    bool SetReadFlags(int64_t folder, const std::vector<int64_t> &messages, bool all, ULONG flags);
    // Applies the read-flag rules to a PR_MESSAGE_FLAGS value.
    static ULONG ApplyReadFlag(ULONG messageFlags, ULONG flags);
    ULONG MessageStatus(int64_t folder, int64_t message);
    ULONG SetMessageStatus(int64_t folder, int64_t message, ULONG status, ULONG mask);

    void SetReceiveFolder(const std::wstring &messageClass, int64_t folder);
    // The folder for a class (its longest prefix ending at a '.', then the default class); 0 when
    // none is set. explicitClass gets the class that matched.
    int64_t ReceiveFolder(const std::wstring &messageClass, std::wstring &explicitClass);
    std::vector<std::pair<std::wstring, int64_t>> ReceiveFolders();

    void Submit(int64_t message, int64_t folder, ULONG flags);
    bool Unsubmit(int64_t message);
    std::vector<int64_t> Outgoing();

private:

    // Before objects go: the search folders listing the messages of these folders hear of it.
    void ForgetMessages(const std::vector<int64_t> &folders);

    Store &m_store;
    ChangeSet *m_changes;
};

}  // namespace KvxPst
