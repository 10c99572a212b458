// The user names and passwords typed for HTTP authentication, kept per target in process memory
// only: a server's ("https://host:port") go only with requests to that server, a proxy's
// ("proxy:<proxy list>") only with requests through that proxy. They are never written anywhere
// and never logged; replacing or forgetting one wipes the old text.
//   HttpCredentials::Set(L"http://127.0.0.1:8080", user, password);
//   std::wstring user, password;
//   if (HttpCredentials::Get(target, user, password)) { ... }
#pragma once

#include <string>

#include "KvxExports.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Rpc {

class KVXRPC_API HttpCredentials {
public:
    HttpCredentials() = delete;

    // An empty target is never stored.
    static void Set(const std::wstring &target, const std::wstring &user, const std::wstring &password);
    // False (both left empty) when nothing is kept for the target.
    static bool Get(const std::wstring &target, std::wstring &user, std::wstring &password);
    // A user name and a password are both kept for the target.
    static bool Has(const std::wstring &target);
    static void ForgetAll();

    // Held while the credentials dialog is open and while credentials are replaced.
    static Util::CriticalSection s_csHttpAuth;
};

}  // namespace Korvex::Rpc
