// One header field: its name and its body.
#pragma once

#include <memory>

#include "mimepp/FieldBody.h"
#include "mimepp/MessageComponent.h"

namespace mimepp {

// The text of a field is the whole field as it stands in the header block, from its name to its
// final line break (included). The body's class follows the name (MediaType for Content-Type,
// AddressList for To, and so on; Text for unknown names).
class MIMEPP_API Field : public MessageComponent {
public:
    Field();
    explicit Field(const String &name);
    // A new field with the body parsed from the text.
    Field(const String &name, const String &bodyText);
    Field(const Field &other);
    ~Field() override;
    std::unique_ptr<Field> clone() const;

    const String &fieldName() const { return m_name; }
    void setFieldName(const String &name);
    FieldBody &fieldBody() { return *m_body; }
    const FieldBody &fieldBody() const { return *m_body; }
    void setFieldBody(std::unique_ptr<FieldBody> body);

    void parse() override;
    // A changed field is written as the name, the original colon and spacing (": " when new or
    // renamed) and the body. Line breaks in the body that are not folds become folds, so a body
    // can never start a new field (a body left as parsed is written as it was).
    void assemble() override;

private:
    friend class Headers;
    void ensureLineBreak();

    String m_name;
    String m_prefix;     // the name, colon and white space as parsed
    String m_lineBreak;  // the final line break as parsed ("\r\n" for new fields)
    String m_parsedBody; // the body text as parsed, written back as it is when unchanged
    bool m_renamed;
    std::unique_ptr<FieldBody> m_body;
};

}  // namespace mimepp
