#include "SqlStatement.h"

#include "SqlError.h"

namespace KvxPst {

SqlStatement::SqlStatement(sqlite3 *db, const char *sql) : m_db(db)
{
    const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        throw SqlError(rc, sqlite3_errmsg(db));
    }
}

SqlStatement::~SqlStatement() { sqlite3_finalize(m_stmt); }

namespace {

void Check(sqlite3 *db, int rc)
{
    if (rc != SQLITE_OK) {
        throw SqlError(rc, sqlite3_errmsg(db));
    }
}

}  // namespace

SqlStatement &SqlStatement::Bind(int index, int64_t value)
{
    Check(m_db, sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

SqlStatement &SqlStatement::Bind(int index, double value)
{
    Check(m_db, sqlite3_bind_double(m_stmt, index, value));
    return *this;
}

SqlStatement &SqlStatement::BindBlob(int index, std::span<const unsigned char> bytes)
{
    // A zero-length blob is still a blob, not NULL.
    static const unsigned char empty = 0;
    Check(m_db, sqlite3_bind_blob64(m_stmt, index, bytes.empty() ? &empty : bytes.data(), bytes.size(),
                                    SQLITE_TRANSIENT));
    return *this;
}

SqlStatement &SqlStatement::BindText(int index, std::wstring_view text)
{
    static const wchar_t empty = 0;
    Check(m_db, sqlite3_bind_text16(m_stmt, index, text.empty() ? &empty : text.data(),
                                    static_cast<int>(text.size() * sizeof(wchar_t)), SQLITE_TRANSIENT));
    return *this;
}

SqlStatement &SqlStatement::BindNull(int index)
{
    Check(m_db, sqlite3_bind_null(m_stmt, index));
    return *this;
}

bool SqlStatement::Step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    const std::string message = sqlite3_errmsg(m_db);
    sqlite3_reset(m_stmt);
    throw SqlError(rc, message);
}

void SqlStatement::Run()
{
    SqlScope scope(*this);
    while (Step()) {
    }
}

void SqlStatement::Reset()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int SqlStatement::ColumnType(int column) const { return sqlite3_column_type(m_stmt, column); }

int64_t SqlStatement::Int(int column) const { return sqlite3_column_int64(m_stmt, column); }

double SqlStatement::Real(int column) const { return sqlite3_column_double(m_stmt, column); }

std::span<const unsigned char> SqlStatement::Blob(int column) const
{
    const auto *p = static_cast<const unsigned char *>(sqlite3_column_blob(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    return {p, p ? static_cast<size_t>(n) : 0};
}

std::wstring_view SqlStatement::Text(int column) const
{
    const auto *p = static_cast<const wchar_t *>(sqlite3_column_text16(m_stmt, column));
    const int n = sqlite3_column_bytes16(m_stmt, column);
    return {p, p ? static_cast<size_t>(n) / sizeof(wchar_t) : 0};
}

}  // namespace KvxPst
