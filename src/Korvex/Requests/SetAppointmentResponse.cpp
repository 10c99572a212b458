#include "Requests/SetAppointmentResponse.h"

#include <cwchar>
#include <vector>

#include "Requests/AnswerNodes.h"
#include "Requests/AnswerValues.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

namespace {

// The local name of the first body element; empty when there is none.
std::wstring FirstBodyName(IXMLDOMDocument2 *document)
{
    Util::ScopedInterface<IXMLDOMNodeList> nodes;
    Util::ScopedInterface<IXMLDOMNode> first;
    bool failed = false;
    if (!AnswerNodes::Select(document, L"/soap:Envelope/soap:Body/*", nodes.Out()) ||
        !AnswerNodes::Next(nodes.Get(), first.Out(), failed)) {
        return std::wstring();
    }
    BSTR name = nullptr;
    std::wstring text;
    if (SUCCEEDED(first->get_baseName(&name)) && name) {
        text.assign(name, SysStringLen(name));
    }
    SysFreeString(name);
    return text;
}

}  // namespace

SetAppointmentResponse::SetAppointmentResponse(IXMLDOMDocument2 *document) : Response(document)
{
    if (_wcsicmp(FirstBodyName(GetDocument()).c_str(), L"SetAppointmentResponse") == 0) {
        m_lApptDefaultId =
            AnswerValues::Long(GetDocument(), L"/soap:Envelope/soap:Body/mail:SetAppointmentResponse", L"apptId", 0);
    } else {
        m_lApptDefaultId =
            AnswerValues::Long(GetDocument(), L"/soap:Envelope/soap:Body/mail:SetTaskResponse", L"calItemId", 0);
    }
}

}  // namespace Korvex::Rpc
