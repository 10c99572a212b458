#include "SearchFolders.h"

#include "PropCodec.h"
#include "RestrictionCodec.h"
#include "SearchRow.h"
#include "StoreError.h"

#include "db/SqlTransaction.h"

#include "core/RestrictionEvaluator.h"

#include <mapicode.h>
#include <mapitags.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace KvxPst {

namespace {

// How many matches a rebuild gathers before the search folder's tables hear of them.
constexpr size_t kAnnounceBatch = 4096;

std::vector<BYTE> PackOids(const std::vector<int64_t> &oids)
{
    std::vector<BYTE> out(oids.size() * sizeof(int64_t));
    if (!oids.empty()) {
        std::memcpy(out.data(), oids.data(), out.size());
    }
    return out;
}

std::vector<int64_t> UnpackOids(std::span<const unsigned char> bytes)
{
    if (bytes.size() % sizeof(int64_t)) {
        throw StoreError(MAPI_E_CORRUPT_DATA);
    }
    std::vector<int64_t> out(bytes.size() / sizeof(int64_t));
    if (!out.empty()) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
    }
    return out;
}

}  // namespace

std::shared_ptr<const SearchCriteria> SearchCache::Find(int64_t folder, int64_t generation)
{
    std::lock_guard guard(m_lock);
    auto it = m_byFolder.find(folder);
    return it != m_byFolder.end() && it->second->generation == generation ? it->second : nullptr;
}

void SearchCache::Put(std::shared_ptr<const SearchCriteria> criteria)
{
    std::lock_guard guard(m_lock);
    m_byFolder[criteria->folder] = std::move(criteria);
}

std::optional<SearchCriteria> SearchFolders::Get(int64_t folder)
{
    std::lock_guard guard(m_store.Lock());
    SqlScope s(m_store.Db().Prepare(
        "SELECT state, generation, restriction, containers FROM searches WHERE folder = ?1"));
    s->Bind(1, folder);
    if (!s->Step()) {
        return std::nullopt;
    }
    SearchCriteria c;
    c.folder = folder;
    c.state = static_cast<ULONG>(s->Int(0));
    c.generation = s->Int(1);
    const auto res = s->Blob(2);
    c.restriction.assign(res.begin(), res.end());
    c.containers = UnpackOids(s->Blob(3));
    return c;
}

std::shared_ptr<const SearchCriteria> SearchFolders::Load(int64_t folder)
{
    auto stored = Get(folder);
    if (!stored) {
        return nullptr;
    }
    if (auto cached = m_store.Searches().Find(folder, stored->generation)) {
        return cached;
    }
    auto criteria = std::make_shared<SearchCriteria>(std::move(*stored));
    const KvxMapi::Allocators alloc;
    LPSRestriction decoded = RestrictionCodec::Decode(criteria->restriction, true, alloc);
    criteria->decoded = std::shared_ptr<const SRestriction>(decoded, [](const SRestriction *p) {
        KvxMapi::Allocators{}.free(const_cast<SRestriction *>(p));
    });
    m_store.Searches().Put(criteria);
    return criteria;
}

std::vector<std::shared_ptr<const SearchCriteria>> SearchFolders::Active()
{
    std::lock_guard guard(m_store.Lock());
    std::vector<int64_t> folders;
    {
        SqlScope s(m_store.Db().Prepare("SELECT folder FROM searches WHERE (state & ?1) <> 0"));
        s->Bind(1, static_cast<int64_t>(SEARCH_RUNNING));
        while (s->Step()) {
            folders.push_back(s->Int(0));
        }
    }
    std::vector<std::shared_ptr<const SearchCriteria>> out;
    for (int64_t folder : folders) {
        try {
            if (auto c = Load(folder)) {
                out.push_back(std::move(c));
            }
        } catch (const StoreError &) {
            // Criteria the file no longer holds whole match nothing.
        }
    }
    return out;
}

bool SearchFolders::Current(int64_t folder, int64_t generation)
{
    std::lock_guard guard(m_store.Lock());
    SqlScope s(m_store.Db().Prepare("SELECT generation, state FROM searches WHERE folder = ?1"));
    s->Bind(1, folder);
    return s->Step() && s->Int(0) == generation && (s->Int(1) & SEARCH_RUNNING);
}

void SearchFolders::Clear(int64_t folder)
{
    SqlScope s(m_store.Db().Prepare("DELETE FROM search_results WHERE folder = ?1"));
    s->Bind(1, folder);
    s->Run();
    if (m_changes && m_store.Db().Changes() > 0) {
        m_changes->Reload(folder);
        m_changes->Touched(folder);
    }
}

