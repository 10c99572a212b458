// Receives the "send on behalf of" grants of a rights answer, one call per grant: the grantee's
// display name, its id and its type as the server writes it ("usr", "grp"). The strings are valid
// only during the call.
#pragma once

namespace Korvex::Rpc {

class RightsConsumer {
public:
    virtual void OnGrant(const wchar_t *displayName, const wchar_t *granteeId, const wchar_t *granteeType) = 0;

protected:
    ~RightsConsumer() = default;
};

}  // namespace Korvex::Rpc
