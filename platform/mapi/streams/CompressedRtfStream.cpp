#include "CompressedRtfStream.h"

#include <mapidefs.h>

#include <vector>

#include "CompressedRtf.h"
#include "StreamCopier.h"
#include "common/ComPtr.h"
#include "common/HResultError.h"

namespace KvxMapi::Streams {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;

namespace {

constexpr ULONG kKnownFlags = MAPI_MODIFY | STORE_UNCOMPRESSED_RTF;

// The rest of the stream from its current position.
std::vector<BYTE> ReadAll(IStream *stream)
{
    std::vector<BYTE> bytes;
    BYTE buffer[16 * 1024];
    for (;;) {
        ULONG got = 0;
        HResultError::Check(stream->Read(buffer, sizeof buffer, &got));
        if (got == 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

void WriteAll(IStream *stream, const std::vector<BYTE> &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ULONG put = 0;
        HResultError::Check(stream->Write(bytes.data() + done, static_cast<ULONG>(bytes.size() - done), &put));
        if (put == 0) {
            throw HResultError(STG_E_MEDIUMFULL);
        }
        done += put;
    }
}

}  // namespace

bool CompressedRtfStream::Answers(REFIID riid)
{
    return riid == IID_IStream || riid == IID_ISequentialStream;
}

bool CompressedRtfStream::KnownFlags(ULONG flags)
{
    return (flags & ~kKnownFlags) == 0;
}

CompressedRtfStream *CompressedRtfStream::Wrap(IStream *compressed, ULONG flags)
{
    if (!KnownFlags(flags)) {
        throw HResultError(MAPI_E_UNKNOWN_FLAGS);
    }
    ComPtr<MemoryStream> content;
    if ((flags & MAPI_MODIFY) != 0) {
        content = ComPtr<MemoryStream>(MemoryStream::New());
    } else {
        std::vector<BYTE> data = ReadAll(compressed);
        std::vector<std::uint8_t> rtf;
        // An empty stream is an empty body; anything else must be whole compressed RTF.
        if (!data.empty() && CompressedRtf::Decompress(data, rtf) != CompressedRtf::Result::Ok) {
            throw HResultError(MAPI_E_CORRUPT_DATA);
        }
        content = ComPtr<MemoryStream>(MemoryStream::New(rtf));
    }
    return new CompressedRtfStream(ComPtr<IStream>::Share(compressed), std::move(content), flags);
}

CompressedRtfStream::CompressedRtfStream(ComPtr<IStream> compressed, ComPtr<MemoryStream> content, ULONG flags)
    : m_compressed(std::move(compressed)), m_content(std::move(content)), m_flags(flags)
{
}

CompressedRtfStream::~CompressedRtfStream()
{
    if (m_dirty) {
        Flush(STGC_DEFAULT);  // nobody is left to hear of a failure
    }
}

bool CompressedRtfStream::Writable() const
{
    return (m_flags & MAPI_MODIFY) != 0;
}

HRESULT CompressedRtfStream::Flush(DWORD commitFlags)
{
    return HResultError::Guard([&] {
        const std::vector<BYTE> &rtf = m_content->Bytes();
        std::vector<BYTE> data = (m_flags & STORE_UNCOMPRESSED_RTF) != 0 ? CompressedRtf::Store(rtf)
                                                                          : CompressedRtf::Compress(rtf);
        LARGE_INTEGER start{};
        HResultError::Check(m_compressed->Seek(start, STREAM_SEEK_SET, nullptr));
        WriteAll(m_compressed.Get(), data);
        // The header gives the length, so a stream that cannot shrink still reads back right.
        ULARGE_INTEGER size{};
        size.QuadPart = data.size();
        m_compressed->SetSize(size);
        HResultError::Check(m_compressed->Commit(commitFlags));
        m_dirty = false;
        return S_OK;
    });
}

STDMETHODIMP CompressedRtfStream::Read(void *pv, ULONG cb, ULONG *pcbRead)
{
    return m_content->Read(pv, cb, pcbRead);
}

STDMETHODIMP CompressedRtfStream::Write(const void *pv, ULONG cb, ULONG *pcbWritten)
{
    if (pcbWritten != nullptr) {
        *pcbWritten = 0;
    }
    if (!Writable()) {
        return STG_E_ACCESSDENIED;
    }
    HRESULT hr = m_content->Write(pv, cb, pcbWritten);
    if (SUCCEEDED(hr) && cb != 0) {
        m_dirty = true;
    }
    return hr;
}

STDMETHODIMP CompressedRtfStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition)
{
    return m_content->Seek(dlibMove, dwOrigin, plibNewPosition);
}

STDMETHODIMP CompressedRtfStream::SetSize(ULARGE_INTEGER libNewSize)
{
    if (!Writable()) {
        return STG_E_ACCESSDENIED;
    }
    HRESULT hr = m_content->SetSize(libNewSize);
    if (SUCCEEDED(hr)) {
        m_dirty = true;
    }
    return hr;
}

STDMETHODIMP CompressedRtfStream::CopyTo(IStream *pstm, ULARGE_INTEGER cb, ULARGE_INTEGER *pcbRead,
                                         ULARGE_INTEGER *pcbWritten)
{
    return StreamCopier::Copy(this, pstm, cb, pcbRead, pcbWritten);
}

STDMETHODIMP CompressedRtfStream::Commit(DWORD grfCommitFlags)
{
    return Writable() ? Flush(grfCommitFlags) : S_OK;
}

STDMETHODIMP CompressedRtfStream::Revert()
{
    return S_OK;
}

STDMETHODIMP CompressedRtfStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return STG_E_INVALIDFUNCTION;
}

STDMETHODIMP CompressedRtfStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return STG_E_INVALIDFUNCTION;
}

STDMETHODIMP CompressedRtfStream::Stat(STATSTG *pstatstg, DWORD grfStatFlag)
{
    HRESULT hr = m_content->Stat(pstatstg, grfStatFlag);
    if (SUCCEEDED(hr)) {
        pstatstg->grfMode = Writable() ? STGM_READWRITE : STGM_READ;
    }
    return hr;
}

STDMETHODIMP CompressedRtfStream::Clone(IStream **ppstm)
{
    if (ppstm != nullptr) {
        *ppstm = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

}  // namespace KvxMapi::Streams
