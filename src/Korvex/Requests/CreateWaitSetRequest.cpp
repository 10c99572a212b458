#include "Requests/CreateWaitSetRequest.h"

#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

CreateWaitSetRequest::CreateWaitSetRequest(const wchar_t *defTypes, int admin) : m_bAdmin(admin)
{
    const wchar_t *name = admin ? L"AdminCreateWaitSetRequest" : L"CreateWaitSetRequest";
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(name, admin ? SoapNames::kAdminNs : SoapNames::kMailNs, &call.m_pHeld))) {
        return;
    }
    InitCallName(name);
    Dom::SetAttribute(call.Get(), L"defTypes", defTypes);
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
