#include "Requests/DiscoverRightsResponse.h"

#include <string>

#include "Requests/AnswerNodes.h"
#include "Requests/RightConsumer.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

DiscoverRightsResponse::DiscoverRightsResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

int DiscoverRightsResponse::Consume(RightConsumer *consumer)
{
    if (!consumer) {
        return 0;
    }
    Util::ScopedInterface<IXMLDOMNodeList> emails;
    if (!AnswerNodes::Select(GetDocument(),
                             L"/soap:Envelope/soap:Body/account:DiscoverRightsResponse/account:targets/"
                             L"account:target/account:email",
                             emails.Out())) {
        return 0;
    }
    for (;;) {
        Util::ScopedInterface<IXMLDOMNode> email;
        bool failed = false;
        if (!AnswerNodes::Next(emails.Get(), email.Out(), failed)) {
            return failed ? 0 : 1;
        }
        std::wstring address;
        bool present = false;
        if (!AnswerNodes::Attribute(email.Get(), L"addr", address, present)) {
            return 0;
        }
        if (present && !address.empty()) {
            consumer->OnTarget(address.c_str());
        }
    }
}

}  // namespace Korvex::Rpc
