// The administrator's sign-in, posted over the administrator connection: "AuthRequest" in
// "urn:korvexAdmin".
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API AdminAuthRequest : public Request {
public:
    AdminAuthRequest(const wchar_t *name, const wchar_t *password, const wchar_t *virtualHost);

    // name with the administrator's name as its text, or null.
    static IXMLDOMElement *MakeAccountNode(IXMLDOMDocument *document, const wchar_t *name);
};

}  // namespace Korvex::Rpc
