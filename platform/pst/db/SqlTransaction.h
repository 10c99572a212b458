// One write transaction: BEGIN IMMEDIATE takes the file's write lock at once (so two processes do not
// both read, then fail to upgrade); it rolls back unless committed.
#pragma once

#include "SqlDatabase.h"

namespace KvxPst {

class SqlTransaction {
public:
    explicit SqlTransaction(SqlDatabase &db) : m_db(db), m_guard(db.Lock())
    {
        m_db.Exec("BEGIN IMMEDIATE");
    }
    ~SqlTransaction()
    {
        if (!m_done) {
            try {
                m_db.Exec("ROLLBACK");
            } catch (...) {
            }
        }
    }
    SqlTransaction(const SqlTransaction &) = delete;
    SqlTransaction &operator=(const SqlTransaction &) = delete;

    void Commit()
    {
        m_db.Exec("COMMIT");
        m_done = true;
    }

private:
    SqlDatabase &m_db;
    std::lock_guard<std::recursive_mutex> m_guard;
    bool m_done = false;
};

}  // namespace KvxPst
