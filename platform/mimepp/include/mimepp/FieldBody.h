// The body of a header field: the text after the colon, and the base of the typed bodies.
#pragma once

#include <memory>

#include "mimepp/MessageComponent.h"

namespace mimepp {

// The text excludes the white space after the colon and the field's final line break; folds
// inside it stay as they are. Fields of unknown names get a Text body.
class MIMEPP_API FieldBody : public MessageComponent {
public:
    FieldBody();
    FieldBody(const FieldBody &other);
    ~FieldBody() override;

    void parse() override;
    void assemble() override;
    virtual std::unique_ptr<FieldBody> clone() const;

protected:
    // A text built from parts, folded at spaces so lines stay within 78 characters where the
    // text allows (the field's name and colon count on the first line).
    String fold(const String &unfolded) const;
};

}  // namespace mimepp
