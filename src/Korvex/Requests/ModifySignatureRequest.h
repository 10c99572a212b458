// Rewrites the contents of the signature of the given name, one content per entry of the
// provider, each carrying the entry's plain text whatever its type.
#pragma once

#include "Requests/SignatureRequestBase.h"

namespace Korvex::Rpc {

class KVXRPC_API ModifySignatureRequest : public SignatureRequestBase {
public:
    ModifySignatureRequest(SignatureProvider *provider, const wchar_t *name);
};

}  // namespace Korvex::Rpc
