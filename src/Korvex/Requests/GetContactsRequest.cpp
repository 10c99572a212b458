#include "Requests/GetContactsRequest.h"

#include "Requests/RequestTexts.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

GetContactsRequest::GetContactsRequest(const wchar_t *const *ids, int idCount, const wchar_t *const *attributes,
                                       int attributeCount, long, int templateFlag)
    : Request(templateFlag ? L"GetContactsRequest" : nullptr, templateFlag)
{
    Build(true, attributes, attributeCount, ids, nullptr, idCount);
}

GetContactsRequest::GetContactsRequest(const long *ids, int idCount, const wchar_t *const *attributes,
                                       int attributeCount, int templateFlag)
    : Request(L"GetContactsRequest", templateFlag)
{
    Build(false, attributes, attributeCount, nullptr, ids, idCount);
}

void GetContactsRequest::Build(bool byStrings, const wchar_t *const *attributes, int attributeCount,
                               const wchar_t *const *stringIds, const long *numericIds, int idCount)
{
    IXMLDOMDocument2 *document = GetDocument();
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"GetContactsRequest", SoapNames::kMailNs, &call.m_pHeld))) {
        return;
    }
    Dom::SetAttribute(call.Get(), L"sync", L"1");
    if (byStrings) {
        Dom::SetAttribute(call.Get(), L"returnHiddenAttrs", L"1");
        Dom::SetAttribute(call.Get(), L"maxMembers", L"100");
    }
    for (int i = 0; attributes && i < attributeCount; ++i) {
        Dom::AppendOwned(call.Get(), Dom::NewTextElement(document, L"a", nullptr, L"n", attributes[i]));
    }
    for (int i = 0; i < idCount; ++i) {
        Util::ScopedInterface<IXMLDOMElement> cn;
        if (FAILED(Dom::CreateElement(document, L"cn", &cn.m_pHeld))) {
            continue;
        }
        if (byStrings) {
            Dom::SetAttribute(cn.Get(), L"id", stringIds ? stringIds[i] : nullptr);
        } else if (numericIds) {
            Dom::SetAttribute(cn.Get(), L"id", RequestTexts::Decimal(numericIds[i]).c_str());
        }
        Dom::AppendChild(call.Get(), cn.Get());
    }
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
