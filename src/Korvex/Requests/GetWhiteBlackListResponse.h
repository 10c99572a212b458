// The answer to GetWhiteBlackListRequest.
#pragma once

#include "Requests/WhiteBlackListResponseBase.h"

namespace Korvex::Rpc {

class KVXRPC_API GetWhiteBlackListResponse : public WhiteBlackListResponseBase {
public:
    explicit GetWhiteBlackListResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
