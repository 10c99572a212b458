/*
 * Maps each file's normalized path to its open store, so that a second Open returns the first
 * one's object. The map holds weak pointers: callers own the stores, and an expired entry is
 * simply replaced at the next Open. One mutex covers all access to the map.
 */
#include "StoreRegistry.h"

#include <cstring>
#include <cwctype>

namespace KvxPst {

std::mutex &StoreRegistry::Lock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::wstring, std::weak_ptr<Store>> &StoreRegistry::Stores()
{
    static std::map<std::wstring, std::weak_ptr<Store>> stores;
    return stores;
}

std::wstring StoreRegistry::KeyOf(const std::filesystem::path &path)
{
    std::error_code ec;
    std::wstring key = std::filesystem::absolute(path, ec).lexically_normal().wstring();
    for (auto &c : key) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return key;
}

std::shared_ptr<Store> StoreRegistry::Open(const std::filesystem::path &path, bool create, const MAPIUID &newKey,
                                           const std::wstring &displayName)
{
    std::lock_guard guard(Lock());
    auto &stores = Stores();
    const std::wstring key = KeyOf(path);
    // For a store already open, create, newKey and displayName are ignored. The mutex stays held
    // through Store::Open, or two threads could open the same file twice.
    if (auto open = stores[key].lock()) {
        return open;
    }
    auto store = Store::Open(path, create, newKey, displayName);
    stores[key] = store;
    return store;
}

void StoreRegistry::CheckpointAll()
{
    std::lock_guard guard(Lock());
    for (auto &[key, weak] : Stores()) {
        if (auto store = weak.lock()) {
            // One store's failure must not keep the others from being checkpointed.
            try {
                store->Checkpoint();
            } catch (...) {
            }
        }
    }
}

std::shared_ptr<Store> StoreRegistry::Find(const MAPIUID &key)
{
    std::lock_guard guard(Lock());
    for (auto &[path, weak] : Stores()) {
        if (auto store = weak.lock(); store && std::memcmp(&store->Key(), &key, sizeof(MAPIUID)) == 0) {
            return store;
        }
    }
    return nullptr;
}

}  // namespace KvxPst
