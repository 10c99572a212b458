// Header texts with encoded words: decoding to UTF-8 and encoding UTF-8 phrases (internal).
#pragma once

#include "mimepp/String.h"

namespace mimepp {

class HeaderText {
public:
    // Unfolds the text and decodes its encoded words to UTF-8. White space between two encoded
    // words is dropped; adjacent words of one charset are joined before conversion, so a
    // character split across words survives. Other bytes are kept as they are.
    static String DecodeToUtf8(const String &text);
    // The length of the encoded word that starts at pos, or 0 when none starts there.
    static size_t EncodedWordLength(const String &text, size_t pos);
    // A UTF-8 text as encoded words "=?UTF-8?B?...?=" of at most 75 characters, joined by
    // spaces; whole characters stay in one word.
    static String EncodeUtf8Words(const String &utf8);
};

}  // namespace mimepp
