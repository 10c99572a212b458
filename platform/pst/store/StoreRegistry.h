// The stores open in this process, by file: every logon to one file (the client's and the
// spooler's) shares one open store and so one connection.
#pragma once

#include "Store.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace KvxPst {

class StoreRegistry {
public:
    static std::shared_ptr<Store> Open(const std::filesystem::path &path, bool create, const MAPIUID &newKey,
                                       const std::wstring &displayName);
    // Checkpoints every open store's journal.
    static void CheckpointAll();
    // The store open in this process under a store key, if any.
    static std::shared_ptr<Store> Find(const MAPIUID &key);

private:
    static std::wstring KeyOf(const std::filesystem::path &path);
    static std::mutex &Lock();
    static std::map<std::wstring, std::weak_ptr<Store>> &Stores();
};

}  // namespace KvxPst
