// A failed SQLite call: the result code, the message, and the MAPI code it stands for.
#pragma once

#include <windows.h>
#include <mapicode.h>

#include <stdexcept>
#include <string>

namespace KvxPst {

class SqlError : public std::runtime_error {
public:
    SqlError(int code, const std::string &message);

    int Code() const { return m_code; }
    // What a MAPI caller is told: a damaged or foreign file is a corrupt store, a full disk or a
    // value SQLite refuses is out of memory, a locked file is busy, the rest a failed call.
    HRESULT ToHResult() const;

private:
    int m_code;
};

}  // namespace KvxPst
