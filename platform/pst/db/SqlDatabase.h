// One SQLite connection to a store file, with its prepared statements cached by their text. The
// connection registers the text collation the store's index uses, so that SQLite orders and
// compares strings exactly as the MAPI tables do.
#pragma once

#include "SqlStatement.h"

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace KvxPst {

class SqlDatabase {
public:
    // Opens (create: or creates) the file; throws SqlError.
    SqlDatabase(const std::filesystem::path &path, bool create);
    ~SqlDatabase();
    SqlDatabase(const SqlDatabase &) = delete;
    SqlDatabase &operator=(const SqlDatabase &) = delete;

    // The cached statement for a constant text (the pointer is the key).
    SqlStatement &Prepare(const char *sql);
    // Runs statements that take no values (schema, pragmas).
    void Exec(const char *sql);
    int64_t LastInsertId() const { return sqlite3_last_insert_rowid(m_db); }
    int Changes() const { return sqlite3_changes(m_db); }
    bool InTransaction() const { return !sqlite3_get_autocommit(m_db); }
    // The connection itself, for diagnostics (the plan a query takes, the work it does).
    sqlite3 *Handle() const { return m_db; }
    // The connection's lock: statements of one connection are used by one thread at a time.
    std::recursive_mutex &Lock() { return m_lock; }

    // Name of the collation for text values.
    static constexpr const char *kTextCollation = "KVXTEXT";

private:
    sqlite3 *m_db = nullptr;
    std::map<const char *, std::unique_ptr<SqlStatement>> m_statements;
    std::recursive_mutex m_lock;
};

}  // namespace KvxPst
