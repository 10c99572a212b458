// One RFC 2047 encoded word: "=?charset?B?...?=" or "=?charset?Q?...?=".
#pragma once

#include "mimepp/MimeppApi.h"
#include "mimepp/String.h"

namespace mimepp {

class MIMEPP_API EncodedWord {
public:
    EncodedWord();
    // encodingType 'B' (base64) or 'Q' (quoted-printable form of RFC 2047), either case; any
    // other letter is taken as 'B'. decodedText is in the given charset.
    EncodedWord(const String &charset, char encodingType, const String &decodedText);

    const String &charset() const { return m_charset; }
    void setCharset(const String &charset);
    char encodingType() const { return m_encodingType; }
    void setEncodingType(char encodingType);
    const String &decodedText() const { return m_decodedText; }
    void setDecodedText(const String &text);
    // The decoded text converted from its charset to UTF-8 (unchanged for an unknown charset).
    String decodedTextUtf8() const;

    // Reads the word from the text: isValid() tells whether it was an encoded word; when it was
    // not, the charset is empty and the decoded text is the text itself.
    void setString(const String &text) { m_string = text; }
    void parse();
    bool isValid() const { return m_isValid; }

    // Builds the text of one word (never split, whatever its length).
    void assemble();
    const String &getString() const { return m_string; }

private:
    String m_string;
    String m_charset;
    String m_decodedText;
    char m_encodingType;
    bool m_isValid;
};

}  // namespace mimepp
