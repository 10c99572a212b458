// Body parts.
#include "mimepp/BodyPart.h"

namespace mimepp {

BodyPart::BodyPart() = default;
BodyPart::BodyPart(const BodyPart &other) = default;
BodyPart::~BodyPart() = default;

std::unique_ptr<BodyPart> BodyPart::newBodyPart()
{
    return std::make_unique<BodyPart>();
}

std::unique_ptr<BodyPart> BodyPart::clone() const
{
    return std::make_unique<BodyPart>(*this);
}

}  // namespace mimepp
