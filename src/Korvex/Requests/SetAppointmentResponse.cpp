#include "Requests/SetAppointmentResponse.h"

#include <cwchar>
#include <string>
#include <vector>

#include "Requests/AnswerNodes.h"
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

// The attribute's leading decimal integer; 0 when the answer lacks it or it starts with none.
long LeadingInteger(IXMLDOMDocument2 *document, const wchar_t *query, const wchar_t *name)
{
    Util::ScopedInterface<IXMLDOMNodeList> nodes;
    Util::ScopedInterface<IXMLDOMNode> node;
    bool failed = false;
    std::wstring value;
    bool present = false;
    if (!AnswerNodes::Select(document, query, nodes.Out()) || !AnswerNodes::Next(nodes.Get(), node.Out(), failed) ||
        !AnswerNodes::Attribute(node.Get(), name, value, present) || !present) {
        return 0;
    }
    return wcstol(value.c_str(), nullptr, 10);
}

}  // namespace

SetAppointmentResponse::SetAppointmentResponse(IXMLDOMDocument2 *document) : Response(document)
{
    if (_wcsicmp(FirstBodyName(GetDocument()).c_str(), L"SetAppointmentResponse") == 0) {
        m_lApptDefaultId =
            LeadingInteger(GetDocument(), L"/soap:Envelope/soap:Body/mail:SetAppointmentResponse", L"apptId");
    } else {
        m_lApptDefaultId = LeadingInteger(GetDocument(), L"/soap:Envelope/soap:Body/mail:SetTaskResponse", L"calItemId");
    }
}

}  // namespace Korvex::Rpc
