// One store file: the SQLite database, its schema and fixed folders, and the rows every object of
// the store is made of (objects, their properties, large values, recipients). The folder, message
// and table classes work through it; it serialises them on its connection's lock.
//
// File format (one SQLite database, UTF-16 text, WAL journal):
//   meta(name, value)                 store key, fixed folders, next free object id
//   objects(oid, kind, parent, num, version)
//                                     every folder, message, attachment and embedded message;
//                                     kind is the node kind, num an attachment's number, version
//                                     counts saves (another open copy detects them)
//   props(oid, id, type, parent, big, value) WITHOUT ROWID, primary key (oid, id)
//                                     one value per property id; parent repeats the object's parent
//                                     so that the index (parent, id, type, value) answers table
//                                     restrictions and sorts; a value longer than 512 bytes keeps a
//                                     prefix here, big its whole size, and the whole in bigprops
//   bigprops(oid, id, data)           large values
//   recipients(oid, rowid, props)     a message's recipient rows, each a packed property list
//   names(id, guid, kind, lid, name)  named properties
//   receive(class, folder)            receive folders by message class
//   outgoing(oid, folder, flags, time) messages handed to the spooler
//   searches(folder, state, generation, restriction, containers)
//                                     a search folder's criteria and whether it is active
//   search_results(folder, oid)       the messages a search folder lists
#pragma once

#include "Cell.h"
#include "EntryId.h"
#include "NamedPropMap.h"

#include "db/SqlDatabase.h"

#include <windows.h>
#include <mapidefs.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KvxPst {

class SearchCache;

class Store {
public:
    static constexpr int64_t kStoreOid = 1;

    struct ObjectRow {
        int64_t oid = 0;
        ULONG kind = 0;
        int64_t parent = 0;
        ULONG num = 0;
        int64_t version = 0;
    };

    // Opens the file; a missing file is created (with key and name) when create is set. A file that
    // is not a store, or is damaged, gives MAPI_E_CORRUPT_STORE; a missing one MAPI_E_NOT_FOUND.
    static std::shared_ptr<Store> Open(const std::filesystem::path &path, bool create, const MAPIUID &newKey,
                                       const std::wstring &displayName);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    const std::filesystem::path &Path() const { return m_path; }
    const MAPIUID &Key() const { return m_key; }
    SqlDatabase &Db() { return *m_db; }
    std::recursive_mutex &Lock() { return m_db->Lock(); }
    NamedPropMap &Names() { return m_names; }

    int64_t RootOid() const { return m_root; }
    int64_t IpmOid() const { return m_ipm; }
    int64_t WastebasketOid() const { return m_wastebasket; }
    int64_t FinderOid() const { return m_finder; }
    // The criteria of the store's search folders, decoded once for every object of the store.
    SearchCache &Searches() { return *m_searches; }
    // True the first time it is asked after the file was opened in this process.
    bool FirstLogon() { return !m_loggedOn.exchange(true); }

    // A fresh object id, given out once across every process of the file. Never inside a
    // transaction (the reservation commits on its own).
    int64_t ReserveOid();

    std::optional<ObjectRow> Object(int64_t oid);
    std::vector<ObjectRow> Children(int64_t parent, ULONG kind);
    ULONG CountChildren(int64_t parent, ULONG kind);
    // Messages of a folder without MSGFLAG_READ.
    ULONG CountUnread(int64_t folder);
    // PR_FOLDER_TYPE of a folder (FOLDER_GENERIC when it has none).
    ULONG FolderType(int64_t folder);
    // The folder and the folders above it, nearest first.
    std::vector<int64_t> Ancestry(int64_t folder);

    // Properties of an object; values cut in the file come back lazy.
    std::vector<std::pair<ULONG, Cell>> LoadProps(int64_t oid);
    // One property (lazy values loaded whole), or nothing.
    std::optional<Cell> LoadProp(int64_t oid, ULONG id);
    std::vector<BYTE> LoadWhole(int64_t oid, ULONG id);

    // Writes, inside the caller's transaction.
    void InsertObject(const ObjectRow &row);
    void WriteProp(int64_t oid, int64_t parent, ULONG id, const Cell &cell);
    void DeleteProp(int64_t oid, ULONG id);
    void DeleteProps(int64_t oid);
    // An object, everything below it and everything that refers to it.
    void DeleteTree(int64_t oid);
    void BumpVersion(int64_t oid);

    // Recipients of a message, each a list of (id, value).
    using PropList = std::vector<std::pair<ULONG, Cell>>;
    std::vector<std::pair<ULONG, PropList>> LoadRecipients(int64_t oid);
    void WriteRecipients(int64_t oid, const std::vector<std::pair<ULONG, PropList>> &rows);

    // A checkpoint of the journal into the file (fast shutdown).
    void Checkpoint();
    // Rewrites the file without the space deleted objects left (VACUUM) and folds the journal back
    // into it, so that the file shrinks. Every object stays as it is. Not inside a transaction.
    void Compact();

private:
    Store(const std::filesystem::path &path, std::unique_ptr<SqlDatabase> db);
    void Create(const MAPIUID &key, const std::wstring &displayName);
    void Validate();
    int64_t MetaInt(const char *name);
    void SetMeta(const char *name, int64_t value);
    int64_t NewFolder(int64_t parent, const std::wstring &name, ULONG folderType, bool hidden);

    std::filesystem::path m_path;
    std::unique_ptr<SqlDatabase> m_db;
    NamedPropMap m_names;
    MAPIUID m_key{};
    int64_t m_root = 0, m_ipm = 0, m_wastebasket = 0, m_finder = 0;
    int64_t m_nextOid = 0, m_endOid = 0;  // reserved block
    std::unique_ptr<SearchCache> m_searches;
    std::atomic<bool> m_loggedOn{false};
};

}  // namespace KvxPst
