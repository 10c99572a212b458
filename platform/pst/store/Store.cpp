/*
 * Opens, creates and checks a store file, and turns reads and writes of objects, properties and
 * recipients into SQL on one connection. Open runs Create for a new file and then Validate in
 * either case, and only Validate fills the fixed folder ids. The public reads take the
 * connection's recursive lock, so they can call one another. The row writers take neither lock nor
 * transaction and rely on the caller for both. Large values are split between props and bigprops,
 * and the loaders put them together again or return them lazy.
 */
#include "Store.h"

#include "PropCodec.h"
#include "SearchFolders.h"
#include "StoreError.h"
#include "StoreFileHeader.h"

#include "db/SqlTransaction.h"

#include <mapicode.h>
#include <mapitags.h>

#include "KvxMapiStoreProvider.h"

#include <cstring>
#include <system_error>

namespace KvxPst {

namespace {

constexpr int64_t kApplicationId = StoreFileHeader::kApplicationId;
// Validate accepts versions 1 up to this one. The number is repeated as a literal in the
// user_version statements of Create and Validate, so a new version has to change those as well.
constexpr int64_t kSchemaVersion = 2;
constexpr int64_t kReserveBlock = 64;

// KVXTEXT is not one of SQLite's built-in collations, so a connection must have it registered
// before it can compare or index props.value. Names are unique by lid for kind 0 and by name for
// kind 1, through two partial indexes.
const char *const kSchema = R"SQL(
CREATE TABLE meta (name TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE objects (oid INTEGER PRIMARY KEY, kind INTEGER NOT NULL, parent INTEGER NOT NULL,
                      num INTEGER NOT NULL DEFAULT 0, version INTEGER NOT NULL DEFAULT 1);
CREATE INDEX objects_by_parent ON objects (parent, kind);
CREATE TABLE props (oid INTEGER NOT NULL, id INTEGER NOT NULL, type INTEGER NOT NULL,
                    parent INTEGER NOT NULL, big INTEGER NOT NULL DEFAULT 0, value COLLATE KVXTEXT,
                    PRIMARY KEY (oid, id)) WITHOUT ROWID;
CREATE INDEX props_by_value ON props (parent, id, type, value);
CREATE TABLE bigprops (oid INTEGER NOT NULL, id INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY (oid, id));
CREATE TABLE recipients (oid INTEGER NOT NULL, rowid_ INTEGER NOT NULL, props BLOB NOT NULL,
                         PRIMARY KEY (oid, rowid_)) WITHOUT ROWID;
CREATE TABLE names (id INTEGER PRIMARY KEY, guid BLOB NOT NULL, kind INTEGER NOT NULL, lid INTEGER, name TEXT);
CREATE UNIQUE INDEX names_by_lid ON names (guid, lid) WHERE kind = 0;
CREATE UNIQUE INDEX names_by_name ON names (guid, name) WHERE kind = 1;
CREATE TABLE receive (class TEXT PRIMARY KEY COLLATE NOCASE, folder INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE outgoing (oid INTEGER PRIMARY KEY, folder INTEGER NOT NULL, flags INTEGER NOT NULL, time INTEGER NOT NULL);
)SQL";

// What version 2 added: search folders.
const char *const kSearchSchema = R"SQL(
CREATE TABLE searches (folder INTEGER PRIMARY KEY, state INTEGER NOT NULL, generation INTEGER NOT NULL,
                       restriction BLOB NOT NULL, containers BLOB NOT NULL);
CREATE TABLE search_results (folder INTEGER NOT NULL, oid INTEGER NOT NULL, PRIMARY KEY (folder, oid)) WITHOUT ROWID;
CREATE INDEX search_results_by_oid ON search_results (oid);
)SQL";

FILETIME Now()
{
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    return ft;
}

// Committed pages can still sit in the -wal file, and then a main file shorter than its page count
// is normal. If the journal's size can't be read, file_size returns its largest value, so the
// journal counts as present.
bool HasJournal(const std::filesystem::path &path)
{
    std::error_code ec;
    auto wal = path;
    wal += L"-wal";
    return std::filesystem::exists(wal, ec) && std::filesystem::file_size(wal, ec) > 0;
}

}  // namespace

std::shared_ptr<Store> Store::Open(const std::filesystem::path &path, bool create, const MAPIUID &newKey,
                                   const std::wstring &displayName)
{
    std::error_code ec;
    // The error_code overload returns false on failure instead of throwing, so a path that can't
    // be examined is treated as a missing file.
    const bool exists = std::filesystem::exists(path, ec);
    if (!exists && !create) {
        throw StoreError(MAPI_E_NOT_FOUND);
    }
    if (exists && std::filesystem::is_directory(path, ec)) {
        throw StoreError(MAPI_E_NOT_FOUND);
    }
    std::unique_ptr<SqlDatabase> db;
    try {
        db = std::make_unique<SqlDatabase>(path, !exists);
    } catch (const SqlError &e) {
        throw StoreError(exists ? e.ToHResult() : MAPI_E_NOT_FOUND);
    }
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<Store> store(new Store(path, std::move(db)));
    try {
        if (!exists) {
            store->Create(newKey, displayName);
        }
        store->Validate();
    } catch (const SqlError &e) {
        const HRESULT hr = e.ToHResult();
        // An SQL error without a more specific code, met while the file is set up or checked, is
        // reported as a corrupt store. More specific codes pass through unchanged.
        throw StoreError(hr == MAPI_E_CALL_FAILED ? MAPI_E_CORRUPT_STORE : hr);
    }
    return store;
}

Store::Store(const std::filesystem::path &path, std::unique_ptr<SqlDatabase> db)
    : m_path(path), m_db(std::move(db)), m_names(*m_db), m_searches(std::make_unique<SearchCache>())
{
}

// Defined here because the header only forward-declares SearchCache, and the unique_ptr needs the
// complete type to destroy it.
Store::~Store() = default;

void Store::Create(const MAPIUID &key, const std::wstring &displayName)
{
    // SQLite fixes the text encoding when the first table is created, so this has to come before
    // the schema. The switch to WAL also stays ahead of the transaction, since the journal mode
    // can't be changed to WAL inside one.
    m_db->Exec("PRAGMA encoding = 'UTF-16le'");
    m_db->Exec("PRAGMA journal_mode = WAL");
    SqlTransaction txn(*m_db);
    m_db->Exec(kSchema);
    m_db->Exec(kSearchSchema);
    m_db->Exec("PRAGMA application_id = 1263944770");  // kApplicationId
    m_db->Exec("PRAGMA user_version = 2");             // kSchemaVersion
    {
        SqlScope s(m_db->Prepare("INSERT INTO meta (name, value) VALUES ('key', ?1)"));
        s->BindBlob(1, {reinterpret_cast<const unsigned char *>(&key), sizeof(key)});
        s->Run();
    }
    SetMeta("next_oid", kStoreOid + 1);
    m_key = key;
    InsertObject({kStoreOid, kNodeStore, 0, 0, 1});
    WriteProp(kStoreOid, 0, PROP_ID(PR_DISPLAY_NAME_W), PropCodec::Text(displayName));
    // The fixed folders take the first ids, in one transaction with the schema.
    m_nextOid = kStoreOid + 1;
    // The fixed folders draw on a hand-made block because ReserveOid would commit a transaction of
    // its own inside this one. With the store at 1, the block is 2 to 9: root gets 2, the top
    // folder 3, Deleted Items 4 and Finder 5. Ids 6 to 9 stay unused and next_oid becomes 10.
    m_endOid = m_nextOid + 8;
    SetMeta("next_oid", m_endOid);
    const int64_t root = NewFolder(0, L"", FOLDER_ROOT, false);
    const int64_t ipm = NewFolder(root, L"Top of Personal Folders", FOLDER_GENERIC, false);
    const int64_t trash = NewFolder(ipm, L"Deleted Items", FOLDER_GENERIC, false);
    const int64_t finder = NewFolder(root, L"Finder", FOLDER_GENERIC, true);
    SetMeta("root", root);
    SetMeta("ipm", ipm);
    SetMeta("wastebasket", trash);
    SetMeta("finder", finder);
    txn.Commit();
    // An empty block makes the first ReserveOid read next_oid from the file.
    m_nextOid = m_endOid = 0;
}

// Takes the next id straight from m_nextOid, so the caller must have set up a block first. A
// parent of 0 means the root, which is stored as its own parent; child queries and Ancestry have
// to allow for that. Each property row repeats the parent for the index on props.
int64_t Store::NewFolder(int64_t parent, const std::wstring &name, ULONG folderType, bool hidden)
{
    const int64_t oid = m_nextOid++;
    InsertObject({oid, kNodeFolder, parent ? parent : oid, 0, 1});
    WriteProp(oid, parent ? parent : oid, PROP_ID(PR_DISPLAY_NAME_W), PropCodec::Text(name));
    WriteProp(oid, parent ? parent : oid, PROP_ID(PR_FOLDER_TYPE), PropCodec::Long(static_cast<LONG>(folderType)));
    const FILETIME now = Now();
    WriteProp(oid, parent ? parent : oid, PROP_ID(PR_CREATION_TIME), PropCodec::Time(now));
    WriteProp(oid, parent ? parent : oid, PROP_ID(PR_LAST_MODIFICATION_TIME), PropCodec::Time(now));
    if (hidden) {
        WriteProp(oid, parent, PROP_ID(PR_ATTR_HIDDEN), PropCodec::Boolean(true));
    }
    return oid;
}

// The application id and version are checked before anything is written, so a foreign database is
// refused without being changed. A newly created file passes through here as well, because Create
// leaves the folder ids only in meta.
void Store::Validate()
{
    {
        SqlScope s(m_db->Prepare("PRAGMA application_id"));
        if (!s->Step() || s->Int(0) != kApplicationId) {
            throw StoreError(MAPI_E_CORRUPT_STORE);
        }
    }
    int64_t version = 0;
    {
        SqlScope s(m_db->Prepare("PRAGMA user_version"));
        if (!s->Step() || s->Int(0) < 1 || s->Int(0) > kSchemaVersion) {
            throw StoreError(MAPI_E_CORRUPT_STORE);
        }
        version = s->Int(0);
    }
    // A file cut short: the header promises more pages than the file (and its journal) holds.
    {
        SqlScope count(m_db->Prepare("PRAGMA page_count"));
        SqlScope size(m_db->Prepare("PRAGMA page_size"));
        if (!count->Step() || !size->Step()) {
            throw StoreError(MAPI_E_CORRUPT_STORE);
        }
        std::error_code ec;
        const auto onDisk = std::filesystem::file_size(m_path, ec);
        // With 10 pages of 4096 bytes the file must hold at least 40960 bytes; one of 36864 is
        // refused. A longer file passes, and a size that can't be read skips the test.
        if (!ec && !HasJournal(m_path) &&
            onDisk < static_cast<uintmax_t>(count->Int(0)) * static_cast<uintmax_t>(size->Int(0))) {
            throw StoreError(MAPI_E_CORRUPT_STORE);
        }
    }
    m_db->Exec("PRAGMA journal_mode = WAL");
    // Unlike the journal mode, which the file remembers, this setting and the two below belong to
    // the connection and must be repeated at each open.
    m_db->Exec("PRAGMA synchronous = NORMAL");
    // A statement that changes many rows keeps its undo pages in memory, not in a temporary file
    // (which costs a file creation per statement); the page cache holds a folder's index ranges.
    m_db->Exec("PRAGMA temp_store = MEMORY");
    // SQLite reads a negative cache size as KiB, so this is 32 MiB whatever the page size.
    m_db->Exec("PRAGMA cache_size = -32768");
    if (version < 2) {
        // A file of the first version gains the search tables (another process may have just done so).
        SqlTransaction txn(*m_db);
        SqlScope s(m_db->Prepare("PRAGMA user_version"));
        // The version is read again inside the transaction, because the earlier value may be out
        // of date and creating the search tables a second time would fail.
        if (s->Step() && s->Int(0) < 2) {
            m_db->Exec(kSearchSchema);
            m_db->Exec("PRAGMA user_version = 2");
        }
        txn.Commit();
    }
    {
        SqlScope s(m_db->Prepare("SELECT value FROM meta WHERE name = 'key'"));
        // The length is checked first because the copy below reads exactly sizeof(MAPIUID) bytes.
        if (!s->Step() || s->Blob(0).size() != sizeof(MAPIUID)) {
            throw StoreError(MAPI_E_CORRUPT_STORE);
        }
        std::memcpy(&m_key, s->Blob(0).data(), sizeof(MAPIUID));
    }
    m_root = MetaInt("root");
    m_ipm = MetaInt("ipm");
    m_wastebasket = MetaInt("wastebasket");
    m_finder = MetaInt("finder");
    // Later code uses these ids without looking them up again, so a file in which one is missing
    // or is not a folder is refused here.
    for (int64_t oid : {m_root, m_ipm, m_wastebasket, m_finder}) {
        auto row = Object(oid);
        if (!row || row->kind != kNodeFolder) {
            throw StoreError(MAPI_E_CORRUPT_STORE);
        }
    }
    if (!Object(kStoreOid)) {
        throw StoreError(MAPI_E_CORRUPT_STORE);
    }
}

// There is no default: a missing name or a value that is not an integer means a damaged store. The
// type needs checking because meta.value has no declared type. The name is widened character by
// character, which suits plain ASCII names only.
int64_t Store::MetaInt(const char *name)
{
    SqlScope s(m_db->Prepare("SELECT value FROM meta WHERE name = ?1"));
    s->BindText(1, std::wstring(name, name + std::strlen(name)));
    if (!s->Step() || s->ColumnType(0) != SQLITE_INTEGER) {
        throw StoreError(MAPI_E_CORRUPT_STORE);
    }
    return s->Int(0);
}

void Store::SetMeta(const char *name, int64_t value)
{
    SqlScope s(m_db->Prepare("INSERT OR REPLACE INTO meta (name, value) VALUES (?1, ?2)"));
    s->BindText(1, std::wstring(name, name + std::strlen(name))).Bind(2, value);
    s->Run();
}

// Hands out ids from the half-open range m_nextOid to m_endOid and claims another 64 when it is
// used up. If next_oid is 10, the file moves on to 74 and this process gives out 10 to 73. The
// members change only after the commit, so a failed claim gives out nothing. Ids left over when
// the process ends are never reused, so gaps are normal.
int64_t Store::ReserveOid()
{
    std::lock_guard guard(Lock());
    if (m_nextOid == 0 || m_nextOid >= m_endOid) {
        SqlTransaction txn(*m_db);
        const int64_t first = MetaInt("next_oid");
        SetMeta("next_oid", first + kReserveBlock);
        txn.Commit();
        m_nextOid = first;
        m_endOid = first + kReserveBlock;
    }
    return m_nextOid++;
}

std::optional<Store::ObjectRow> Store::Object(int64_t oid)
{
    std::lock_guard guard(Lock());
    SqlScope s(m_db->Prepare("SELECT kind, parent, num, version FROM objects WHERE oid = ?1"));
    s->Bind(1, oid);
    if (!s->Step()) {
        return std::nullopt;
    }
    return ObjectRow{oid, static_cast<ULONG>(s->Int(0)), s->Int(1), static_cast<ULONG>(s->Int(2)), s->Int(3)};
}

std::vector<Store::ObjectRow> Store::Children(int64_t parent, ULONG kind)
{
    std::lock_guard guard(Lock());
    // The root is its own parent, and the last condition keeps it from being listed as its own
    // child. CountChildren repeats the condition so that the two agree.
    SqlScope s(m_db->Prepare("SELECT oid, num, version FROM objects WHERE parent = ?1 AND kind = ?2 AND oid <> ?1 "
                             "ORDER BY oid"));
    s->Bind(1, parent).Bind(2, static_cast<int64_t>(kind));
    std::vector<ObjectRow> out;
    while (s->Step()) {
        out.push_back({s->Int(0), kind, parent, static_cast<ULONG>(s->Int(1)), s->Int(2)});
    }
    return out;
}

ULONG Store::CountChildren(int64_t parent, ULONG kind)
{
    std::lock_guard guard(Lock());
    SqlScope s(m_db->Prepare("SELECT COUNT(*) FROM objects WHERE parent = ?1 AND kind = ?2 AND oid <> ?1"));
    s->Bind(1, parent).Bind(2, static_cast<int64_t>(kind));
    // COUNT(*) yields one row even when nothing matches, so the result of Step needs no test.
    s->Step();
    return static_cast<ULONG>(s->Int(0));
}

// Counts the read messages and subtracts them from the total, so a message without a
// PR_MESSAGE_FLAGS row counts as unread: 10 messages with 7 marked read give 3. The subquery keeps
// subfolders out, since their property rows carry the same parent. The final comparison keeps the
// unsigned difference from wrapping.
ULONG Store::CountUnread(int64_t folder)
{
    std::lock_guard guard(Lock());
    SqlScope s(m_db->Prepare("SELECT COUNT(*) FROM props WHERE parent = ?1 AND id = ?2 AND type = ?3 "
                             "AND (value & 1) <> 0 AND oid IN (SELECT oid FROM objects WHERE parent = ?1 AND kind = ?4)"));
    s->Bind(1, folder).Bind(2, static_cast<int64_t>(PROP_ID(PR_MESSAGE_FLAGS)));
    s->Bind(3, static_cast<int64_t>(PT_LONG)).Bind(4, static_cast<int64_t>(kNodeMessage));
    s->Step();
    const ULONG read = static_cast<ULONG>(s->Int(0));
    const ULONG all = CountChildren(folder, kNodeMessage);
    return all > read ? all - read : 0;
}

ULONG Store::FolderType(int64_t folder)
{
    auto cell = LoadProp(folder, PROP_ID(PR_FOLDER_TYPE));
    return cell && cell->type == PT_LONG ? static_cast<ULONG>(cell->i) : FOLDER_GENERIC;
}

// In a new store, Deleted Items gives 4, 3, 2, and the walk ends at the root because it is its own
// parent. A folder of 0 gives an empty list, while an id without a row is still listed before the
// walk stops. The size limit ends the loop at 1025 entries if damaged parents form a circle.
std::vector<int64_t> Store::Ancestry(int64_t folder)
{
    std::lock_guard guard(Lock());
    std::vector<int64_t> out;
    for (int64_t at = folder; at;) {
        out.push_back(at);
        auto row = Object(at);
        if (!row || row->parent == at || out.size() > 1024) {
            break;
        }
        at = row->parent;
    }
    return out;
}

std::vector<std::pair<ULONG, Cell>> Store::LoadProps(int64_t oid)
{
    std::lock_guard guard(Lock());
    SqlScope s(m_db->Prepare("SELECT id, type, big, value FROM props WHERE oid = ?1"));
    s->Bind(1, oid);
    std::vector<std::pair<ULONG, Cell>> out;
    while (s->Step()) {
        const ULONG type = static_cast<ULONG>(s->Int(1));
        Cell c = PropCodec::Read(*s, 3, type);
        // A nonzero big is the full length of a value that has only its prefix in this row. The
        // prefix is dropped so that it can't be mistaken for the value; the cell keeps its type
        // and length, and LoadWhole fetches the bytes when they are needed.
        if (const int64_t big = s->Int(2)) {
            c.bytes.reset();
            c.lazySize = static_cast<uint32_t>(big);
        }
        out.emplace_back(static_cast<ULONG>(s->Int(0)), std::move(c));
    }
    return out;
}

std::optional<Cell> Store::LoadProp(int64_t oid, ULONG id)
{
    std::lock_guard guard(Lock());
    std::optional<Cell> out;
    bool big = false;
    {
        SqlScope s(m_db->Prepare("SELECT type, big, value FROM props WHERE oid = ?1 AND id = ?2"));
        s->Bind(1, oid).Bind(2, static_cast<int64_t>(id));
        if (!s->Step()) {
            return std::nullopt;
        }
        out = PropCodec::Read(*s, 2, static_cast<ULONG>(s->Int(0)));
        big = s->Int(1) != 0;
    }
    // The type comes from the props row and the bytes from bigprops, which stores no type.
    // LoadWhole takes the lock again, which works because the mutex is recursive.
    if (big) {
        out = PropCodec::FromWhole(out->type, LoadWhole(oid, id));
    }
    return out;
}

std::vector<BYTE> Store::LoadWhole(int64_t oid, ULONG id)
{
    std::lock_guard guard(Lock());
    SqlScope s(m_db->Prepare("SELECT data FROM bigprops WHERE oid = ?1 AND id = ?2"));
    s->Bind(1, oid).Bind(2, static_cast<int64_t>(id));
    // Callers come here only for values marked as big, so a missing row means the two tables
    // disagree and the store is damaged.
    if (!s->Step()) {
        throw StoreError(MAPI_E_CORRUPT_STORE);
    }
    const auto b = s->Blob(0);
    return std::vector<BYTE>(b.begin(), b.end());
}

void Store::InsertObject(const ObjectRow &row)
{
    SqlScope s(m_db->Prepare("INSERT INTO objects (oid, kind, parent, num, version) VALUES (?1, ?2, ?3, ?4, ?5)"));
    s->Bind(1, row.oid).Bind(2, static_cast<int64_t>(row.kind)).Bind(3, row.parent);
    // A version of 0, the default in ObjectRow, is stored as 1. This is a plain INSERT, so an oid
    // already in use fails on the primary key instead of replacing the object.
    s->Bind(4, static_cast<int64_t>(row.num)).Bind(5, row.version ? row.version : 1);
    s->Run();
}

// Stores a value longer than kIndexedBytes twice: a row in props for the index, with the full size
// in big, and the whole in bigprops. A value of 2000 bytes gets big = 2000, while one of exactly
// kIndexedBytes stays in props with big = 0. A lazy cell holds no bytes to write, so properties
// from LoadProps can be written back without loading their large values.
void Store::WriteProp(int64_t oid, int64_t parent, ULONG id, const Cell &cell)
{
    if (cell.Lazy()) {
        return;  // unchanged in the file
    }
    const size_t size = cell.IsBytes() && cell.bytes ? cell.bytes->size() : 0;
    const bool big = size > PropCodec::kIndexedBytes;
    {
        SqlScope s(m_db->Prepare("INSERT OR REPLACE INTO props (oid, id, type, parent, big, value) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
        s->Bind(1, oid).Bind(2, static_cast<int64_t>(id)).Bind(3, static_cast<int64_t>(cell.type));
        s->Bind(4, parent).Bind(5, static_cast<int64_t>(big ? size : 0));
        PropCodec::Bind(*s, 6, cell);
        s->Run();
    }
    if (big) {
        SqlScope s(m_db->Prepare("INSERT OR REPLACE INTO bigprops (oid, id, data) VALUES (?1, ?2, ?3)"));
        s->Bind(1, oid).Bind(2, static_cast<int64_t>(id)).BindBlob(3, *cell.bytes);
        s->Run();
    } else {
        // The property may have been large before, and its old bytes must not stay behind once
        // props says big = 0.
        SqlScope s(m_db->Prepare("DELETE FROM bigprops WHERE oid = ?1 AND id = ?2"));
        s->Bind(1, oid).Bind(2, static_cast<int64_t>(id));
        s->Run();
    }
}

void Store::DeleteProp(int64_t oid, ULONG id)
{
    SqlScope a(m_db->Prepare("DELETE FROM props WHERE oid = ?1 AND id = ?2"));
    a->Bind(1, oid).Bind(2, static_cast<int64_t>(id));
    a->Run();
    SqlScope b(m_db->Prepare("DELETE FROM bigprops WHERE oid = ?1 AND id = ?2"));
    b->Bind(1, oid).Bind(2, static_cast<int64_t>(id));
    b->Run();
}

void Store::DeleteProps(int64_t oid)
{
    SqlScope a(m_db->Prepare("DELETE FROM props WHERE oid = ?1"));
    a->Bind(1, oid);
    a->Run();
    SqlScope b(m_db->Prepare("DELETE FROM bigprops WHERE oid = ?1"));
    b->Bind(1, oid);
    b->Run();
}

// Works from the bottom up, so attachments and embedded messages go before the object that holds
// them. The deletes are separate statements, and only the caller's transaction makes them one
// step.
void Store::DeleteTree(int64_t oid)
{
    std::vector<int64_t> children;
    {
        // The child ids are collected first so that no query is still reading objects while the
        // nested calls delete from it. Leaving out the object itself keeps a self-parented root
        // from recursing without end.
        SqlScope s(m_db->Prepare("SELECT oid FROM objects WHERE parent = ?1 AND oid <> ?1"));
        s->Bind(1, oid);
        while (s->Step()) {
            children.push_back(s->Int(0));
        }
    }
    for (int64_t child : children) {
        DeleteTree(child);
    }
    DeleteProps(oid);
    SqlScope r(m_db->Prepare("DELETE FROM recipients WHERE oid = ?1"));
    r->Bind(1, oid);
    r->Run();
    SqlScope q(m_db->Prepare("DELETE FROM outgoing WHERE oid = ?1"));
    q->Bind(1, oid);
    q->Run();
    SqlScope f(m_db->Prepare("DELETE FROM receive WHERE folder = ?1"));
    f->Bind(1, oid);
    f->Run();
    // search_results can name an object in two ways, as a listed message or as the search folder
    // listing it, so it is cleared by both columns.
    SqlScope listed(m_db->Prepare("DELETE FROM search_results WHERE oid = ?1"));
    listed->Bind(1, oid);
    listed->Run();
    SqlScope results(m_db->Prepare("DELETE FROM search_results WHERE folder = ?1"));
    results->Bind(1, oid);
    results->Run();
    SqlScope search(m_db->Prepare("DELETE FROM searches WHERE folder = ?1"));
    search->Bind(1, oid);
    search->Run();
    SqlScope o(m_db->Prepare("DELETE FROM objects WHERE oid = ?1"));
    o->Bind(1, oid);
    o->Run();
}

void Store::BumpVersion(int64_t oid)
{
    // The increment happens inside the statement, so no value read earlier can overwrite a newer
    // count. An unknown oid changes nothing.
    SqlScope s(m_db->Prepare("UPDATE objects SET version = version + 1 WHERE oid = ?1"));
    s->Bind(1, oid);
    s->Run();
}

std::vector<std::pair<ULONG, Store::PropList>> Store::LoadRecipients(int64_t oid)
{
    std::lock_guard guard(Lock());
    SqlScope s(m_db->Prepare("SELECT rowid_, props FROM recipients WHERE oid = ?1 ORDER BY rowid_"));
    s->Bind(1, oid);
    std::vector<std::pair<ULONG, PropList>> out;
    while (s->Step()) {
        out.emplace_back(static_cast<ULONG>(s->Int(0)), PropCodec::Unpack(s->Blob(1)));
    }
    return out;
}

// Replaces the whole list, so rows must hold every recipient to keep, and an empty list removes
// them all. Two entries with the same row id fail on the primary key.
void Store::WriteRecipients(int64_t oid, const std::vector<std::pair<ULONG, PropList>> &rows)
{
    SqlScope d(m_db->Prepare("DELETE FROM recipients WHERE oid = ?1"));
    d->Bind(1, oid);
    d->Run();
    for (const auto &[rowid, props] : rows) {
        SqlScope s(m_db->Prepare("INSERT INTO recipients (oid, rowid_, props) VALUES (?1, ?2, ?3)"));
        s->Bind(1, oid).Bind(2, static_cast<int64_t>(rowid)).BindBlob(3, PropCodec::Pack(props));
        s->Run();
    }
}

void Store::Checkpoint()
{
    std::lock_guard guard(Lock());
    // A passive checkpoint doesn't wait for readers or writers; pages it can't copy yet stay in
    // the journal for a later one.
    m_db->Exec("PRAGMA wal_checkpoint(PASSIVE)");
}

void Store::Compact()
{
    std::lock_guard guard(Lock());
    // In WAL mode the rebuilt database is first written to the journal, so the main file shrinks
    // only with the checkpoint that follows. Object ids survive because oid is an INTEGER PRIMARY
    // KEY, which VACUUM doesn't renumber.
    m_db->Exec("VACUUM");
    m_db->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace KvxPst
