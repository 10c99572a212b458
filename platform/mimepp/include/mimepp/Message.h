// A whole message (RFC 5322 / MIME), or one embedded in a message/rfc822 body.
#pragma once

#include <memory>

#include "mimepp/Entity.h"

namespace mimepp {

class MIMEPP_API Message : public Entity {
public:
    Message();
    Message(const Message &other);
    ~Message() override;
    // A deep copy with no parent.
    std::unique_ptr<Message> clone() const;
};

}  // namespace mimepp
