// Sends the changes of one sender list: a whiteList or blackList element with one addr per change,
// op "-" for the removals first, then op "+" for the additions, each group in the provider's order.
// No changes leave the call element empty.
#pragma once

#include "Requests/WhiteBlackListRequestBase.h"

namespace Korvex::Rpc {

class WhiteBlackListProvider;

class KVXRPC_API ModifyWhiteBlackListRequest : public WhiteBlackListRequestBase {
public:
    explicit ModifyWhiteBlackListRequest(WhiteBlackListProvider *provider);
};

}  // namespace Korvex::Rpc
