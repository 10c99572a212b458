// Base64 decoding: characters outside the alphabet are skipped, the first "=" ends the data.
#pragma once

#include "mimepp/MimeppApi.h"
#include "mimepp/String.h"

namespace mimepp {

class MIMEPP_API Base64Decoder {
public:
    Base64Decoder();

    // The decoded bytes. A last group of two or three characters without padding still gives
    // its one or two bytes; a single left-over character is dropped.
    String decode(const String &text) const;
};

}  // namespace mimepp
