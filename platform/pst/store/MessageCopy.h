// Copying and moving messages and folders, inside one store or from one store of this provider into
// another. A move inside a store gives the object a new parent and keeps its entry id; everything
// else writes the whole tree (properties, recipients, attachments, embedded messages) under new ids,
// the named properties mapped to the destination's ids, and a move then deletes the source. A copy
// keeps every property as it was, times and flags included.
#pragma once

#include "ChangeSet.h"
#include "MessageState.h"
#include "Store.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KvxPst {

class MessageCopy {
public:
    // Told how far the work is (done of total) between steps, outside any transaction; false stops
    // the work there.
    using Progress = std::function<bool(ULONG done, ULONG total)>;

    MessageCopy(Store &source, Store &dest, ChangeSet &sourceChanges, ChangeSet &destChanges);

    // Messages of the source into a folder of the destination; a message that is gone is skipped.
    // The number of messages copied or moved.
    size_t Messages(const std::vector<int64_t> &messages, int64_t destFolder, bool move, const Progress &progress);
    // A folder into a destination folder under newName (empty: its own name), with its messages and,
    // when subfolders is set (always for a move), everything below it. MAPI_E_FOLDER_CYCLE into
    // itself or below, MAPI_E_COLLISION when the name is taken there. The new folder's oid.
    // A move to another store with a progress goes message by message; a progress that stops it
    // leaves what is not moved yet in the source tree (Stopped() then answers true).
    int64_t Folder(int64_t folder, int64_t destParent, const std::wstring &newName, bool move, bool subfolders,
                   const Progress &progress);
    bool Stopped() const { return m_stopped; }

private:
    bool SameStore() const { return &m_source == &m_dest; }
    void CheckDestination(int64_t folder);
    size_t MoveWithin(const std::vector<int64_t> &messages, int64_t destFolder, const Progress &progress);
    int64_t CopyMessage(int64_t oid, int64_t destFolder);
    int64_t CopyFolder(int64_t folder, int64_t destParent, const std::wstring &name, bool subfolders, ULONG event,
                       bool messages = true);
    // The folder's tree moved to the destination store one message at a time.
    void MoveFolderAcross(int64_t folder, int64_t destParent, const std::wstring &name, ULONG event,
                          const Progress &progress, ULONG &done, ULONG total);
    size_t CountMessages(int64_t folder);
    int64_t MoveFolderWithin(int64_t folder, const Store::ObjectRow &row, int64_t destParent, const std::wstring &name);
    // A copy of a loaded message tree under new ids of the destination.
    std::shared_ptr<MessageState> Renumber(const MessageState &m, int64_t parent, ULONG kind);
    Store::PropList Remap(const std::map<ULONG, Cell> &cells);
    ULONG MapId(ULONG id);

    Store &m_source;
    Store &m_dest;
    ChangeSet &m_sourceChanges;
    ChangeSet &m_destChanges;
    std::map<ULONG, ULONG> m_ids;  // named property ids, source to destination (0: dropped)
    bool m_stopped = false;
};

}  // namespace KvxPst
