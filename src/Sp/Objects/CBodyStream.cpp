#include "Objects/CBodyStream.h"

#include "Objects/KorvexMessage.h"

namespace Korvex::Store {

CBodyStream::CBodyStream(IStream *inner, ULONG propTag, KorvexMessage *message)
    : IStreamWrapperImpl(inner), m_pMessage(message), m_propTag(propTag)
{
    if (m_pMessage) {
        m_pMessage->AddRef();
    }
}

CBodyStream::~CBodyStream()
{
    if (m_pMessage) {
        m_pMessage->Release();
    }
}

void CBodyStream::Changed()
{
    if (m_pMessage) {
        SPropTagArray tags{1, {m_propTag}};
        m_pMessage->UpdateContentChanged(&tags, true);
    }
}

STDMETHODIMP CBodyStream::Write(const void *pv, ULONG cb, ULONG *pcbWritten)
{
    HRESULT hr = IStreamWrapperImpl::Write(pv, cb, pcbWritten);
    if (SUCCEEDED(hr)) {
        Changed();
    }
    return hr;
}

STDMETHODIMP CBodyStream::SetSize(ULARGE_INTEGER libNewSize)
{
    HRESULT hr = IStreamWrapperImpl::SetSize(libNewSize);
    if (SUCCEEDED(hr)) {
        Changed();
    }
    return hr;
}

STDMETHODIMP CBodyStream::Commit(DWORD grfCommitFlags)
{
    HRESULT hr = IStreamWrapperImpl::Commit(grfCommitFlags);
    if (SUCCEEDED(hr)) {
        Changed();
    }
    return hr;
}

}  // namespace Korvex::Store
