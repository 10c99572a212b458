/*
 * Writes the call element of an account rights request and, when grantees are given, one ace for
 * each usable pair. The call element is built first and put into the SOAP body last; when it
 * cannot be created, the body stays without it.
 */
#include "Requests/RightsRequestBase.h"

#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

namespace {

bool Given(const wchar_t *text)
{
    return text && *text;
}

}  // namespace

RightsRequestBase::RightsRequestBase() = default;

RightsRequestBase::RightsRequestBase(const wchar_t *callName) : Request(callName, 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (SUCCEEDED(NewCallElement(callName, SoapNames::kAccountNs, call.Out()))) {
        AppendToSoapBody(call.Get());
    }
}

RightsRequestBase::RightsRequestBase(const wchar_t *callName, const wchar_t *const *grantees,
                                     const wchar_t *const *granteeTypes, unsigned count, int byName)
    : Request(callName, 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(callName, SoapNames::kAccountNs, call.Out()))) {
        return;
    }
    // A null array makes the loop run zero times, so the call goes out without aces. Both arrays
    // must hold count entries, as they are read by the same index.
    for (unsigned i = 0; grantees && granteeTypes && i < count; ++i) {
        if (!Given(grantees[i]) || !Given(granteeTypes[i])) {
            continue;
        }
        Util::ScopedInterface<IXMLDOMElement> ace;
        if (FAILED(Dom::CreateElement(GetDocument(), L"ace", ace.Out()))) {
            continue;
        }
        Dom::SetAttribute(ace.Get(), L"right", L"sendOnBehalfOf");
        Dom::SetAttribute(ace.Get(), L"gt", granteeTypes[i]);
        Dom::SetAttribute(ace.Get(), byName ? L"d" : L"kvd", grantees[i]);
        Dom::AppendChild(call.Get(), ace.Get());
    }
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
