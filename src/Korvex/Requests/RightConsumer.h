// Receives the targets of a DiscoverRights answer: the address of each mailbox on whose behalf the
// user may send, one call per target. The string is valid only during the call.
#pragma once

namespace Korvex::Rpc {

class RightConsumer {
public:
    virtual void OnTarget(const wchar_t *address) = 0;

protected:
    ~RightConsumer() = default;
};

}  // namespace Korvex::Rpc
