// Receives the identities of an answer: one BeginIdentity per identity that has a name, then one
// AddAttribute per attribute with the context BeginIdentity returned (null for an identity without
// a name). The strings are valid only during the call.
#pragma once

namespace Korvex::Rpc {

class IdentityConsumer {
public:
    virtual void *BeginIdentity(const wchar_t *name, const wchar_t *id) = 0;
    virtual void AddAttribute(void *context, const wchar_t *name, const wchar_t *value) = 0;

protected:
    ~IdentityConsumer() = default;
};

}  // namespace Korvex::Rpc
