// Text of mail in its many charsets, turned into the wide text of MAPI properties.
#pragma once

#include "mimepp/String.h"

#include <optional>
#include <string>

namespace KvxConvSess {

class TextCodec {
public:
    // The code page of a charset name; 0 when it is not known.
    static unsigned CodePageOf(const mimepp::String &charset);
    // The bytes in the code page, or nothing when they are no text of it (or the code page is not
    // installed).
    static std::optional<std::wstring> Decode(const char *data, size_t length, unsigned codePage);
    static bool IsUtf8(const char *data, size_t length);
    // Bytes of no declared charset: UTF-8 when they are valid UTF-8, else the system code page.
    static unsigned GuessCodePage(const char *data, size_t length);
    static std::wstring Guess(const char *data, size_t length);
    // A header text as the header block holds it: raw 8-bit bytes read as Guess does, folds
    // removed, RFC 2047 encoded words decoded.
    static std::wstring Header(const mimepp::String &raw);
    static std::wstring Utf8(const mimepp::String &utf8);
    static std::string ToUtf8(const std::wstring &text);
    // The text in the code page, or nothing when the code page cannot hold every character of it.
    static std::optional<std::string> Encode(const std::wstring &text, unsigned codePage);
    // The charset name mail gives the code page ("utf-8", "iso-8859-1", ...); empty when unknown.
    static std::string CharsetName(unsigned codePage);
};

}  // namespace KvxConvSess
