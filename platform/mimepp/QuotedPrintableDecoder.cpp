// Quoted-printable decoding line by line.
#include "mimepp/QuotedPrintableDecoder.h"

#include "Lexer.h"

namespace mimepp {

// Decodes one line at a time: trailing white space is dropped, a final "=" joins the line to the
// next, and "=XX" becomes a byte. The decoder keeps no state between calls.
QuotedPrintableDecoder::QuotedPrintableDecoder() = default;

String QuotedPrintableDecoder::decode(const String &text) const
{
    String out;
    out.reserve(text.length());
    const size_t n = text.length();
    size_t pos = 0;
    while (pos < n) {
        size_t end = Lexer::LineEnd(text, pos);
        size_t breakLen = Lexer::BreakLength(text, pos, end);
        size_t contentEnd = end - breakLen;
        size_t trimmed = contentEnd;
        // Trimming comes before the test for "=", so "abc=" followed by spaces still counts as a
        // soft break.
        while (trimmed > pos && Lexer::IsWsp(text[trimmed - 1])) {
            --trimmed;
        }
        bool soft = trimmed > pos && text[trimmed - 1] == '=';
        size_t stop = soft ? trimmed - 1 : trimmed;
        for (size_t i = pos; i < stop; ++i) {
            char c = text[i];
            // Both digits must lie before stop. "=3D" gives 3 * 16 + 13 = 61; an "=" without two
            // hex digits is copied as it stands.
            if (c == '=' && i + 2 < stop) {
                int hi = Lexer::HexValue(text[i + 1]);
                int lo = Lexer::HexValue(text[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    out += static_cast<char>(hi * 16 + lo);
                    i += 2;
                    continue;
                }
            }
            out += c;
        }
        if (!soft) {
            // A hard line break is copied as it was written, whether CR LF or LF.
            out.append(text.data() + contentEnd, breakLen);
        }
        pos = end;
    }
    return out;
}

}  // namespace mimepp
