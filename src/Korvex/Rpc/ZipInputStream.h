// A zip-formatted download read front to back while it arrives: local headers, stored and raw
// deflated data, data descriptors; no central directory, no seeking. Each entry's data is read
// when the entry is reached: metadata (".meta") in memory, MIME in memory up to 5 MiB and in a
// temporary file stream beyond. ".err" entries are skipped. An entry is handed over only when its
// data matches its CRC-32 and sizes; anything else ends the walk, and GetErrorText says why.
//   ZipInputStream *zip = ZipInputStream::CreateZipInputStream(response, nullptr, 0);
//   while (IStream *entryStream = zip->GetNextEntryStream()) {
//       ZipEntry *entry = zip->GetCurrentEntry();
//       int size = 0;
//       const BYTE *meta = entry->GetMetaData(&size);  // or GetMimeData / GetMimeStream
//       entryStream->Release();
//   }
//   bool broken = *zip->GetErrorText() != L'\0';
//   zip->Release();
// A reader belongs to one thread; an entry's data lives until the walk moves on.
#pragma once

#include <windows.h>
#include <objidl.h>

#include "KvxExports.h"

namespace Korvex::Rpc {

struct KVXRPC_API ZipEntry {
    ZipEntry() = default;
    // Copies the header fields only.
    ZipEntry(const ZipEntry &other);
    ZipEntry &operator=(const ZipEntry &other);

    virtual const wchar_t *GetName() = 0;
    // The bytes (null when none) and their count; they belong to the entry.
    virtual BYTE *GetMetaData(int *size) = 0;
    virtual BYTE *GetMimeData(int *size) = 0;
    // The temporary stream of a large MIME entry (null when the data is in memory); the entry
    // holds the reference.
    virtual IStream *GetMimeStream(int *size) = 0;

    WORD m_wFlags = 0;
    WORD m_wMethod = 0;
    WORD m_wModTime = 0;
    WORD m_wModDate = 0;
    DWORD m_dwCrc32 = 0;
    DWORD m_dwCompressedSize = 0;
    DWORD m_dwUncompressedSize = 0;
    // Entry bytes delivered so far (stored: raw, deflated: inflated).
    int m_dwBytesRead = 0;

protected:
    ~ZipEntry() = default;
};

class KVXRPC_API ZipInputStream {
public:
    // Null for a null stream; otherwise a reader holding a reference to it, before the first
    // entry. The context and length are handed to each entry stream and not used.
    static ZipInputStream *CreateZipInputStream(ISequentialStream *response, void *context, unsigned long length);

    virtual ZipEntry *GetCurrentEntry() = 0;
    // Closes the current entry and reads the next; null at the end or after an error.
    virtual ZipEntry *GetNextEntry() = 0;
    // -1 without an entry, 0 for length 0, else what the entry's data gives.
    virtual int Read(void *data, int length) = 0;
    virtual int Skip(int count) = 0;
    virtual void CloseEntry() = 0;
    virtual void Reserved() = 0;
    // Deletes the reader (and its current entry).
    virtual void Release() = 0;
    // GetNextEntry, and a new stream over the entry's remaining data with one reference; null at
    // the end.
    virtual IStream *GetNextEntryStream() = 0;
    // Why the walk ended early; empty while it goes on and after a normal end.
    virtual const wchar_t *GetErrorText() = 0;

    // Entry data read into one buffer at a time; MIME data that fills it goes to a file.
    static constexpr unsigned kBlockSize = 5242880;

protected:
    ~ZipInputStream() = default;
};

}  // namespace Korvex::Rpc
