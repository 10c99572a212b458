// Receives the entries of the server's sender lists; the strings are valid only during the call.
#pragma once

namespace Korvex::Rpc {

class WhiteBlackListConsumer {
public:
    virtual void AddBlackListEntry(const wchar_t *address) = 0;
    virtual void AddWhiteListEntry(const wchar_t *address) = 0;

protected:
    ~WhiteBlackListConsumer() = default;
};

}  // namespace Korvex::Rpc