int64_t SearchFolders::Set(int64_t folder, const std::vector<BYTE> *restriction, const std::vector<int64_t> *containers,
                           ULONG flags)
{
    SqlTransaction txn(m_store.Db());
    auto row = m_store.Object(folder);
    if (!row || row->kind != kNodeFolder) {
        throw StoreError(MAPI_E_OBJECT_DELETED);
    }
    if (m_store.FolderType(folder) != FOLDER_SEARCH) {
        throw StoreError(MAPI_E_NO_SUPPORT);
    }
    const auto old = Get(folder);
    if (!old && (!restriction || !containers)) {
        throw StoreError(MAPI_E_NOT_INITIALIZED);
    }
    SearchCriteria next = old.value_or(SearchCriteria{});
    if (restriction) {
        next.restriction = *restriction;
    }
    if (containers) {
        for (int64_t c : *containers) {
            auto r = m_store.Object(c);
            if (!r || r->kind != kNodeFolder) {
                throw StoreError(MAPI_E_NOT_FOUND);
            }
        }
        next.containers = *containers;
    }
    if (flags & RECURSIVE_SEARCH) {
        next.state |= SEARCH_RECURSIVE;
    } else if (flags & SHALLOW_SEARCH) {
        next.state &= ~SEARCH_RECURSIVE;
    }
    if (flags & FOREGROUND_SEARCH) {
        next.state |= SEARCH_FOREGROUND;
    } else if (flags & BACKGROUND_SEARCH) {
        next.state &= ~SEARCH_FOREGROUND;
    }
    const bool running = old && (old->state & SEARCH_RUNNING);
    // A stopped search keeps what it found; a new search, a restart or new criteria for a running
    // search start over.
    const bool restart = !(flags & STOP_SEARCH) && (!old || (flags & RESTART_SEARCH) || running);
    next.state &= ~(SEARCH_RUNNING | SEARCH_REBUILD);
    if (restart) {
        next.state |= SEARCH_RUNNING | SEARCH_REBUILD;
        Clear(folder);
    }
    next.generation = (old ? old->generation : 0) + 1;
    SqlScope s(m_store.Db().Prepare("INSERT OR REPLACE INTO searches (folder, state, generation, restriction, containers) "
                                    "VALUES (?1, ?2, ?3, ?4, ?5)"));
    s->Bind(1, folder).Bind(2, static_cast<int64_t>(next.state)).Bind(3, next.generation);
    s->BindBlob(4, next.restriction).BindBlob(5, PackOids(next.containers));
    s->Run();
    txn.Commit();
    return restart ? next.generation : 0;
}

std::vector<int64_t> SearchFolders::Scope(const SearchCriteria &criteria)
{
    std::vector<int64_t> out;
    std::set<int64_t> seen;
    std::vector<int64_t> pending(criteria.containers.rbegin(), criteria.containers.rend());
    while (!pending.empty()) {
        const int64_t folder = pending.back();
        pending.pop_back();
        auto row = m_store.Object(folder);
        if (!row || row->kind != kNodeFolder || !seen.insert(folder).second ||
            m_store.FolderType(folder) == FOLDER_SEARCH) {
            continue;
        }
        out.push_back(folder);
        if (criteria.state & SEARCH_RECURSIVE) {
            const auto children = m_store.Children(folder, kNodeFolder);
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                pending.push_back(it->oid);
            }
        }
    }
    return out;
}

bool SearchFolders::InScope(const SearchCriteria &criteria, const std::vector<int64_t> &ancestry) const
{
    if (ancestry.empty()) {
        return false;
    }
    const size_t levels = (criteria.state & SEARCH_RECURSIVE) ? ancestry.size() : 1;
    for (size_t i = 0; i < levels; ++i) {
        if (std::find(criteria.containers.begin(), criteria.containers.end(), ancestry[i]) != criteria.containers.end()) {
            return true;
        }
    }
    return false;
}

