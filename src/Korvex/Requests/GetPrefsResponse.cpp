#include "Requests/GetPrefsResponse.h"

#include "Requests/AnswerNodes.h"
#include "Requests/PrefsConsumer.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

GetPrefsResponse::GetPrefsResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

int GetPrefsResponse::Consume(PrefsConsumer *consumer)
{
    if (!consumer) {
        return 0;
    }
    Util::ScopedInterface<IXMLDOMNodeList> nodes;
    if (!AnswerNodes::Select(GetDocument(), L"/soap:Envelope/soap:Body/account:GetPrefsResponse/account:pref",
                             nodes.Out())) {
        return 0;
    }
    for (;;) {
        Util::ScopedInterface<IXMLDOMNode> node;
        bool failed = false;
        if (!AnswerNodes::Next(nodes.Get(), node.Out(), failed)) {
            return failed ? 0 : 1;
        }
        std::wstring name, value;
        bool present = false;
        if (!AnswerNodes::Attribute(node.Get(), L"name", name, present) || !AnswerNodes::Text(node.Get(), value)) {
            return 0;
        }
        if (present && !value.empty()) {
            consumer->OnPref(name.c_str(), value.c_str());
        }
    }
}

}  // namespace Korvex::Rpc
