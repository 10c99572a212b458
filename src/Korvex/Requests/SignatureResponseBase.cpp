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
        // The first child that is not white space or a comment; only it is read.
        Util::ScopedInterface<IXMLDOMNode> first;
        DOMNodeType type = NODE_INVALID;
        for (long i = 0;; ++i) {
            const HRESULT hr = children->get_item(i, first.Out());
            if (FAILED(hr)) {
                return 0;
            }
            if (hr != S_OK || !first || FAILED(first->get_nodeType(&type))) {
                first.Reset();
                break;
            }
            if (type == NODE_COMMENT) {
                continue;
            }
            std::wstring blank;
            if (type == NODE_TEXT && AnswerNodes::Text(first.Get(), blank) &&
                blank.find_first_not_of(L" \t\r\n") == std::wstring::npos) {
                continue;
            }
            break;
        }
        if (!first || type != NODE_ELEMENT) {
            continue;  // no contents, or a bare text where the content belongs: nothing to hand over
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
