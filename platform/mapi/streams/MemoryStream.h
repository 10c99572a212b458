// An IStream over bytes in memory, for the parts of MAPI32 that hand out or keep streams (property
// streams, the uncompressed side of compressed RTF). Clones share the bytes and keep their own seek
// pointer. Not safe for concurrent use, like any single stream object.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <memory>
#include <span>
#include <vector>

#include "common/ComObject.h"

namespace KvxMapi::Streams {

using KvxPlatform::ComObject;

class MemoryStream final : public ComObject<MemoryStream, IStream> {
public:
    static bool Answers(REFIID riid);

    static constexpr HRESULT kNullOutPointer = E_POINTER;

    // A stream holding a copy of the bytes, positioned at the start, with one reference.
    static HRESULT Create(std::span<const BYTE> initial, IStream **stream);
    // The same for callers inside this module; throws std::bad_alloc.
    static MemoryStream *New(std::span<const BYTE> initial = {});

    const std::vector<BYTE> &Bytes() const { return *m_bytes; }

    // ISequentialStream
    STDMETHODIMP Read(void *pv, ULONG cb, ULONG *pcbRead) override;
    STDMETHODIMP Write(const void *pv, ULONG cb, ULONG *pcbWritten) override;
    // IStream
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
    STDMETHODIMP CopyTo(IStream *pstm, ULARGE_INTEGER cb, ULARGE_INTEGER *pcbRead,
                        ULARGE_INTEGER *pcbWritten) override;
    STDMETHODIMP Commit(DWORD grfCommitFlags) override;
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP Stat(STATSTG *pstatstg, DWORD grfStatFlag) override;
    STDMETHODIMP Clone(IStream **ppstm) override;

private:
    explicit MemoryStream(std::shared_ptr<std::vector<BYTE>> bytes) : m_bytes(std::move(bytes)) {}

    std::shared_ptr<std::vector<BYTE>> m_bytes;
    ULONGLONG m_position = 0;
};

}  // namespace KvxMapi::Streams
