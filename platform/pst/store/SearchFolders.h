// Search folders: each keeps its criteria (a restriction, the folders it searches, shallow or
// recursive) and the messages that match, in the file. A restart clears the matches and a rebuild
// scans the folders again; while a search is active every write of a message in its folders
// re-evaluates that message in the same transaction, so the matches stay right whichever process
// or open store object made the change.
#pragma once

#include "ChangeSet.h"
#include "Store.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace KvxPst {

// One search's criteria as the store evaluates them.
struct SearchCriteria {
    int64_t folder = 0;
    int64_t generation = 0;  // changes with every new criteria, restart and stop
    ULONG state = 0;         // SEARCH_RUNNING, SEARCH_REBUILD, SEARCH_RECURSIVE, SEARCH_FOREGROUND
    std::vector<BYTE> restriction;  // as RestrictionCodec writes it
    std::vector<int64_t> containers;
    std::shared_ptr<const SRestriction> decoded;  // a MAPI buffer
};

// The criteria of the store's searches, decoded once per generation for every object of the store.
class SearchCache {
public:
    std::shared_ptr<const SearchCriteria> Find(int64_t folder, int64_t generation);
    void Put(std::shared_ptr<const SearchCriteria> criteria);

private:
    std::mutex m_lock;
    std::map<int64_t, std::shared_ptr<const SearchCriteria>> m_byFolder;
};

class SearchFolders {
public:
    explicit SearchFolders(Store &store, ChangeSet *changes = nullptr) : m_store(store), m_changes(changes) {}

    // The folder's criteria; nothing before the first SetSearchCriteria.
    std::optional<SearchCriteria> Get(int64_t folder);
    // New criteria (a null part keeps the old one; a first call needs both, else
    // MAPI_E_NOT_INITIALIZED) with the search flags of SetSearchCriteria. The generation a rebuild
    // must run under, or 0 when the search is (or stays) stopped.
    int64_t Set(int64_t folder, const std::vector<BYTE> *restriction, const std::vector<int64_t> *containers,
                ULONG searchFlags);
    // Fills the matches of a restarted search folder by folder; flush gets what each step added once
    // it is committed. False when the search was changed, stopped or deleted meanwhile.
    bool Rebuild(int64_t folder, int64_t generation, const std::function<void(ChangeSet &)> &flush);

    // Searches whose rebuild has not finished (folder, generation).
    std::vector<std::pair<int64_t, int64_t>> Unfinished();

    // Inside the caller's transaction, after messages were written or moved: the active searches
    // take or drop them; the search folders that list them hear of the change.
    void Refresh(const std::vector<int64_t> &messages);
    // Before a message is deleted: the search folders that list it hear of it.
    void Forget(int64_t message);

    // Whether the store has any search folder criteria at all (most stores have none).
    bool Any();
    std::vector<int64_t> Results(int64_t folder);
    bool Contains(int64_t folder, int64_t message);
    ULONG Count(int64_t folder);
    ULONG CountUnread(int64_t folder);

private:
    std::shared_ptr<const SearchCriteria> Load(int64_t folder);
    std::vector<std::shared_ptr<const SearchCriteria>> Active();
    std::vector<int64_t> Scope(const SearchCriteria &criteria);
    bool InScope(const SearchCriteria &criteria, const std::vector<int64_t> &ancestry) const;
    bool Current(int64_t folder, int64_t generation);
    void Clear(int64_t folder);

    Store &m_store;
    ChangeSet *m_changes;
};

}  // namespace KvxPst
