/*
 * Walks the ace elements of an answer and hands each complete "sendOnBehalfOf" grant to the
 * consumer, for the derived answers that pass in their element name.
 */
#include "Requests/RightsResponseBase.h"

#include <string>

#include "Requests/AnswerNodes.h"
#include "Requests/RightsConsumer.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

RightsResponseBase::RightsResponseBase(IXMLDOMDocument2 *document) : Response(document)
{
}

int RightsResponseBase::ConsumeAces(RightsConsumer *consumer, const wchar_t *answerName)
{
    if (!consumer || !answerName) {
        return 0;
    }
    Util::ScopedInterface<IXMLDOMNodeList> aces;
    const std::wstring query = std::wstring(L"/soap:Envelope/soap:Body/account:") + answerName + L"/account:ace";
    if (!AnswerNodes::Select(GetDocument(), query, aces.Out())) {
        return 0;
    }
    for (;;) {
        Util::ScopedInterface<IXMLDOMNode> ace;
        bool failed = false;
        // False means either the end of the list or a failure, and only failed tells them apart.
        if (!AnswerNodes::Next(aces.Get(), ace.Out(), failed)) {
            return failed ? 0 : 1;
        }
        const wchar_t *const names[] = {L"right", L"gt", L"d", L"kvd"};
        std::wstring values[4];
        bool all = true;
        for (int i = 0; i < 4; ++i) {
            bool present = false;
            if (!AnswerNodes::Attribute(ace.Get(), names[i], values[i], present)) {
                return 0;
            }
            // A missing attribute only marks the ace as incomplete, while a failed read ends the
            // walk. The order of names fixes the indexes used below.
            all = all && present;
        }
        if (all && _wcsicmp(values[0].c_str(), L"sendOnBehalfOf") == 0) {
            consumer->OnGrant(values[2].c_str(), values[3].c_str(), values[1].c_str());
        }
    }
}

}  // namespace Korvex::Rpc
