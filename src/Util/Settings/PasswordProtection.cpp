/*
 * Protects a password with the Windows data protection API and turns it back into text. Both
 * directions rely on one format: the wide characters together with their terminator, which
 * DecryptPassword checks before it passes a buffer on. Buffers come from the API and must go back
 * through LocalFree; decrypted ones go through FreeDecryptedPassword, which wipes them first.
 */
#include "Settings/PasswordProtection.h"

#include <cwchar>

#include "Logging/TraceVarArgs.h"

namespace Korvex::Util {

namespace {

// The source text of this file's log lines; it stays when the file moves.
const wchar_t kSource[] = L"src\\Util\\PasswordProtection.cpp";

void Wipe(void *bytes, SIZE_T size)
{
    if (bytes && size) {
        // SecureZeroMemory is used because a plain memset just before a free may be optimised
        // away.
        SecureZeroMemory(bytes, size);
    }
}

}  // namespace

DATA_BLOB EncryptPassword(const wchar_t *password)
{
    DATA_BLOB protectedBlob{0, nullptr};
    if (!password) {
        return protectedBlob;
    }
    DATA_BLOB plain;
    // The terminator is part of the protected data: "abc" gives (3 + 1) * 2 = 8 bytes.
    plain.cbData = static_cast<DWORD>((wcslen(password) + 1) * sizeof(wchar_t));
    plain.pbData = reinterpret_cast<BYTE *>(const_cast<wchar_t *>(password));
    // With UI forbidden the call fails instead of showing a prompt.
    if (!CryptProtectData(&plain, L"", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &protectedBlob)) {
        TraceVarArgs(true, true, 0, LogBits::Error, kSource, L"Korvex::Util::EncryptPassword", __LINE__, false)(
            L"CryptProtectData failed. Error: %d", static_cast<int>(GetLastError()));
        return DATA_BLOB{0, nullptr};
    }
    return protectedBlob;
}

wchar_t *DecryptPassword(unsigned long size, const BYTE *bytes)
{
    if (!bytes || size == 0) {
        return nullptr;
    }
    DATA_BLOB protectedBlob;
    protectedBlob.cbData = size;
    protectedBlob.pbData = const_cast<BYTE *>(bytes);
    DATA_BLOB plain{0, nullptr};
    if (!CryptUnprotectData(&protectedBlob, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain)) {
        TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"Korvex::Util::DecryptPassword", __LINE__, false)(
            L"CryptUnprotectData failed. Error: %d", static_cast<int>(GetLastError()));
        return nullptr;
    }
    // A protected password is a whole number of wide characters ending in a terminator.
    const wchar_t *text = reinterpret_cast<const wchar_t *>(plain.pbData);
    // The size test comes first, since the last character can be looked at only when there is at
    // least one. Seven bytes fail the modulo test, and eight bytes without a final zero fail the
    // last one.
    bool isText = plain.pbData && plain.cbData >= sizeof(wchar_t) && plain.cbData % sizeof(wchar_t) == 0 &&
                  text[plain.cbData / sizeof(wchar_t) - 1] == L'\0';
    if (!isText) {
        // Even data that is not a password has been decrypted, so it is wiped before it is freed.
        Wipe(plain.pbData, plain.cbData);
        LocalFree(plain.pbData);
        TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"Korvex::Util::DecryptPassword", __LINE__, false)(
            L"The protected data does not hold a password (%d bytes)", static_cast<int>(plain.cbData));
        return nullptr;
    }
    // Ownership of the API's buffer passes to the caller without a copy.
    return reinterpret_cast<wchar_t *>(plain.pbData);
}

void FreeDecryptedPassword(wchar_t *password)
{
    if (!password) {
        return;
    }
    // LocalSize gives the size of the whole block, so bytes behind the terminator are wiped too.
    Wipe(password, LocalSize(password));
    LocalFree(password);
}

ScopedDataBlob::ScopedDataBlob(const DATA_BLOB &blob) : m_cbData(blob.cbData), m_pbData(blob.pbData)
{
}

// The guard owns the bytes from construction on; whoever passed the blob in must not free them as
// well.
ScopedDataBlob::~ScopedDataBlob()
{
    if (m_pbData) {
        LocalFree(m_pbData);
    }
}

}  // namespace Korvex::Util
