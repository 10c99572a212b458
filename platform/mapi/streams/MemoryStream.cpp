#include "MemoryStream.h"

#include <algorithm>
#include <cstring>

#include "StreamCopier.h"
#include "common/HResultError.h"

namespace KvxMapi::Streams {

using KvxPlatform::HResultError;

bool MemoryStream::Answers(REFIID riid)
{
    return riid == IID_IStream || riid == IID_ISequentialStream;
}

HRESULT MemoryStream::Create(std::span<const BYTE> initial, IStream **stream)
{
    if (stream == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *stream = nullptr;
    return HResultError::Guard([&] {
        *stream = New(initial);
        return S_OK;
    });
}

MemoryStream *MemoryStream::New(std::span<const BYTE> initial)
{
    auto bytes = std::make_shared<std::vector<BYTE>>(initial.begin(), initial.end());
    return new MemoryStream(std::move(bytes));
}

STDMETHODIMP MemoryStream::Read(void *pv, ULONG cb, ULONG *pcbRead)
{
    if (pcbRead != nullptr) {
        *pcbRead = 0;
    }
    if (pv == nullptr && cb != 0) {
        return STG_E_INVALIDPOINTER;
    }
    const std::vector<BYTE> &bytes = *m_bytes;
    ULONG n = 0;
    if (m_position < bytes.size()) {
        n = static_cast<ULONG>(std::min<ULONGLONG>(cb, bytes.size() - m_position));
        std::memcpy(pv, bytes.data() + m_position, n);
        m_position += n;
    }
    if (pcbRead != nullptr) {
        *pcbRead = n;
    }
    return S_OK;
}

STDMETHODIMP MemoryStream::Write(const void *pv, ULONG cb, ULONG *pcbWritten)
{
    if (pcbWritten != nullptr) {
        *pcbWritten = 0;
    }
    if (pv == nullptr && cb != 0) {
        return STG_E_INVALIDPOINTER;
    }
    if (cb == 0) {
        return S_OK;
    }
    return HResultError::Guard([&] {
        std::vector<BYTE> &bytes = *m_bytes;
        ULONGLONG end = m_position + cb;
        if (end > bytes.max_size()) {
            return STG_E_MEDIUMFULL;
        }
        if (end > bytes.size()) {
            bytes.resize(static_cast<size_t>(end));
        }
        std::memcpy(bytes.data() + m_position, pv, cb);
        m_position = end;
        if (pcbWritten != nullptr) {
            *pcbWritten = cb;
        }
        return S_OK;
    });
}

STDMETHODIMP MemoryStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition)
{
    LONGLONG base = 0;
    if (dwOrigin == STREAM_SEEK_CUR) {
        base = static_cast<LONGLONG>(m_position);
    } else if (dwOrigin == STREAM_SEEK_END) {
        base = static_cast<LONGLONG>(m_bytes->size());
    } else if (dwOrigin != STREAM_SEEK_SET) {
        return STG_E_INVALIDFUNCTION;
    }
    LONGLONG target = base + dlibMove.QuadPart;
    if (target < 0) {
        return STG_E_INVALIDFUNCTION;
    }
    m_position = static_cast<ULONGLONG>(target);
    if (plibNewPosition != nullptr) {
        plibNewPosition->QuadPart = m_position;
    }
    return S_OK;
}

STDMETHODIMP MemoryStream::SetSize(ULARGE_INTEGER libNewSize)
{
    return HResultError::Guard([&] {
        if (libNewSize.QuadPart > m_bytes->max_size()) {
            return STG_E_MEDIUMFULL;
        }
        m_bytes->resize(static_cast<size_t>(libNewSize.QuadPart));
        return S_OK;
    });
}

STDMETHODIMP MemoryStream::CopyTo(IStream *pstm, ULARGE_INTEGER cb, ULARGE_INTEGER *pcbRead,
                                  ULARGE_INTEGER *pcbWritten)
{
    return StreamCopier::Copy(this, pstm, cb, pcbRead, pcbWritten);
}

STDMETHODIMP MemoryStream::Commit(DWORD)
{
    return S_OK;
}

STDMETHODIMP MemoryStream::Revert()
{
    return S_OK;
}

STDMETHODIMP MemoryStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return STG_E_INVALIDFUNCTION;
}

STDMETHODIMP MemoryStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return STG_E_INVALIDFUNCTION;
}

STDMETHODIMP MemoryStream::Stat(STATSTG *pstatstg, DWORD)
{
    if (pstatstg == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    *pstatstg = {};
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = m_bytes->size();
    pstatstg->grfMode = STGM_READWRITE;
    return S_OK;
}

STDMETHODIMP MemoryStream::Clone(IStream **ppstm)
{
    if (ppstm == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    *ppstm = nullptr;
    return HResultError::Guard([&] {
        auto *clone = new MemoryStream(m_bytes);
        clone->m_position = m_position;
        *ppstm = clone;
        return S_OK;
    });
}

}  // namespace KvxMapi::Streams
