// Quoted-printable decoding (RFC 2045), lenient with malformed input.
#pragma once

#include "mimepp/MimeppApi.h"
#include "mimepp/String.h"

namespace mimepp {

// "=XX" (either letter case) gives the byte; "=" at the end of a line is a soft line break and
// goes with the line break; spaces and tabs at the end of a line are dropped; line breaks stay as
// they are. An "=" not followed by two hexadecimal digits is kept as it stands.
class MIMEPP_API QuotedPrintableDecoder {
public:
    QuotedPrintableDecoder();

    String decode(const String &text) const;
};

}  // namespace mimepp
