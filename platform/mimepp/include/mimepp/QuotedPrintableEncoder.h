// Quoted-printable content transfer encoding (RFC 2045) of text.
#pragma once

#include "mimepp/MimeppApi.h"
#include "mimepp/String.h"

namespace mimepp {

// Line breaks of the input (CR LF, or LF alone) become CR LF line breaks of the output; every
// other byte outside "!" to "~", "=" itself, a lone CR and spaces or tabs at the end of a line are
// written as "=XX". Output lines hold at most 76 characters, longer lines are cut with soft line
// breaks ("=" CR LF).
class MIMEPP_API QuotedPrintableEncoder {
public:
    QuotedPrintableEncoder();

    String encode(const String &data) const;
};

}  // namespace mimepp
