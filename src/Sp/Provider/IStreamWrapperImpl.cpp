#include "Provider/IStreamWrapperImpl.h"

#include "Provider/WrapperComment.h"
#include "Provider/WrapperForwarding.h"

namespace Korvex::Store::Wrappers {

using namespace Util::LogBits;

namespace {

TraceVarArgs StreamComment()
{
    return WrapperComment(AreaStream, Param);
}

}  // namespace

KVX_WRAP_CTOR_DTOR(IStreamWrapperImpl, IStream, AreaStream)

STDMETHODIMP IStreamWrapperImpl::Read(void *pv, ULONG cb, ULONG *pcbRead)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IStreamWrapperImpl, Read), IdText());
    StreamComment()(L"cb: %d)", static_cast<int>(cb));
    HRESULT hr = m_pInner->Read(pv, cb, pcbRead);
    if (SUCCEEDED(hr) && pcbRead) {
        StreamComment()(L"*pcbRead = %d", static_cast<int>(*pcbRead));
    }
    return hr;
}

STDMETHODIMP IStreamWrapperImpl::Write(const void *pv, ULONG cb, ULONG *pcbWritten)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IStreamWrapperImpl, Write), IdText());
    StreamComment()(L"cb: %d)", static_cast<int>(cb));
    HRESULT hr = m_pInner->Write(pv, cb, pcbWritten);
    if (SUCCEEDED(hr) && pcbWritten) {
        StreamComment()(L"*pcbWritten = %d", static_cast<int>(*pcbWritten));
    }
    return hr;
}

STDMETHODIMP IStreamWrapperImpl::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IStreamWrapperImpl, Seek), IdText());
    StreamComment()(L"dlibMove = %I64d, dwOrigin = %08x", dlibMove.QuadPart, static_cast<unsigned>(dwOrigin));
    HRESULT hr = m_pInner->Seek(dlibMove, dwOrigin, plibNewPosition);
    if (SUCCEEDED(hr) && plibNewPosition) {
        StreamComment()(L"*plibNewPosition = %I64d", static_cast<LONGLONG>(plibNewPosition->QuadPart));
    }
    return hr;
}

STDMETHODIMP IStreamWrapperImpl::SetSize(ULARGE_INTEGER libNewSize)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IStreamWrapperImpl, SetSize), IdText());
    StreamComment()(L"libNewSize = %I64d", static_cast<LONGLONG>(libNewSize.QuadPart));
    return m_pInner->SetSize(libNewSize);
}

STDMETHODIMP IStreamWrapperImpl::CopyTo(IStream *pstm, ULARGE_INTEGER cb, ULARGE_INTEGER *pcbRead,
                                        ULARGE_INTEGER *pcbWritten)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IStreamWrapperImpl, CopyTo), IdText());
    StreamComment()(L"cb = %d", static_cast<int>(cb.LowPart));
    HRESULT hr = m_pInner->CopyTo(pstm, cb, pcbRead, pcbWritten);
    if (SUCCEEDED(hr)) {
        if (pcbRead) {
            StreamComment()(L"*pcbRead = %d", static_cast<int>(pcbRead->LowPart));
        }
        if (pcbWritten) {
            StreamComment()(L"*pcbWritten = %d", static_cast<int>(pcbWritten->LowPart));
        }
    }
    return hr;
}

STDMETHODIMP IStreamWrapperImpl::Commit(DWORD grfCommitFlags)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IStreamWrapperImpl, Commit), IdText());
    StreamComment()(L"grfCommitFlags = %08x", static_cast<unsigned>(grfCommitFlags));
    return m_pInner->Commit(grfCommitFlags);
}

STDMETHODIMP IStreamWrapperImpl::Revert()
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IStreamWrapperImpl, Revert), IdText());
    return m_pInner->Revert();
}

STDMETHODIMP IStreamWrapperImpl::LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IStreamWrapperImpl, LockRegion), IdText());
    StreamComment()(L"libOffset = %I64d, cb = %d, dwLockType = %08x", static_cast<LONGLONG>(libOffset.QuadPart),
                    static_cast<int>(cb.LowPart), static_cast<unsigned>(dwLockType));
    return m_pInner->LockRegion(libOffset, cb, dwLockType);
}

STDMETHODIMP IStreamWrapperImpl::UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IStreamWrapperImpl, UnlockRegion), IdText());
    StreamComment()(L"libOffset = %I64d, cb = %d, dwLockType = %08x", static_cast<LONGLONG>(libOffset.QuadPart),
                    static_cast<int>(cb.LowPart), static_cast<unsigned>(dwLockType));
    return m_pInner->UnlockRegion(libOffset, cb, dwLockType);
}

STDMETHODIMP IStreamWrapperImpl::Stat(STATSTG *pstatstg, DWORD grfStatFlag)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IStreamWrapperImpl, Stat), IdText());
    StreamComment()(L"grfStatFlag = %08x", static_cast<unsigned>(grfStatFlag));
    HRESULT hr = m_pInner->Stat(pstatstg, grfStatFlag);
    if (SUCCEEDED(hr) && pstatstg) {
        StreamComment()(L"pstatstg->cbSize.LowPart = %d", static_cast<int>(pstatstg->cbSize.LowPart));
    }
    return hr;
}

STDMETHODIMP IStreamWrapperImpl::Clone(IStream **ppstm)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IStreamWrapperImpl, Clone), IdText());
    return m_pInner->Clone(ppstm);
}

}  // namespace Korvex::Store::Wrappers
