// The IStream of a string or binary property (OpenProperty): the value in memory, written back into
// the object when committed (or, if it was changed, when the last reference goes).
#pragma once

#include "common/ComObject.h"
#include "common/ComPtr.h"

#include "store/Cell.h"

#include "streams/MemoryStream.h"

#include <objidl.h>

#include <functional>
#include <vector>

namespace KvxPst {

using KvxPlatform::ComObject;

class CPropStream final : public ComObject<CPropStream, IStream> {
public:
    using CommitFn = std::function<HRESULT(const std::vector<BYTE> &)>;

    static bool Answers(REFIID riid) { return riid == IID_IStream || riid == IID_ISequentialStream; }
    // owner is kept alive while the stream lives (the commit writes into it).
    static CPropStream *New(std::vector<BYTE> initial, bool writable, CommitFn commit, IUnknown *owner);

    // The stream form of a value: UTF-16 or 8-bit text without terminator, or the bytes.
    static std::vector<BYTE> BytesOf(const Cell &cell, ULONG type);
    static Cell CellOf(const std::vector<BYTE> &bytes, ULONG type);

    STDMETHODIMP Read(void *pv, ULONG cb, ULONG *pcbRead) override;
    STDMETHODIMP Write(const void *pv, ULONG cb, ULONG *pcbWritten) override;
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
    STDMETHODIMP CopyTo(IStream *pstm, ULARGE_INTEGER cb, ULARGE_INTEGER *pcbRead, ULARGE_INTEGER *pcbWritten) override;
    STDMETHODIMP Commit(DWORD grfCommitFlags) override;
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Stat(STATSTG *pstatstg, DWORD grfStatFlag) override;
    STDMETHODIMP Clone(IStream **ppstm) override;

private:
    CPropStream(KvxMapi::Streams::MemoryStream *inner, bool writable, CommitFn commit, IUnknown *owner);
    ~CPropStream() override;

    KvxMapi::Streams::MemoryStream *m_inner;
    bool m_writable;
    bool m_dirty = false;
    CommitFn m_commit;
    IUnknown *m_owner;
};

}  // namespace KvxPst
