// Unstructured field bodies.
#include "mimepp/Text.h"

#include "HeaderText.h"

namespace mimepp {

// Holds a body without structure; textUtf8 decodes the stored text anew on each call and leaves it
// unchanged.
Text::Text() = default;
Text::Text(const Text &other) = default;
Text::~Text() = default;

std::unique_ptr<FieldBody> Text::clone() const
{
    return std::make_unique<Text>(*this);
}

String Text::textUtf8() const
{
    return HeaderText::DecodeToUtf8(m_string);
}

}  // namespace mimepp
