// Supplies the attributes of an identity to send: their number, and the name and value at each
// index from 0 to GetCount() - 1.
#pragma once

namespace Korvex::Rpc {

class IdentityProvider {
public:
    virtual int GetCount() = 0;
    virtual const wchar_t *GetName(int index) = 0;
    virtual const wchar_t *GetValue(int index) = 0;

protected:
    ~IdentityProvider() = default;
};

}  // namespace Korvex::Rpc
