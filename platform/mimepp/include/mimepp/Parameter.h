// One parameter of a Content-Type or Content-Disposition field.
#pragma once

#include <memory>

#include "mimepp/MessageComponent.h"

namespace mimepp {

// The value is held decoded: RFC 2231 sections joined, percent escapes and quotes removed. Its
// charset and language come from the RFC 2231 form (empty otherwise). When written, a value with
// bytes outside printable ASCII and a charset takes the RFC 2231 form (split into sections when
// long); other values are written as a token or a quoted string.
class MIMEPP_API Parameter : public MessageComponent {
public:
    Parameter();
    Parameter(const String &attribute, const String &value);
    Parameter(const String &attribute, const String &value, const String &charset,
              const String &language = String());
    Parameter(const Parameter &other);
    ~Parameter() override;
    std::unique_ptr<Parameter> clone() const;

    const String &attribute() const { return m_attribute; }
    void setAttribute(const String &attribute);
    const String &value() const { return m_value; }
    void setValue(const String &value);
    void setValue(const String &value, const String &charset, const String &language = String());
    const String &charset() const { return m_charset; }
    const String &language() const { return m_language; }
    // The value converted from its charset to UTF-8 (unchanged without a known charset).
    String valueUtf8() const;

    // Reads one "attribute=value" text (the plain, quoted or RFC 2231 form of a single section).
    void parse() override;
    void assemble() override;

private:
    friend class ParameterizedBody;
    void load(const String &attribute, const String &value, const String &charset,
              const String &language, const String &text);

    String m_attribute;
    String m_value;
    String m_charset;
    String m_language;
};

}  // namespace mimepp
