#include "Requests/GetAppointmentRequest.h"

#include "Requests/RequestTexts.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

GetAppointmentRequest::GetAppointmentRequest(long itemId, int task)
{
    const wchar_t *name = task ? L"GetTaskRequest" : L"GetAppointmentRequest";
    InitCallName(name);
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(name, SoapNames::kMailNs, &call.m_pHeld))) {
        return;
    }
    Dom::SetAttribute(call.Get(), L"id", RequestTexts::Decimal(itemId).c_str());
    Dom::SetAttribute(call.Get(), L"sync", L"1");
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
