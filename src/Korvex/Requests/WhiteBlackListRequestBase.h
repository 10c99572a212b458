// The base of the safe and blocked sender list calls: each call writes its element in
// "urn:korvexAccount".
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API WhiteBlackListRequestBase : public Request {
protected:
    // No call name: the call posts to the bare SOAP path.
    WhiteBlackListRequestBase();
    // The call name and its empty element in the body.
    explicit WhiteBlackListRequestBase(const wchar_t *callName);
    // The call element in the body (with a reference); null when there is none.
    IXMLDOMElement *FindCallElement(const wchar_t *callName) const;
};

}  // namespace Korvex::Rpc
