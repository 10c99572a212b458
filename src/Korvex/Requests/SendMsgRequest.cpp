/*
 * Builds the call that sends an uploaded message: flags and suid sit on the call element, the
 * upload id on its m child.
 */
#include "Requests/SendMsgRequest.h"

#include "Requests/RequestTexts.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

SendMsgRequest::SendMsgRequest(const wchar_t *uploadId, unsigned long suid, int calendarSentByFixup,
                               int calendarForward)
    : Request(L"SendMsgRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"SendMsgRequest", SoapNames::kMailNs, &call.m_pHeld))) {
        return;
    }
    Dom::SetAttribute(call.Get(), L"noSave", L"1");
    // The two calendar flags are written only when set, so their absence stands for no. noSave and
    // suid are written for each message, a suid of 0 included.
    if (calendarForward) {
        Dom::SetAttribute(call.Get(), L"isCalendarForward", L"1");
    }
    if (calendarSentByFixup) {
        Dom::SetAttribute(call.Get(), L"needCalendarSentByFixup", L"1");
    }
    Dom::SetAttribute(call.Get(), L"suid", RequestTexts::Decimal(suid).c_str());
    Util::ScopedInterface<IXMLDOMElement> m;
    if (SUCCEEDED(Dom::CreateElement(GetDocument(), L"m", &m.m_pHeld))) {
        Dom::SetAttribute(m.Get(), L"aid", uploadId);
        Dom::AppendChild(call.Get(), m.Get());
    }
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
