// The failure of one step of a sender-list pass: "<function> line <n> <text>", cut to 255
// characters, logged as an error when it is made.
#pragma once

#include <string>

namespace Korvex::Rpc {

class WhiteBlackListSyncException {
public:
    explicit WhiteBlackListSyncException(std::wstring message) : m_message(std::move(message)) {}
    const wchar_t *Message() const { return m_message.c_str(); }

private:
    std::wstring m_message;
};

}  // namespace Korvex::Rpc
