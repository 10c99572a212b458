/*
 * Keeps and checks a store's password through one record in the meta table, and converts a
 * password to and from the form a profile remembers. Set derives a hash from the password and a
 * new random salt and writes both with the round count; Check reads that record back through
 * Stored, repeats the derivation with the record's own salt and rounds, and compares. Seal and
 * Unseal don't touch the store: they hand the password to DPAPI for the current user. Failures of
 * the Windows calls become StoreError, except in Unseal, which returns nothing.
 */
#include "StorePassword.h"

#include "StoreError.h"

#include "db/SqlTransaction.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>

namespace KvxPst {

namespace {

constexpr ULONG kRounds = 20000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// Layout of the record: rounds in bytes 0 to 3, salt in 4 to 19, hash in 20 to 51, 52 bytes in
// all. Set writes it and Check reads it by these offsets, so a change to either size makes Stored
// reject existing records.
constexpr size_t kRecordBytes = 4 + kSaltBytes + kHashBytes;

// Binds the sealed password to its purpose.
const char kSealEntropy[] = "KvxPst store password";

struct AlgorithmHandle {
    BCRYPT_ALG_HANDLE h = nullptr;
    ~AlgorithmHandle()
    {
        if (h) {
            ::BCryptCloseAlgorithmProvider(h, 0);
        }
    }
};

bool SameBytes(std::span<const BYTE> a, std::span<const BYTE> b)
{
    if (a.size() != b.size()) {
        return false;
    }
    // Differences are gathered over the full length instead of returning at the first one, so the
    // time taken doesn't tell how many leading bytes matched.
    BYTE diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= a[i] ^ b[i];
    }
    return diff == 0;
}

}  // namespace

std::vector<BYTE> StorePassword::Derive(const std::string &password, std::span<const BYTE> salt, ULONG rounds)
{
    AlgorithmHandle alg;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg.h, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                      BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
        throw StoreError(MAPI_E_CALL_FAILED);
    }
    std::vector<BYTE> hash(kHashBytes);
    // An empty key is passed as one byte of length zero: the call refuses a null pointer.
    BYTE none = 0;
    auto *key = password.empty() ? &none : reinterpret_cast<PUCHAR>(const_cast<char *>(password.data()));
    if (!BCRYPT_SUCCESS(::BCryptDeriveKeyPBKDF2(alg.h, key, static_cast<ULONG>(password.size()),
                                                const_cast<PUCHAR>(salt.data()), static_cast<ULONG>(salt.size()),
                                                rounds, hash.data(), static_cast<ULONG>(hash.size()), 0))) {
        throw StoreError(MAPI_E_CALL_FAILED);
    }
    return hash;
}

std::optional<std::vector<BYTE>> StorePassword::Stored(Store &store)
{
    std::lock_guard guard(store.Lock());
    SqlScope s(store.Db().Prepare("SELECT value FROM meta WHERE name = 'password'"));
    if (!s->Step()) {
        return std::nullopt;
    }
    const auto blob = s->Blob(0);
    if (blob.size() != kRecordBytes) {
        throw StoreError(MAPI_E_CORRUPT_STORE);
    }
    // Copied out while the statement is still in scope, because the column's bytes belong to it.
    return std::vector<BYTE>(blob.begin(), blob.end());
}

bool StorePassword::IsSet(Store &store) { return Stored(store).has_value(); }

bool StorePassword::Check(Store &store, const std::string &password)
{
    const auto record = Stored(store);
    if (!record) {
        return true;
    }
    ULONG rounds = 0;
    std::memcpy(&rounds, record->data(), 4);
    // The count comes from the file, so it is bounded before use: 1 to 200,000 passes. Zero can't
    // be derived with, and a huge value would keep the caller busy for a very long time.
    if (rounds == 0 || rounds > 10 * kRounds) {
        throw StoreError(MAPI_E_CORRUPT_STORE);
    }
    const std::span<const BYTE> all(*record);
    return SameBytes(Derive(password, all.subspan(4, kSaltBytes), rounds), all.subspan(4 + kSaltBytes));
}

void StorePassword::Set(Store &store, const std::string &password)
{
    SqlTransaction txn(store.Db());
    if (password.empty()) {
        store.Db().Exec("DELETE FROM meta WHERE name = 'password'");
        txn.Commit();
        return;
    }
    BYTE salt[kSaltBytes];
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, salt, sizeof salt, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        throw StoreError(MAPI_E_CALL_FAILED);
    }
    // Check uses the count stored in the record, so a later change of kRounds leaves older records
    // usable as long as they stay within its limit.
    const auto hash = Derive(password, salt, kRounds);
    std::vector<BYTE> record(kRecordBytes);
    std::memcpy(record.data(), &kRounds, 4);
    std::memcpy(record.data() + 4, salt, kSaltBytes);
    std::memcpy(record.data() + 4 + kSaltBytes, hash.data(), kHashBytes);
    SqlScope s(store.Db().Prepare("INSERT OR REPLACE INTO meta (name, value) VALUES ('password', ?1)"));
    s->BindBlob(1, record);
    s->Run();
    txn.Commit();
}

std::vector<BYTE> StorePassword::Seal(const std::string &password)
{
    DATA_BLOB in{static_cast<DWORD>(password.size()), reinterpret_cast<BYTE *>(const_cast<char *>(password.data()))};
    // The size includes the terminating zero. Unseal has to pass exactly the same bytes, or DPAPI
    // refuses the blob.
    DATA_BLOB entropy{sizeof kSealEntropy, reinterpret_cast<BYTE *>(const_cast<char *>(kSealEntropy))};
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        throw StoreError(MAPI_E_CALL_FAILED);
    }
    std::vector<BYTE> sealed(out.pbData, out.pbData + out.cbData);
    ::LocalFree(out.pbData);
    return sealed;
}

std::optional<std::string> StorePassword::Unseal(std::span<const BYTE> sealed)
{
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), const_cast<BYTE *>(sealed.data())};
    DATA_BLOB entropy{sizeof kSealEntropy, reinterpret_cast<BYTE *>(const_cast<char *>(kSealEntropy))};
    DATA_BLOB out{};
    // With the UI forbidden, DPAPI fails instead of showing a prompt. Empty input, a damaged blob
    // and another user's blob all end as nullopt.
    if (sealed.empty() || !::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return std::nullopt;
    }
    std::string password(reinterpret_cast<const char *>(out.pbData), out.cbData);
    ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return password;
}

}  // namespace KvxPst
