// Quoted-printable encoding of text with 76-character lines.
#include "mimepp/QuotedPrintableEncoder.h"

namespace mimepp {

namespace {

// Encodes byte by byte, choosing for each one a literal character or an "=XX" token, and breaks
// lines softly before they exceed kMaxLine. The column count, reset at every line break, is the
// only state carried from one byte to the next.
const char kHex[] = "0123456789ABCDEF";
constexpr size_t kMaxLine = 76;

}  // namespace

QuotedPrintableEncoder::QuotedPrintableEncoder() = default;

String QuotedPrintableEncoder::encode(const String &data) const
{
    String out;
    out.reserve(data.length() + data.length() / 8 + 16);
    const size_t n = data.length();
    size_t column = 0;
    size_t i = 0;
    while (i < n) {
        char c = data[i];
        // CR LF and a bare LF both come out as CR LF. A CR without LF falls through and is written
        // as "=0D".
        if (c == '\r' && i + 1 < n && data[i + 1] == '\n') {
            out.append("\r\n", 2);
            column = 0;
            i += 2;
            continue;
        }
        if (c == '\n') {
            out.append("\r\n", 2);
            column = 0;
            ++i;
            continue;
        }
        // White space before a line break or at the end of the data is escaped, because decoders
        // drop it there.
        bool lineEnds = i + 1 == n || data[i + 1] == '\n' ||
                        (data[i + 1] == '\r' && i + 2 < n && data[i + 2] == '\n');
        unsigned char u = static_cast<unsigned char>(c);
        char token[3];
        size_t tokenLen = 1;
        bool literal = (u >= 33 && u <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnds);
        if (literal) {
            token[0] = c;
        } else {
            token[0] = '=';
            token[1] = kHex[u >> 4];
            token[2] = kHex[u & 15];
            tokenLen = 3;
        }
        // A soft line break needs room for its "=" unless this is the line's last character.
        size_t limit = lineEnds ? kMaxLine : kMaxLine - 1;
        // A token is never split. At column 73 a three-character token would reach 76: it fits if
        // it ends the line, otherwise it moves to the next.
        if (column + tokenLen > limit) {
            out.append("=\r\n", 3);
            column = 0;
        }
        out.append(token, tokenLen);
        column += tokenLen;
        ++i;
    }
    return out;
}

}  // namespace mimepp
