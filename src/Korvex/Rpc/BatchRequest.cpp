#include "Rpc/BatchRequest.h"

#include <cwchar>

#include "KorvexTrace.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

using Util::ScopedInterface;

namespace {
const wchar_t kSource[] = L"src\\Korvex\\Rpc\\BatchRequest.cpp";
const wchar_t kAppendRequest[] = L"Korvex::Rpc::BatchRequest::AppendRequest";
}  // namespace

BatchRequest::BatchRequest() : Request(L"BatchRequest", 0)
{
    if (SUCCEEDED(NewCallElement(L"BatchRequest", SoapNames::kContextNs, &m_pBatch))) {
        AppendToSoapBody(m_pBatch);
    }
}

BatchRequest::BatchRequest(const BatchRequest &other) : Request(other), m_pBatch(other.m_pBatch)
{
    if (m_pBatch) {
        m_pBatch->AddRef();
    }
}

BatchRequest &BatchRequest::operator=(const BatchRequest &other)
{
    if (this != &other) {
        Request::operator=(other);
        if (other.m_pBatch) {
            other.m_pBatch->AddRef();
        }
        if (m_pBatch) {
            m_pBatch->Release();
        }
        m_pBatch = other.m_pBatch;
    }
    return *this;
}

BatchRequest::~BatchRequest()
{
    if (m_pBatch) {
        m_pBatch->Release();
    }
}

HRESULT BatchRequest::AppendRequest(const Request &request, LONGLONG id)
{
    if (!m_pBatch || !request.GetDocument()) {
        KVX_RPC_ERROR(kAppendRequest)(L"Failed to select SOAP node hr: %0x", static_cast<unsigned>(E_POINTER));
        return E_POINTER;
    }
    ScopedInterface<IXMLDOMNode> body;
    HRESULT hr = Dom::SelectSingle(request.GetDocument(), L"//soap:Body", &body.m_pHeld);
    if (hr != S_OK) {
        hr = FAILED(hr) ? hr : E_FAIL;
        KVX_RPC_ERROR(kAppendRequest)(L"Failed to select SOAP node hr: %0x", static_cast<unsigned>(hr));
        return hr;
    }
    ScopedInterface<IXMLDOMNode> call;
    hr = body->get_firstChild(&call.m_pHeld);
    ScopedInterface<IXMLDOMElement> element;
    if (hr == S_OK && call) {
        hr = Dom::AsElement(call.Get(), &element.m_pHeld);
    } else {
        hr = FAILED(hr) ? hr : E_FAIL;
    }
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kAppendRequest)(L"Failed to get first child of request element. hr: %0x",
                                      static_cast<unsigned>(hr));
        return hr;
    }
    wchar_t text[24];
    swprintf(text, 24, L"%lld", static_cast<long long>(id));
    Dom::SetAttribute(element.Get(), L"requestId", text);
    hr = Dom::AppendChild(m_pBatch, element.Get());
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kAppendRequest)(L"Failed to appendChild. hr: %0x", static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT BatchRequest::GetRequestXML(BSTR *xml) const
{
    *xml = nullptr;
    return m_pBatch ? m_pBatch->get_xml(xml) : E_POINTER;
}

}  // namespace Korvex::Rpc
