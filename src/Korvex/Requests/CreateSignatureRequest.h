// Creates a signature of the given name with one content per entry of the provider (none with a
// null provider): the plain text for "text/plain", the HTML text for "text/html", matched exactly.
#pragma once

#include "Requests/SignatureRequestBase.h"

namespace Korvex::Rpc {

class KVXRPC_API CreateSignatureRequest : public SignatureRequestBase {
public:
    CreateSignatureRequest(SignatureProvider *provider, const wchar_t *name);
};

}  // namespace Korvex::Rpc
