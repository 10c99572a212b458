#include "SqlDatabase.h"

#include "SqlError.h"

#include "core/TextFold.h"

#include <string>

namespace KvxPst {

namespace {

// Text values are stored as UTF-16 without terminator; the MAPI text order folds case.
int CompareText(void *, int cbA, const void *a, int cbB, const void *b)
{
    thread_local std::wstring left, right;
    left.assign(static_cast<const wchar_t *>(a), static_cast<size_t>(cbA) / sizeof(wchar_t));
    right.assign(static_cast<const wchar_t *>(b), static_cast<size_t>(cbB) / sizeof(wchar_t));
    return KvxMapi::TextFold::Compare(left.c_str(), right.c_str(), true);
}

}  // namespace

SqlDatabase::SqlDatabase(const std::filesystem::path &path, bool create)
{
    const auto u8 = path.u8string();
    const std::string utf8(u8.begin(), u8.end());
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
    int rc = sqlite3_open_v2(utf8.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "cannot open";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw SqlError(rc, message);
    }
    sqlite3_extended_result_codes(m_db, 0);
    sqlite3_busy_timeout(m_db, 10000);
    rc = sqlite3_create_collation(m_db, kTextCollation, SQLITE_UTF16LE, nullptr, CompareText);
    if (rc != SQLITE_OK) {
        sqlite3_close(m_db);
        m_db = nullptr;
        throw SqlError(rc, "collation");
    }
}

SqlDatabase::~SqlDatabase()
{
    m_statements.clear();
    sqlite3_close_v2(m_db);
}

SqlStatement &SqlDatabase::Prepare(const char *sql)
{
    auto &slot = m_statements[sql];
    if (!slot) {
        slot = std::make_unique<SqlStatement>(m_db, sql);
    }
    return *slot;
}

void SqlDatabase::Exec(const char *sql)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errmsg(m_db);
        sqlite3_free(error);
        throw SqlError(rc, message);
    }
}

}  // namespace KvxPst
