#include "Requests/WhiteBlackListResponseBase.h"

#include "KorvexTrace.h"
#include "Requests/AnswerNodes.h"
#include "Requests/WhiteBlackListConsumer.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

namespace {

#define KVX_WBL_COMMENT KVX_RPC_COMMENT(Util::LogBits::AreaConn, Util::LogBits::General)

// Hands the text of every selected node to add; false when the walk fails part-way.
template <typename Add>
bool WalkList(IXMLDOMNode *root, const std::wstring &query, Add add)
{
    Util::ScopedInterface<IXMLDOMNodeList> nodes;
    if (!AnswerNodes::Select(root, query, nodes.Out())) {
        return false;
    }
    for (int number = 1;; ++number) {
        Util::ScopedInterface<IXMLDOMNode> node;
        bool failed = false;
        if (!AnswerNodes::Next(nodes.Get(), node.Out(), failed)) {
            return !failed;
        }
        std::wstring text;
        if (!AnswerNodes::Text(node.Get(), text)) {
            return false;
        }
        add(text.c_str());
        KVX_WBL_COMMENT(L"WBSYNC: %3d\t%s", number, text.c_str());
    }
}

}  // namespace

WhiteBlackListResponseBase::WhiteBlackListResponseBase(IXMLDOMDocument2 *document) : Response(document)
{
}

int WhiteBlackListResponseBase::Consume(WhiteBlackListConsumer *consumer, const wchar_t *answerName)
{
    if (!consumer || !answerName) {
        return 0;
    }
    const std::wstring answer = std::wstring(L"/soap:Envelope/soap:Body/account:") + answerName;
    KVX_WBL_COMMENT(L"WBSYNC: Blacklist from KXS:");
    if (!WalkList(GetDocument(), answer + L"/account:blackList/*",
                  [consumer](const wchar_t *entry) { consumer->AddBlackListEntry(entry); })) {
        return 0;
    }
    KVX_WBL_COMMENT(L"WBSYNC: Whitelist from KXS:");
    if (!WalkList(GetDocument(), answer + L"/account:whiteList/*",
                  [consumer](const wchar_t *entry) { consumer->AddWhiteListEntry(entry); })) {
        return 0;
    }
    return 1;
}

}  // namespace Korvex::Rpc
