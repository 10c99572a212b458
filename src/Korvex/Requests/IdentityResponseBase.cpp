#include "Requests/IdentityResponseBase.h"

#include "Requests/AnswerNodes.h"
#include "Requests/IdentityConsumer.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

using Util::ScopedInterface;

IdentityResponseBase::IdentityResponseBase(IXMLDOMDocument2 *document) : Response(document)
{
}

int IdentityResponseBase::Consume(IdentityConsumer *consumer, const wchar_t *answerName)
{
    if (!consumer || !answerName) {
        return 0;
    }
    ScopedInterface<IXMLDOMNodeList> identities;
    const std::wstring query =
        std::wstring(L"/soap:Envelope/soap:Body/account:") + answerName + L"/account:identity";
    if (!AnswerNodes::Select(GetDocument(), query, identities.Out())) {
        return 0;
    }
    for (;;) {
        ScopedInterface<IXMLDOMNode> identity;
        bool failed = false;
        if (!AnswerNodes::Next(identities.Get(), identity.Out(), failed)) {
            return failed ? 0 : 1;
        }
        std::wstring name, id;
        bool hasName = false, hasId = false;
        if (!AnswerNodes::Attribute(identity.Get(), L"name", name, hasName)) {
            return 0;
        }
        void *context = nullptr;
        if (hasName) {
            if (!AnswerNodes::Attribute(identity.Get(), L"id", id, hasId)) {
                return 0;
            }
            context = consumer->BeginIdentity(name.c_str(), hasId ? id.c_str() : nullptr);
        }
        ScopedInterface<IXMLDOMNodeList> attributes;
        if (FAILED(identity->get_childNodes(attributes.Out())) || !attributes) {
            return 0;
        }
        for (;;) {
            ScopedInterface<IXMLDOMNode> attribute;
            if (!AnswerNodes::Next(attributes.Get(), attribute.Out(), failed)) {
                if (failed) {
                    return 0;
                }
                break;
            }
            std::wstring attributeName, value;
            bool present = false;
            if (!AnswerNodes::Attribute(attribute.Get(), L"name", attributeName, present) ||
                !AnswerNodes::Text(attribute.Get(), value)) {
                return 0;
            }
            if (present) {  // an attribute without a name is skipped
                consumer->AddAttribute(context, attributeName.c_str(), value.c_str());
            }
        }
    }
}

}  // namespace Korvex::Rpc
