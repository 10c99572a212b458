#include "Requests/SignatureResponseBase.h"

#include <string>

#include "Requests/AnswerNodes.h"
#include "Requests/SignatureConsumer.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

SignatureResponseBase::SignatureResponseBase(IXMLDOMDocument2 *document) : Response(document)
{
}

int SignatureResponseBase::ConsumeSignatures(SignatureConsumer *consumer, const wchar_t *answerName)
{
    if (!consumer || !answerName) {
        return 0;
    }
    Util::ScopedInterface<IXMLDOMNodeList> signatures;
    const std::wstring query =
        std::wstring(L"/soap:Envelope/soap:Body/account:") + answerName + L"/account:signature";
    if (!AnswerNodes::Select(GetDocument(), query, signatures.Out())) {
        return 0;
    }
    for (;;) {
        Util::ScopedInterface<IXMLDOMNode> signature;
        bool failed = false;
        if (!AnswerNodes::Next(signatures.Get(), signature.Out(), failed)) {
            return failed ? 0 : 1;
        }
        std::wstring name, id;
        bool hasName = false, hasId = false;
        if (!AnswerNodes::Attribute(signature.Get(), L"name", name, hasName) ||
            !AnswerNodes::Attribute(signature.Get(), L"id", id, hasId)) {
            return 0;
        }
        Util::ScopedInterface<IXMLDOMNodeList> children;
        if (FAILED(signature->get_childNodes(children.Out())) || !children) {
            continue;  // only this signature is skipped
        }
        Util::ScopedInterface<IXMLDOMNode> first;
        const HRESULT hr = children->get_item(0, first.Out());
        if (FAILED(hr)) {
            return 0;
        }
        if (hr != S_OK || !first) {
            continue;  // a signature without contents hands nothing over
        }
        DOMNodeType type = NODE_INVALID;
        if (FAILED(first->get_nodeType(&type))) {
            return 0;
        }
        if (type != NODE_ELEMENT) {
            continue;  // a bare text where the content belongs carries no type
        }
        std::wstring contentType, text;
        bool hasType = false;
        if (!AnswerNodes::Attribute(first.Get(), L"type", contentType, hasType) ||
            !AnswerNodes::Text(first.Get(), text)) {
            return 0;
        }
        if (hasName && hasType) {
            consumer->OnSignature(name.c_str(), hasId ? id.c_str() : nullptr, contentType.c_str(), text.c_str());
        }
    }
}

}  // namespace Korvex::Rpc
