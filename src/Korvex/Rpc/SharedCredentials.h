// The password one process of the user shares with the others that sign in to the same account
// on the same server: a paging-file mapping in the session namespace whose name is made from a
// digest of account and server, readable only by the current user. The record is 256 bytes of
// UTF-16 text with its terminator, protected for the logon session, then 4 unused bytes. Callers
// hold the mutex the record's lock names around every Store and Fetch.
//   SharedCredentials share(account, server);
//   share.Store(password);                 // after a sign-in with the password
//   if (share.Fetch(password)) { ... }     // before a sign-in without one
#pragma once

#include <windows.h>

#include <string>

#include "KvxExports.h"
#include "Mapi/Memory.h"

namespace Korvex::Rpc {

class KVXRPC_API SharedCredentials {
public:
    static constexpr DWORD kRecordSize = 260;
    static constexpr DWORD kPasswordBytes = 256;
    // Longer passwords are not shared.
    static constexpr size_t kMaxPasswordChars = 127;

    enum class StoreResult { Failed, Unchanged, Added, Updated, TooLong };
    enum class FetchResult { Failed, NoMapping, Empty, Invalid, Fetched };

    SharedCredentials(const std::wstring &account, const std::wstring &server);
    ~SharedCredentials();
    SharedCredentials(const SharedCredentials &) = delete;
    SharedCredentials &operator=(const SharedCredentials &) = delete;

    // "Local\KVX-CRED-SHARE-" and the SHA-256 of the account and the server (both lower-cased).
    static std::wstring MappingName(const std::wstring &account, const std::wstring &server);
    // "Local\KVX-CRED-MUTEX", created with the current user's access list while a record lives.
    static const wchar_t *MutexName();

    // Writes the password unless the record holds it already; the mapping stays open.
    StoreResult Store(const wchar_t *password, DWORD *error = nullptr);
    // The shared password, when the record holds a terminated text.
    FetchResult Fetch(Mapi::MapiWString &password, DWORD *error = nullptr);
    bool HasMapping() const { return m_hMapping != nullptr; }

private:
    bool Open(bool create, DWORD *error);
    void Close();

    std::wstring m_name;
    HANDLE m_hMapping = nullptr;
    HANDLE m_hMutex = nullptr;
};

}  // namespace Korvex::Rpc
