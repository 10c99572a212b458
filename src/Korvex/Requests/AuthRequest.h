// Sign-in with account name and password, with a two-factor code or a trusted device's token.
//   AuthRequest request(L"alice@example.test", password, L"mail.example.test", code, 1, nullptr);
// A trusted token wins over the code and the trust flag; the device id is sent with a trusted
// token or a request to trust the device.
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API AuthRequest : public Request {
public:
    AuthRequest(const wchar_t *account, const wchar_t *password, const wchar_t *virtualHost,
                const wchar_t *twoFactorCode, int trustDevice, const wchar_t *trustedToken);

    // The sign-in's elements, each a new element with its text (a null text is empty), or null.
    // account by="name"; also used by ChangePasswordRequest.
    static IXMLDOMElement *MakeAccountNode(IXMLDOMDocument *document, const wchar_t *account);
    // password; used by every request that carries one.
    static IXMLDOMElement *MakePasswordNode(IXMLDOMDocument *document, const wchar_t *password);
    static IXMLDOMElement *MakeVirtualHostNode(IXMLDOMDocument *document, const wchar_t *virtualHost);
};

}  // namespace Korvex::Rpc
