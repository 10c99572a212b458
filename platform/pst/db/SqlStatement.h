// One prepared SQLite statement: values are bound by position (never spliced into the text), rows
// are read column by column. Reset when the owner is done so that the cached statement can run again.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace KvxPst {

class SqlStatement {
public:
    SqlStatement(sqlite3 *db, const char *sql);
    ~SqlStatement();
    SqlStatement(const SqlStatement &) = delete;
    SqlStatement &operator=(const SqlStatement &) = delete;

    // Binding; indexes start at 1.
    SqlStatement &Bind(int index, int64_t value);
    SqlStatement &Bind(int index, double value);
    SqlStatement &BindBlob(int index, std::span<const unsigned char> bytes);
    SqlStatement &BindText(int index, std::wstring_view text);
    SqlStatement &BindNull(int index);

    // True while there is a row; throws SqlError on failure.
    bool Step();
    // Step for a statement that yields no row.
    void Run();
    void Reset();

    int ColumnType(int column) const;
    int64_t Int(int column) const;
    double Real(int column) const;
    std::span<const unsigned char> Blob(int column) const;
    std::wstring_view Text(int column) const;
    bool IsNull(int column) const { return ColumnType(column) == SQLITE_NULL; }

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

// Resets a cached statement when the scope ends, whatever happened.
class SqlScope {
public:
    explicit SqlScope(SqlStatement &stmt) : m_stmt(stmt) {}
    ~SqlScope() { m_stmt.Reset(); }
    SqlScope(const SqlScope &) = delete;
    SqlScope &operator=(const SqlScope &) = delete;
    SqlStatement *operator->() const { return &m_stmt; }
    SqlStatement &operator*() const { return m_stmt; }

private:
    SqlStatement &m_stmt;
};

}  // namespace KvxPst
