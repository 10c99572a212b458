// Receives the signatures of an answer, one call per signature: its name, its id (may be null),
// the content type and the content text (may be null). The strings are valid only during the call.
#pragma once

namespace Korvex::Rpc {

class SignatureConsumer {
public:
    virtual void OnSignature(const wchar_t *name, const wchar_t *id, const wchar_t *contentType,
                             const wchar_t *content) = 0;

protected:
    ~SignatureConsumer() = default;
};

}  // namespace Korvex::Rpc
