// Changes the account's password; the answer carries a new authentication token.
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API ChangePasswordRequest : public Request {
public:
    ChangePasswordRequest(const wchar_t *account, const wchar_t *oldPassword, const wchar_t *newPassword);

    // oldPassword with the current password as its text, or null.
    static IXMLDOMElement *MakeOldPasswordNode(IXMLDOMDocument *document, const wchar_t *oldPassword);
};

}  // namespace Korvex::Rpc
