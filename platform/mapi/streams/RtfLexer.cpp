/*
 * Cuts RTF bytes into tokens, one per call to Next, moving m_pos forward through a span it does
 * not own. A caller repeats Next until a token of kind End, and calls Skip after a word whose raw
 * data must not be lexed. The word in a token is a view into the source bytes, so those must
 * outlive it.
 */
#include "RtfLexer.h"

#include <algorithm>
#include <cctype>

namespace KvxMapi::Streams {

namespace {

constexpr std::size_t kMaxWordLength = 32;

int HexValue(std::uint8_t c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsLetter(std::uint8_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

void RtfLexer::Skip(std::size_t n)
{
    // Comparing n with what is left, instead of adding first, keeps a huge n from wrapping around.
    m_pos += std::min(n, m_rtf.size() - m_pos);
}

RtfLexer::Token RtfLexer::Next()
{
    Token t;
    while (m_pos < m_rtf.size()) {
        const std::uint8_t c = m_rtf[m_pos++];
        if (c == '\r' || c == '\n') {
            continue;
        }
        if (c == '{' || c == '}') {
            t.kind = c == '{' ? Token::Kind::Open : Token::Kind::Close;
            return t;
        }
        if (c != '\\') {
            t.kind = Token::Kind::Text;
            t.byte = c;
            return t;
        }
        if (m_pos >= m_rtf.size()) {
            return t;  // a backslash at the very end ends the document
        }
        if (!IsLetter(m_rtf[m_pos])) {
            // A backslash before CR LF gives a symbol for the CR alone; the next call passes over
            // the LF as a line end, so the pair yields one symbol.
            t.byte = m_rtf[m_pos++];
            t.kind = Token::Kind::Symbol;
            if (t.byte == '\'') {
                // \'hh is one byte; without two hex digits the symbol stands alone.
                const int high = m_pos < m_rtf.size() ? HexValue(m_rtf[m_pos]) : -1;
                const int low = m_pos + 1 < m_rtf.size() ? HexValue(m_rtf[m_pos + 1]) : -1;
                if (high >= 0 && low >= 0) {
                    m_pos += 2;
                    t.kind = Token::Kind::Hex;
                    // For \'e9 the digits are 14 and 9, giving 14 * 16 + 9 = 233.
                    t.byte = static_cast<std::uint8_t>(high * 16 + low);
                }
            }
            return t;
        }
        const std::size_t start = m_pos;
        // Letters past the limit stay in the input, and the next call reads them as text.
        while (m_pos < m_rtf.size() && IsLetter(m_rtf[m_pos]) && m_pos - start < kMaxWordLength) {
            ++m_pos;
        }
        t.kind = Token::Kind::Word;
        t.word = std::string_view(reinterpret_cast<const char *>(m_rtf.data()) + start, m_pos - start);
        const bool negative = m_pos < m_rtf.size() && m_rtf[m_pos] == '-';
        // Looks ahead without moving m_pos, so a hyphen with no digit after it stays in the input:
        // \b-x gives the word b, then the text bytes - and x.
        std::size_t digits = m_pos + (negative ? 1 : 0);
        while (digits < m_rtf.size() && std::isdigit(m_rtf[digits]) && t.parameter < 1000000000L) {
            t.parameter = t.parameter * 10 + (m_rtf[digits] - '0');
            t.hasParameter = true;
            ++digits;
        }
        if (t.hasParameter) {
            m_pos = digits;
            t.parameter = negative ? -t.parameter : t.parameter;
        }
        if (m_pos < m_rtf.size() && m_rtf[m_pos] == ' ') {
            ++m_pos;  // the delimiter belongs to the word
        }
        return t;
    }
    return t;
}

}  // namespace KvxMapi::Streams
