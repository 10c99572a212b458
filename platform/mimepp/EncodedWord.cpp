// RFC 2047 encoded words.
#include "mimepp/EncodedWord.h"

#include "mimepp/Charset.h"
#include "Lexer.h"
#include "mimepp/Base64Decoder.h"
#include "mimepp/Base64Encoder.h"

namespace mimepp {

namespace {

const char kHex[] = "0123456789ABCDEF";

char NormalType(char t)
{
    return (t == 'Q' || t == 'q') ? 'Q' : 'B';
}

// Characters that stand for themselves in a Q word anywhere in a header (the phrase set).
bool QSafe(char c)
{
    return Lexer::IsAlpha(c) || Lexer::IsDigit(c) || c == '!' || c == '*' || c == '+' || c == '-' ||
           c == '/';
}

String QDecode(const String &text)
{
    String out;
    for (size_t i = 0; i < text.length(); ++i) {
        char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.length() && Lexer::HexValue(text[i + 1]) >= 0 &&
                   Lexer::HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(Lexer::HexValue(text[i + 1]) * 16 + Lexer::HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

String QEncode(const String &text)
{
    String out;
    for (size_t i = 0; i < text.length(); ++i) {
        char c = text[i];
        if (c == ' ') {
            out += '_';
        } else if (QSafe(c)) {
            out += c;
        } else {
            unsigned char u = static_cast<unsigned char>(c);
            out += '=';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

}  // namespace

EncodedWord::EncodedWord() : m_encodingType('B'), m_isValid(false) {}

EncodedWord::EncodedWord(const String &charset, char encodingType, const String &decodedText)
    : m_charset(charset), m_decodedText(decodedText), m_encodingType(NormalType(encodingType)),
      m_isValid(true)
{
}

void EncodedWord::setCharset(const String &charset)
{
    m_charset = charset;
}

void EncodedWord::setEncodingType(char encodingType)
{
    m_encodingType = NormalType(encodingType);
}

void EncodedWord::setDecodedText(const String &text)
{
    m_decodedText = text;
}

String EncodedWord::decodedTextUtf8() const
{
    return Charset::ToUtf8(m_decodedText, m_charset);
}

void EncodedWord::parse()
{
    m_isValid = false;
    const String &s = m_string;
    size_t q1 = s.find('?', 2);
    size_t q2 = q1 == String::npos ? String::npos : q1 + 2;
    bool shape = s.length() >= 8 && s[0] == '=' && s[1] == '?' && q1 != String::npos && q1 > 2 &&
                 q2 < s.length() && s[q2] == '?' && s[s.length() - 2] == '?' &&
                 s[s.length() - 1] == '=' && s.length() - 2 >= q2 + 1;
    char type = shape ? s[q1 + 1] : '\0';
    if (!shape || (type != 'B' && type != 'b' && type != 'Q' && type != 'q')) {
        m_charset.clear();
        m_decodedText = s;
        return;
    }
    String charset = s.substr(2, q1 - 2);
    size_t star = charset.find('*');
    m_charset = star == String::npos ? charset : charset.substr(0, star);
    m_encodingType = NormalType(type);
    String encoded = s.substr(q2 + 1, s.length() - 2 - (q2 + 1));
    m_decodedText = m_encodingType == 'Q' ? QDecode(encoded) : Base64Decoder().decode(encoded);
    m_isValid = true;
}

void EncodedWord::assemble()
{
    String encoded;
    if (m_encodingType == 'Q') {
        encoded = QEncode(m_decodedText);
    } else {
        Base64Encoder encoder;
        encoder.setMaxLineLen(0);
        encoder.setSuppressFinalNewline(true);
        encoded = encoder.encode(m_decodedText);
    }
    String out;
    out.reserve(encoded.length() + m_charset.length() + 7);
    out.append("=?").append(m_charset).append("?").append(1, m_encodingType).append("?");
    out.append(encoded).append("?=");
    m_string = out;
}

}  // namespace mimepp
