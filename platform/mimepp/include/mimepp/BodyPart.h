// One part of a multipart body.
#pragma once

#include <memory>

#include "mimepp/Entity.h"

namespace mimepp {

class MIMEPP_API BodyPart : public Entity {
public:
    BodyPart();
    BodyPart(const BodyPart &other);
    ~BodyPart() override;
    static std::unique_ptr<BodyPart> newBodyPart();
    // A deep copy with no parent.
    std::unique_ptr<BodyPart> clone() const;
};

}  // namespace mimepp
