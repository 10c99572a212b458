// Charset names to Windows code pages, and conversion of text to UTF-8.
#pragma once

#include "mimepp/MimeppApi.h"
#include "mimepp/String.h"

namespace mimepp {

class MIMEPP_API Charset {
public:
    // The code page of a charset name (case-insensitive, any "*language" suffix ignored); 0 when
    // the name is not known.
    static unsigned CodePageOf(const String &name);
    // The text in UTF-8. Text in UTF-8 or US-ASCII, in an unknown charset, or that the code page
    // cannot convert, is given back unchanged.
    static String ToUtf8(const String &text, const String &charset);
    static bool IsAscii(const String &text);
    // ISO-2022-JP text (ASCII, JIS X 0201 and JIS X 0208 by escape sequences) as EUC-JP, for
    // systems whose converters lack the 7-bit form; false when the text holds other escapes.
    static bool Iso2022JpToEucJp(const String &text, String &eucJp);
};

}  // namespace mimepp
