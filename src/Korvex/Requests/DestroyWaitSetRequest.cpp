#include "Requests/DestroyWaitSetRequest.h"

#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

DestroyWaitSetRequest::DestroyWaitSetRequest(const wchar_t *waitSetId, int admin) : m_bAdmin(admin)
{
    const wchar_t *name = admin ? L"AdminDestroyWaitSetRequest" : L"DestroyWaitSetRequest";
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(name, admin ? SoapNames::kAdminNs : SoapNames::kMailNs, &call.m_pHeld))) {
        return;
    }
    InitCallName(name);
    Dom::SetAttribute(call.Get(), L"waitSet", waitSetId);
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
