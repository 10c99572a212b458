// The uncompressed view of a compressed RTF stream that WrapCompressedRTFStream hands out. Opened
// for reading it holds the decompressed RTF; opened with MAPI_MODIFY it starts empty, and what is
// written replaces the wrapped stream's content, compressed (or stored, with STORE_UNCOMPRESSED_RTF)
// on Commit and, for writes not yet committed, on the last Release.
#pragma once

#include <windows.h>
#include <objidl.h>

#include "MemoryStream.h"
#include "common/ComObject.h"
#include "common/ComPtr.h"
#include "common/HResultError.h"

namespace KvxMapi::Streams {

using KvxPlatform::ComObject;
using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;

class CompressedRtfStream final : public ComObject<CompressedRtfStream, IStream> {
public:
    static bool Answers(REFIID riid);

    static constexpr HRESULT kNullOutPointer = E_POINTER;

    static bool KnownFlags(ULONG flags);
    // Throws HResultError: MAPI_E_UNKNOWN_FLAGS, MAPI_E_CORRUPT_DATA (read: the wrapped stream does
    // not hold compressed RTF) or the wrapped stream's read failure.
    static CompressedRtfStream *Wrap(IStream *compressed, ULONG flags);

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
    CompressedRtfStream(ComPtr<IStream> compressed, ComPtr<MemoryStream> content, ULONG flags);
    ~CompressedRtfStream() override;

    bool Writable() const;
    // Compresses the content into the wrapped stream and commits that.
    HRESULT Flush(DWORD commitFlags);

    ComPtr<IStream> m_compressed;
    ComPtr<MemoryStream> m_content;
    ULONG m_flags;
    bool m_dirty = false;
};

}  // namespace KvxMapi::Streams
