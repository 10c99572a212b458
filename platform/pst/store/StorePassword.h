// The password of a store file. The file keeps no password, only a value to check one against:
// PBKDF2-HMAC-SHA256 of it with a random 16-byte salt over 20,000 rounds, in the meta row
// "password" (rounds, salt, hash). A profile that remembers the password for its logons
// (PR_PST_REMEMBER_PW) keeps it sealed with the user's DPAPI key, never as text.
//
// The password guards opening and configuring the store through the provider; the file's content is
// not encrypted.
#pragma once

#include "Store.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace KvxPst {

class StorePassword {
public:
    // The profile property (of the store provider's section) that keeps the sealed password.
    static constexpr ULONG kSealedTag = PROP_TAG(PT_BINARY, 0x67F0);

    static bool IsSet(Store &store);
    // True for the store's password, and for any password when the store has none.
    static bool Check(Store &store, const std::string &password);
    // An empty password removes it.
    static void Set(Store &store, const std::string &password);

    // The sealed form a profile keeps, and the password back from it (nullopt when it was not
    // sealed for this user).
    static std::vector<BYTE> Seal(const std::string &password);
    static std::optional<std::string> Unseal(std::span<const BYTE> sealed);

private:
    static std::vector<BYTE> Derive(const std::string &password, std::span<const BYTE> salt, ULONG rounds);
    static std::optional<std::vector<BYTE>> Stored(Store &store);
};

}  // namespace KvxPst