bool SearchFolders::Rebuild(int64_t folder, int64_t generation, const std::function<void(ChangeSet &)> &flush)
{
    std::shared_ptr<const SearchCriteria> criteria;
    std::vector<int64_t> folders;
    {
        std::lock_guard guard(m_store.Lock());
        criteria = Load(folder);
        if (!criteria || criteria->generation != generation || !(criteria->state & SEARCH_RUNNING)) {
            return false;
        }
        folders = Scope(*criteria);
    }
    // Only the values the restriction reads are fetched, one index range per folder and property.
    std::set<ULONG> ids;
    KvxMapi::RestrictionEvaluator::ForEachTag(*criteria->decoded, [&ids](ULONG tag) { ids.insert(PROP_ID(tag)); });

    ChangeSet announce(m_store);
    size_t unannounced = 0;
    for (int64_t parent : folders) {
        // One folder at a time in one write transaction: nothing changes between reading a message
        // and listing it. The reads use the indexes alone.
        SqlTransaction txn(m_store.Db());
        if (!Current(folder, generation)) {
            return false;
        }
        std::vector<int64_t> candidates;
        {
            SqlScope s(m_store.Db().Prepare(
                "SELECT oid FROM objects WHERE parent = ?1 AND kind = ?2 AND oid <> ?1 ORDER BY oid"));
            s->Bind(1, parent).Bind(2, static_cast<int64_t>(kNodeMessage));
            while (s->Step()) {
                candidates.push_back(s->Int(0));
            }
        }
        struct Found {
            int64_t oid;
            ULONG id;
            Cell cell;
        };
        std::vector<Found> found;
        found.reserve(candidates.size() * ids.size());
        for (ULONG id : ids) {
            SqlScope p(m_store.Db().Prepare("SELECT oid, type, value FROM props WHERE parent = ?1 AND id = ?2"));
            p->Bind(1, parent).Bind(2, static_cast<int64_t>(id));
            while (p->Step()) {
                Cell c = PropCodec::Read(*p, 2, static_cast<ULONG>(p->Int(1)));
                if (c.IsBytes() && c.Size() >= PropCodec::kIndexedBytes) {
                    // The index keeps a prefix of a large value: the whole one is read if needed.
                    if (auto whole = m_store.LoadProp(p->Int(0), id)) {
                        c = *whole;
                    }
                }
                found.push_back({p->Int(0), id, std::move(c)});
            }
        }
        std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.oid < b.oid; });
        size_t added = 0;
        auto next = found.begin();
        for (int64_t oid : candidates) {
            Store::PropList values;
            for (; next != found.end() && next->oid <= oid; ++next) {
                if (next->oid == oid) {
                    values.emplace_back(next->id, std::move(next->cell));
                }
            }
            SearchRow row(m_store, {oid, kNodeMessage, parent, 0, 0}, std::move(values));
            if (row.Matches(*criteria->decoded)) {
                SqlScope s(m_store.Db().Prepare("INSERT OR IGNORE INTO search_results (folder, oid) VALUES (?1, ?2)"));
                s->Bind(1, folder).Bind(2, oid);
                s->Run();
                ++added;
            }
        }
        txn.Commit();
        unannounced += added;
        if (unannounced >= kAnnounceBatch) {
            announce.Reload(folder);
            announce.Touched(folder);
            flush(announce);
            announce = ChangeSet(m_store);
            unannounced = 0;
        }
    }

    {
        SqlTransaction txn(m_store.Db());
        if (!Current(folder, generation)) {
            return false;
        }
        SqlScope s(m_store.Db().Prepare("UPDATE searches SET state = state & ?2 WHERE folder = ?1"));
        s->Bind(1, folder).Bind(2, ~static_cast<int64_t>(SEARCH_REBUILD));
        s->Run();
        txn.Commit();
    }
    auto row = m_store.Object(folder);
    announce.Reload(folder);
    announce.Touched(folder);
    announce.SearchComplete(folder, row ? row->parent : 0);
    flush(announce);
    return true;
}

std::vector<std::pair<int64_t, int64_t>> SearchFolders::Unfinished()
{
    std::lock_guard guard(m_store.Lock());
    SqlScope s(m_store.Db().Prepare("SELECT folder, generation FROM searches WHERE (state & ?1) = ?1"));
    s->Bind(1, static_cast<int64_t>(SEARCH_RUNNING | SEARCH_REBUILD));
    std::vector<std::pair<int64_t, int64_t>> out;
    while (s->Step()) {
        out.emplace_back(s->Int(0), s->Int(1));
    }
    return out;
}

bool SearchFolders::Any()
{
    std::lock_guard guard(m_store.Lock());
    SqlScope s(m_store.Db().Prepare("SELECT 1 FROM searches LIMIT 1"));
    return s->Step();
}

