#include "SqlError.h"

#include <sqlite3.h>

namespace KvxPst {

SqlError::SqlError(int code, const std::string &message) : std::runtime_error(message), m_code(code) {}

HRESULT SqlError::ToHResult() const
{
    switch (m_code & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT: return MAPI_E_CORRUPT_STORE;
    case SQLITE_CANTOPEN: return MAPI_E_NOT_FOUND;
    case SQLITE_NOMEM:
    case SQLITE_TOOBIG:
    case SQLITE_FULL: return MAPI_E_NOT_ENOUGH_MEMORY;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return MAPI_E_BUSY;
    case SQLITE_READONLY:
    case SQLITE_PERM: return MAPI_E_NO_ACCESS;
    default: return MAPI_E_CALL_FAILED;
    }
}

}  // namespace KvxPst
