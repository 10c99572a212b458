// Another account's information, looked up by name or by id.
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API GetAccountInfoRequest : public Request {
public:
    // byName nonzero looks the account up by name, else by id.
    GetAccountInfoRequest(const wchar_t *account, int byName);

    // account with by="name" or by="id", or null.
    static IXMLDOMElement *MakeAccountNode(IXMLDOMDocument *document, const wchar_t *account, int byName);
};

}  // namespace Korvex::Rpc
