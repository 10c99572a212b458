// The base of the identity calls (get, create, modify, delete): each call writes its element in
// "urn:korvexAccount".
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class IdentityProvider;

class KVXRPC_API IdentityRequestBase : public Request {
protected:
    // No call name: the call posts to the bare SOAP path.
    IdentityRequestBase();
    // The call name and an empty call element.
    explicit IdentityRequestBase(const wchar_t *callName);
    // No call name; the call element holds one identity selected by name (byName nonzero) or id,
    // with one a child per attribute of the provider (none without one).
    IdentityRequestBase(const wchar_t *callName, IdentityProvider *provider, const wchar_t *nameOrId, int byName);
};

}  // namespace Korvex::Rpc
