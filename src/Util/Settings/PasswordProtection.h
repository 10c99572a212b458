// Secrets kept between runs (a saved password, an installation id) are stored only protected for
// the current Windows user by the platform's data protection.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include "KvxExports.h"

namespace Korvex::Util {

// The text with its terminator, protected; an empty blob (0, null) when protection fails. The
// blob's bytes are freed with LocalFree, or held by a ScopedDataBlob.
KVXTOOLS_API DATA_BLOB EncryptPassword(const wchar_t *password);
// The text back, in a buffer that the caller frees with FreeDecryptedPassword; null when the bytes
// do not unprotect for this user or do not hold a terminated text.
KVXTOOLS_API wchar_t *DecryptPassword(unsigned long size, const BYTE *bytes);
// Wipes the whole buffer, then frees it.
KVXTOOLS_API void FreeDecryptedPassword(wchar_t *password);

class KVXTOOLS_API ScopedDataBlob {
public:
    explicit ScopedDataBlob(const DATA_BLOB &blob);
    ~ScopedDataBlob();
    ScopedDataBlob(const ScopedDataBlob &) = delete;
    ScopedDataBlob &operator=(const ScopedDataBlob &) = delete;

    DWORD Size() const { return m_cbData; }
    const BYTE *Data() const { return m_pbData; }

private:
    DWORD m_cbData;
    BYTE *m_pbData;
};

}  // namespace Korvex::Util