void SearchFolders::Refresh(const std::vector<int64_t> &messages)
{
    std::lock_guard guard(m_store.Lock());
    if (messages.empty() || !Any()) {
        return;
    }
    const auto active = Active();
    for (int64_t oid : messages) {
        auto row = m_store.Object(oid);
        if (!row || row->kind != kNodeMessage) {
            continue;
        }
        std::vector<int64_t> listed;
        {
            SqlScope s(m_store.Db().Prepare("SELECT folder FROM search_results WHERE oid = ?1"));
            s->Bind(1, oid);
            while (s->Step()) {
                listed.push_back(s->Int(0));
            }
        }
        if (active.empty() && listed.empty()) {
            continue;
        }
        const std::vector<int64_t> ancestry = m_store.Ancestry(row->parent);
        std::unique_ptr<SearchRow> values;
        for (const auto &criteria : active) {
            const bool was = std::find(listed.begin(), listed.end(), criteria->folder) != listed.end();
            bool match = false;
            if (InScope(*criteria, ancestry)) {
                if (!values) {
                    values = std::make_unique<SearchRow>(m_store, *row, m_store.LoadProps(oid));
                }
                match = values->Matches(*criteria->decoded);
            }
            if (match && !was) {
                SqlScope s(m_store.Db().Prepare("INSERT OR IGNORE INTO search_results (folder, oid) VALUES (?1, ?2)"));
                s->Bind(1, criteria->folder).Bind(2, oid);
                s->Run();
            } else if (!match && was) {
                SqlScope s(m_store.Db().Prepare("DELETE FROM search_results WHERE folder = ?1 AND oid = ?2"));
                s->Bind(1, criteria->folder).Bind(2, oid);
                s->Run();
            }
            if (m_changes && (match || was)) {
                m_changes->Member(criteria->folder, oid,
                                  match == was ? fnevObjectModified : (match ? fnevObjectCreated : fnevObjectDeleted));
                if (match != was) {
                    m_changes->Touched(criteria->folder);
                }
            }
        }
        // A stopped search keeps listing the message as it now is.
        for (int64_t folder : listed) {
            const bool isActive = std::any_of(active.begin(), active.end(),
                                              [folder](const auto &c) { return c->folder == folder; });
            if (!isActive && m_changes) {
                m_changes->Member(folder, oid, fnevObjectModified);
            }
        }
    }
}

void SearchFolders::Forget(int64_t message)
{
    std::lock_guard guard(m_store.Lock());
    if (!m_changes || !Any()) {
        return;
    }
    SqlScope s(m_store.Db().Prepare("SELECT folder FROM search_results WHERE oid = ?1"));
    s->Bind(1, message);
    while (s->Step()) {
        m_changes->Member(s->Int(0), message, fnevObjectDeleted);
        m_changes->Touched(s->Int(0));
    }
}

std::vector<int64_t> SearchFolders::Results(int64_t folder)
{
    std::lock_guard guard(m_store.Lock());
    SqlScope s(m_store.Db().Prepare("SELECT oid FROM search_results WHERE folder = ?1 ORDER BY oid"));
    s->Bind(1, folder);
    std::vector<int64_t> out;
    while (s->Step()) {
        out.push_back(s->Int(0));
    }
    return out;
}

bool SearchFolders::Contains(int64_t folder, int64_t message)
{
    std::lock_guard guard(m_store.Lock());
    SqlScope s(m_store.Db().Prepare("SELECT 1 FROM search_results WHERE folder = ?1 AND oid = ?2"));
    s->Bind(1, folder).Bind(2, message);
    return s->Step();
}

ULONG SearchFolders::Count(int64_t folder)
{
    std::lock_guard guard(m_store.Lock());
    SqlScope s(m_store.Db().Prepare("SELECT COUNT(*) FROM search_results WHERE folder = ?1"));
    s->Bind(1, folder);
    s->Step();
    return static_cast<ULONG>(s->Int(0));
}

ULONG SearchFolders::CountUnread(int64_t folder)
{
    std::lock_guard guard(m_store.Lock());
    SqlScope s(m_store.Db().Prepare(
        "SELECT COUNT(*) FROM search_results r JOIN props p ON p.oid = r.oid AND p.id = ?2 "
        "WHERE r.folder = ?1 AND p.type = ?3 AND (p.value & 1) <> 0"));
    s->Bind(1, folder).Bind(2, static_cast<int64_t>(PROP_ID(PR_MESSAGE_FLAGS))).Bind(3, static_cast<int64_t>(PT_LONG));
    s->Step();
    const ULONG read = static_cast<ULONG>(s->Int(0));
    const ULONG all = Count(folder);
    return all > read ? all - read : 0;
}

}  // namespace KvxPst
