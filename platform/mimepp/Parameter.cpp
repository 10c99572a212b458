// Parameters: decoding and writing of the plain, quoted and RFC 2231 forms.
#include "mimepp/Parameter.h"

#include "mimepp/Charset.h"
#include "Lexer.h"
#include "ParameterCodec.h"

namespace mimepp {

// Holds one parameter as decoded value bytes together with their charset and language. The text
// form is left to ParameterCodec: parsing reads and joins a single piece, and assembling writes
// whichever form the value needs. Where a value was put together elsewhere, load sets the parts
// and the text at once.
Parameter::Parameter() = default;

Parameter::Parameter(const String &attribute, const String &value)
    : m_attribute(attribute), m_value(value)
{
    // Marks the new parameter as changed, since it has no text yet and assemble would otherwise
    // return early.
    m_isModified = true;
}

Parameter::Parameter(const String &attribute, const String &value, const String &charset,
                     const String &language)
    : m_attribute(attribute), m_value(value), m_charset(charset), m_language(language)
{
    m_isModified = true;
}

Parameter::Parameter(const Parameter &other) = default;
Parameter::~Parameter() = default;

std::unique_ptr<Parameter> Parameter::clone() const
{
    return std::make_unique<Parameter>(*this);
}

void Parameter::setAttribute(const String &attribute)
{
    m_attribute = attribute;
    setModified();
}

// Keeps the charset and language already set; the other overload replaces them too.
void Parameter::setValue(const String &value)
{
    m_value = value;
    setModified();
}

void Parameter::setValue(const String &value, const String &charset, const String &language)
{
    m_value = value;
    m_charset = charset;
    m_language = language;
    setModified();
}

// The stored value is in m_charset, so conversion happens on each call and m_value stays as it is.
String Parameter::valueUtf8() const
{
    return Charset::ToUtf8(m_value, m_charset);
}

// Stores text and parts as one parsed state, without marking this parameter or its parent as
// changed.
void Parameter::load(const String &attribute, const String &value, const String &charset,
                     const String &language, const String &text)
{
    m_attribute = attribute;
    m_value = value;
    m_charset = charset;
    m_language = language;
    m_string = text;
    markParsed();
}

void Parameter::parse()
{
    ParameterCodec::Piece piece = ParameterCodec::ReadPiece(m_string, 0);
    // Joining even a single piece matters: this step removes the charset prefix and decodes the
    // percent escapes.
    ParameterCodec::Joined joined = ParameterCodec::Join({piece});
    m_attribute = joined.attribute;
    m_value = joined.value;
    m_charset = joined.charset;
    m_language = joined.language;
    markParsed();
}

void Parameter::assemble()
{
    if (!m_isModified) {
        return;
    }
    m_string = ParameterCodec::Write(m_attribute, m_value, m_charset, m_language);
    markParsed();
}

}  // namespace mimepp
