// The base of the signature calls (get, create, modify, delete): each call writes its element in
// "urn:korvexAccount".
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API SignatureRequestBase : public Request {
protected:
    // No call name: the call posts to the bare SOAP path.
    SignatureRequestBase();
    explicit SignatureRequestBase(const wchar_t *callName);
};

}  // namespace Korvex::Rpc
