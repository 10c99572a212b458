#include "CPropStream.h"

#include "store/PropCodec.h"

#include <mapicode.h>

namespace KvxPst {

CPropStream *CPropStream::New(std::vector<BYTE> initial, bool writable, CommitFn commit, IUnknown *owner)
{
    auto *inner = KvxMapi::Streams::MemoryStream::New(initial);
    return new CPropStream(inner, writable, std::move(commit), owner);
}

CPropStream::CPropStream(KvxMapi::Streams::MemoryStream *inner, bool writable, CommitFn commit, IUnknown *owner)
    : m_inner(inner), m_writable(writable), m_commit(std::move(commit)), m_owner(owner)
{
    if (m_owner) {
        m_owner->AddRef();
    }
}

CPropStream::~CPropStream()
{
    // Changes not committed yet reach the object when the stream goes.
    if (m_dirty && m_commit) {
        m_commit(m_inner->Bytes());
    }
    m_inner->Release();
    if (m_owner) {
        m_owner->Release();
    }
}

std::vector<BYTE> CPropStream::BytesOf(const Cell &cell, ULONG type)
{
    if (type == PT_STRING8) {
        const std::wstring text = PropCodec::TextOf(cell);
        if (text.empty()) {
            return {};
        }
        const int n = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
        std::vector<BYTE> out(n > 0 ? n : 0);
        if (n > 0) {
            ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                  reinterpret_cast<char *>(out.data()), n, nullptr, nullptr);
        }
        return out;
    }
    return cell.bytes ? *cell.bytes : std::vector<BYTE>();
}

Cell CPropStream::CellOf(const std::vector<BYTE> &bytes, ULONG type)
{
    if (type == PT_BINARY) {
        return PropCodec::Binary(bytes.data(), bytes.size());
    }
    std::wstring text;
    if (type == PT_UNICODE) {
        text.assign(reinterpret_cast<const wchar_t *>(bytes.data()), bytes.size() / sizeof(wchar_t));
    } else if (!bytes.empty()) {
        const int n = ::MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char *>(bytes.data()),
                                            static_cast<int>(bytes.size()), nullptr, 0);
        text.resize(n > 0 ? n : 0);
        if (n > 0) {
            ::MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()),
                                  text.data(), n);
        }
    }
    // A terminator written with the text is not part of the value.
    while (!text.empty() && text.back() == 0) {
        text.pop_back();
    }
    return PropCodec::Text(text);
}

HRESULT CPropStream::Read(void *pv, ULONG cb, ULONG *pcbRead) { return m_inner->Read(pv, cb, pcbRead); }

HRESULT CPropStream::Write(const void *pv, ULONG cb, ULONG *pcbWritten)
{
    if (!m_writable) {
        return STG_E_ACCESSDENIED;
    }
    ULARGE_INTEGER pos{};
    LARGE_INTEGER zero{};
    m_inner->Seek(zero, STREAM_SEEK_CUR, &pos);
    if (pos.QuadPart + cb > PropCodec::kMaxValueBytes) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    m_dirty = true;
    return m_inner->Write(pv, cb, pcbWritten);
}

HRESULT CPropStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition)
{
    return m_inner->Seek(dlibMove, dwOrigin, plibNewPosition);
}

HRESULT CPropStream::SetSize(ULARGE_INTEGER libNewSize)
{
    if (!m_writable) {
        return STG_E_ACCESSDENIED;
    }
    if (libNewSize.QuadPart > PropCodec::kMaxValueBytes) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    m_dirty = true;
    return m_inner->SetSize(libNewSize);
}

HRESULT CPropStream::CopyTo(IStream *pstm, ULARGE_INTEGER cb, ULARGE_INTEGER *pcbRead, ULARGE_INTEGER *pcbWritten)
{
    return m_inner->CopyTo(pstm, cb, pcbRead, pcbWritten);
}

HRESULT CPropStream::Commit(DWORD)
{
    if (!m_writable) {
        return S_OK;
    }
    const HRESULT hr = m_commit ? m_commit(m_inner->Bytes()) : S_OK;
    if (SUCCEEDED(hr)) {
        m_dirty = false;
    }
    return hr;
}

HRESULT CPropStream::Revert() { return S_OK; }

HRESULT CPropStream::Stat(STATSTG *pstatstg, DWORD grfStatFlag)
{
    const HRESULT hr = m_inner->Stat(pstatstg, grfStatFlag);
    if (SUCCEEDED(hr) && pstatstg) {
        pstatstg->grfMode = m_writable ? STGM_READWRITE : STGM_READ;
    }
    return hr;
}

HRESULT CPropStream::Clone(IStream **ppstm)
{
    if (!ppstm) {
        return STG_E_INVALIDPOINTER;
    }
    *ppstm = nullptr;
    return STG_E_INVALIDFUNCTION;
}

}  // namespace KvxPst
