#include "Requests/IdentityRequestBase.h"

#include "Requests/IdentityProvider.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

IdentityRequestBase::IdentityRequestBase() = default;

IdentityRequestBase::IdentityRequestBase(const wchar_t *callName) : Request(callName, 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (SUCCEEDED(NewCallElement(callName, SoapNames::kAccountNs, call.Out()))) {
        AppendToSoapBody(call.Get());
    }
}

IdentityRequestBase::IdentityRequestBase(const wchar_t *callName, IdentityProvider *provider,
                                         const wchar_t *nameOrId, int byName)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(callName, SoapNames::kAccountNs, call.Out()))) {
        return;
    }
    Util::ScopedInterface<IXMLDOMElement> identity(
        Dom::NewTextElement(GetDocument(), L"identity", nullptr, byName ? L"name" : L"id", nameOrId ? nameOrId : L""));
    if (!identity) {
        return;
    }
    const int count = provider ? provider->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
        // An attribute that cannot be built is left out; the others still go.
        Dom::AppendOwned(identity.Get(),
                         Dom::NewTextElement(GetDocument(), L"a", provider->GetValue(i), L"name", provider->GetName(i)));
    }
    Dom::AppendChild(call.Get(), identity.Get());
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
