// The answer to GetWhiteBlackListRequest: the server's black and white lists, handed to a
// WhiteBlackListConsumer.
#pragma once

#include "Requests/WhiteBlackListResponseBase.h"

namespace Korvex::Rpc {

class KVXRPC_API GetWhiteBlackListResponse : public WhiteBlackListResponseBase {
public:
    explicit GetWhiteBlackListResponse(IXMLDOMDocument2 *document);

    virtual int Consume(WhiteBlackListConsumer *consumer);

protected:
    using WhiteBlackListResponseBase::Consume;
};

}  // namespace Korvex::Rpc
