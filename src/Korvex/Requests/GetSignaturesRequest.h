// Asks for the account's signatures; GetSignaturesResponse hands them over.
#pragma once

#include "Requests/SignatureRequestBase.h"

namespace Korvex::Rpc {

class KVXRPC_API GetSignaturesRequest : public SignatureRequestBase {
public:
    GetSignaturesRequest();
};

}  // namespace Korvex::Rpc
