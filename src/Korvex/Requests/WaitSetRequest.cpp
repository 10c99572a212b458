#include "Requests/WaitSetRequest.h"

#include "KorvexTrace.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

using Util::ScopedInterface;

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Requests\\WaitSetRequest.cpp";

// The first element of the document named name: S_FALSE and null when there is none.
HRESULT FirstNamed(IXMLDOMDocument2 *document, const wchar_t *name, IXMLDOMElement **element)
{
    *element = nullptr;
    ScopedInterface<IXMLDOMNodeList> nodes;
    BSTR tag = SysAllocString(name);
    if (!tag) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = document->getElementsByTagName(tag, &nodes.m_pHeld);
    SysFreeString(tag);
    if (FAILED(hr) || !nodes) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    ScopedInterface<IXMLDOMNode> node;
    hr = nodes->get_item(0, &node.m_pHeld);
    if (FAILED(hr)) {
        return hr;
    }
    if (!node) {
        return S_FALSE;
    }
    return Dom::AsElement(node.Get(), element);
}

}  // namespace

WaitSetRequest::WaitSetRequest(const wchar_t *waitSetId, const wchar_t *seq, const wchar_t *defTypes, int admin,
                               const wchar_t *block)
    : m_bAdmin(admin)
{
    const wchar_t *name = admin ? L"AdminWaitSetRequest" : L"WaitSetRequest";
    ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(name, admin ? SoapNames::kAdminNs : SoapNames::kMailNs, &call.m_pHeld))) {
        return;
    }
    InitCallName(name);
    Dom::SetAttribute(call.Get(), L"waitSet", waitSetId);
    Dom::SetAttribute(call.Get(), L"seq", seq);
    Dom::SetAttribute(call.Get(), L"block", block);
    Dom::SetAttribute(call.Get(), L"defTypes", defTypes);
    AppendToSoapBody(call.Get());
}

HRESULT WaitSetRequest::InsertAddNode(const wchar_t *accountId, const wchar_t *types, const wchar_t *token)
{
    if (!accountId) {
        return E_INVALIDARG;
    }
    return PeformOperationOnAccount(GetDocument(), accountId, L"add", m_bAdmin, types, token);
}

HRESULT WaitSetRequest::InsertUpdateNode(const wchar_t *accountId, const wchar_t *types, const wchar_t *token)
{
    if (!accountId || !token) {
        return E_INVALIDARG;
    }
    return PeformOperationOnAccount(GetDocument(), accountId, L"update", m_bAdmin, types, token);
}

HRESULT WaitSetRequest::InsertRemoveNode(const wchar_t *accountId)
{
    if (!accountId) {
        return E_INVALIDARG;
    }
    return PeformOperationOnAccount(GetDocument(), accountId, L"remove", m_bAdmin, L"all", nullptr);
}

HRESULT WaitSetRequest::PeformOperationOnAccount(IXMLDOMDocument2 *document, const wchar_t *accountId,
                                                 const wchar_t *operationName, int admin, const wchar_t *types,
                                                 const wchar_t *token)
{
    if (!document || !accountId || !operationName) {
        KVX_RPC_ERROR(L"Korvex::Rpc::WaitSetRequest::PeformOperationOnAccount")(L"Invalid arg");
        return E_INVALIDARG;
    }
    ScopedInterface<IXMLDOMElement> call;
    HRESULT hr = FirstNamed(document, admin ? L"AdminWaitSetRequest" : L"WaitSetRequest", &call.m_pHeld);
    if (hr != S_OK) {
        return hr;
    }
    ScopedInterface<IXMLDOMElement> operation;
    hr = FirstNamed(document, operationName, &operation.m_pHeld);
    if (FAILED(hr)) {
        return hr;
    }
    if (!operation) {
        hr = Dom::CreateElement(document, operationName, &operation.m_pHeld);
        if (FAILED(hr)) {
            return hr;
        }
    }
    ScopedInterface<IXMLDOMElement> account;
    hr = Dom::CreateElement(document, L"a", &account.m_pHeld);
    if (FAILED(hr)) {
        return hr;
    }
    hr = Dom::SetAttribute(account.Get(), L"id", accountId);
    if (SUCCEEDED(hr) && types && *types) {
        hr = Dom::SetAttribute(account.Get(), L"types", types);
    }
    if (SUCCEEDED(hr) && token && *token) {
        hr = Dom::SetAttribute(account.Get(), L"token", token);
    }
    if (SUCCEEDED(hr)) {
        hr = Dom::AppendChild(operation.Get(), account.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = Dom::AppendChild(call.Get(), operation.Get());
    }
    return hr;
}

}  // namespace Korvex::Rpc
