// The base of the answers that hand their safe and blocked sender entries to a WhiteBlackListConsumer:
// GetWhiteBlackListResponse and ModifyWhiteBlackListResponse.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class WhiteBlackListConsumer;

class KVXRPC_API WhiteBlackListResponseBase : public Response {
public:
    explicit WhiteBlackListResponseBase(IXMLDOMDocument2 *document);

protected:
    // The walk over the children of the answer element answerName, shared by the family: 1 when
    // every element was handed over, 0 for a null consumer or a failed walk. This base hands
    // nothing over and answers 0; the family's answers bring their walk.
    virtual int Consume(WhiteBlackListConsumer *consumer, const wchar_t *answerName);
};

}  // namespace Korvex::Rpc
