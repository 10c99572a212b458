// Asks for the account's sender lists; GetWhiteBlackListResponse hands them to a consumer.
#pragma once

#include "Requests/WhiteBlackListRequestBase.h"

namespace Korvex::Rpc {

class KVXRPC_API GetWhiteBlackListRequest : public WhiteBlackListRequestBase {
public:
    GetWhiteBlackListRequest();
};

}  // namespace Korvex::Rpc
