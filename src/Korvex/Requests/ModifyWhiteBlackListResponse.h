// The answer to ModifyWhiteBlackListRequest.
#pragma once

#include "Requests/WhiteBlackListResponseBase.h"

namespace Korvex::Rpc {

class KVXRPC_API ModifyWhiteBlackListResponse : public WhiteBlackListResponseBase {
public:
    explicit ModifyWhiteBlackListResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
