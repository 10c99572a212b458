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
    // The black list, then the white list of the answer element answerName: 1 when every entry
    // was handed over, 0 for a null consumer or a failed walk (entries handed over stay).
    virtual int Consume(WhiteBlackListConsumer *consumer, const wchar_t *answerName);
};

}  // namespace Korvex::Rpc
