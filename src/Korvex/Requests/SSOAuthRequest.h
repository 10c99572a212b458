// Sign-in with an authentication token obtained elsewhere (single sign-on, client certificate).
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API SSOAuthRequest : public Request {
public:
    explicit SSOAuthRequest(const wchar_t *token);

    // authToken with the token as its text, or null.
    static IXMLDOMElement *MakeTokenNode(IXMLDOMDocument *document, const wchar_t *token);
};

}  // namespace Korvex::Rpc
