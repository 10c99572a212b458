// A writable IStream over bytes in memory whose Commit hands the whole content to its owner (the
// attachment of a message on storage keeps PR_ATTACH_DATA_BIN that way). Until Commit the owner
// sees nothing of what was written; releasing without Commit drops the changes.
#pragma once

#include "common/ComObject.h"
#include "streams/MemoryStream.h"

#include <functional>
#include <span>

namespace KvxMapi {

class CommitStream final : public KvxPlatform::ComObject<CommitStream, IStream> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IStream || riid == IID_ISequentialStream; }

    using Sink = std::function<HRESULT(std::span<const BYTE>)>;
    // Starts with a copy of initial; throws std::bad_alloc.
    CommitStream(std::span<const BYTE> initial, Sink sink);

    STDMETHODIMP Read(void *pv, ULONG cb, ULONG *pcbRead) override { return m_bytes->Read(pv, cb, pcbRead); }
    STDMETHODIMP Write(const void *pv, ULONG cb, ULONG *pcbWritten) override
    {
        return m_bytes->Write(pv, cb, pcbWritten);
    }
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition) override
    {
        return m_bytes->Seek(dlibMove, dwOrigin, plibNewPosition);
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override { return m_bytes->SetSize(libNewSize); }
    STDMETHODIMP CopyTo(IStream *pstm, ULARGE_INTEGER cb, ULARGE_INTEGER *pcbRead,
                        ULARGE_INTEGER *pcbWritten) override
    {
        return m_bytes->CopyTo(pstm, cb, pcbRead, pcbWritten);
    }
    STDMETHODIMP Commit(DWORD) override { return m_sink(m_bytes->Bytes()); }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Stat(STATSTG *pstatstg, DWORD grfStatFlag) override { return m_bytes->Stat(pstatstg, grfStatFlag); }
    STDMETHODIMP Clone(IStream **ppstm) override
    {
        if (ppstm) {
            *ppstm = nullptr;
        }
        return STG_E_INVALIDFUNCTION;
    }

private:
    ~CommitStream() override;

    Streams::MemoryStream *m_bytes;
    Sink m_sink;
};

}  // namespace KvxMapi
