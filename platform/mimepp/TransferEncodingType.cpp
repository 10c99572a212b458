// Content-Transfer-Encoding bodies.
#include "mimepp/TransferEncodingType.h"

#include "Lexer.h"

namespace mimepp {

namespace {

// Translates between the encoding name in the field's text and an enum value. Both directions
// search one table, so a new row serves reading and writing alike. Nothing is cached: asEnum reads
// the text again on each call.
struct EncodingName {
    const char *name;
    TransferEncodingType::EncodingEnum code;
};

const EncodingName kEncodingNames[] = {
    {"7bit", TransferEncodingType::k7Bit},
    {"8bit", TransferEncodingType::k8Bit},
    {"quoted-printable", TransferEncodingType::kQuotedPrintable},
    {"base64", TransferEncodingType::kBase64},
    {"binary", TransferEncodingType::kBinary},
};

}  // namespace

TransferEncodingType::TransferEncodingType() = default;
TransferEncodingType::TransferEncodingType(const TransferEncodingType &other) = default;
TransferEncodingType::~TransferEncodingType() = default;

std::unique_ptr<FieldBody> TransferEncodingType::clone() const
{
    return std::make_unique<TransferEncodingType>(*this);
}

TransferEncodingType::EncodingEnum TransferEncodingType::asEnum() const
{
    size_t pos = 0;
    Lexer::SkipCfws(m_string, pos);
    size_t start = pos;
    // The name ends at white space, a comment or a semicolon, so "Base64 (note)" yields "Base64",
    // which matches without regard to case.
    while (pos < m_string.length() && !Lexer::IsFws(m_string[pos]) && m_string[pos] != '(' &&
           m_string[pos] != ';') {
        ++pos;
    }
    String token = m_string.substr(start, pos - start);
    // Text with no name at all gives kNull, while a name missing from the table gives kUnknown.
    if (token.empty()) {
        return kNull;
    }
    for (const EncodingName &e : kEncodingNames) {
        if (Strcasecmp(token, e.name) == 0) {
            return e.code;
        }
    }
    return kUnknown;
}

void TransferEncodingType::fromEnum(EncodingEnum encoding)
{
    for (const EncodingName &e : kEncodingNames) {
        if (e.code == encoding) {
            setString(e.name);
            return;
        }
    }
    // kNull and kUnknown have no row in the table, so they set an empty text.
    setString(String());
}

}  // namespace mimepp
