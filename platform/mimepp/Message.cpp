// Messages.
#include "mimepp/Message.h"

namespace mimepp {

// Copies messages by the default member-wise copy; clone passes ownership to the caller.
Message::Message() = default;
Message::Message(const Message &other) = default;
Message::~Message() = default;

std::unique_ptr<Message> Message::clone() const
{
    return std::make_unique<Message>(*this);
}

}  // namespace mimepp
