/*
 * Escapes property text and folds content lines, byte by byte. Escaping has to come before
 * folding: EscapeText run over a folded line would turn the line feed of each fold into a literal
 * "\n" and so destroy the fold.
 */
#include "Convert/ContentLine.h"

namespace IcalVcard {

namespace {

constexpr char kFold[] = "\r\n ";

void AppendEscaped(std::string_view text, bool escapeLineBreaks, std::string &out)
{
    for (char c : text) {
        switch (c) {
        case '\\':
        case ';':
        case ',':
            out += '\\';
            out += c;
            break;
        case '\n':
            if (escapeLineBreaks) {
                out += "\\n";
            } else {
                out += c;
            }
            break;
        case '\r':
            if (!escapeLineBreaks) {
                out += c;
            }
            break;
        default:
            out += c;
        }
    }
}

}  // namespace

std::string FoldLine(std::string_view line)
{
    std::string out;
    out.reserve(line.size() + line.size() / kMaxLineBytes * 3 + 16);
    std::size_t column = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\r' || c == '\n') {
            // A run of line breaks, which the reader would take for the end of the line, continues
            // the line instead; at the very end it adds nothing.
            const std::size_t next = line.find_first_not_of("\r\n", i);
            if (next == std::string_view::npos) {
                break;
            }
            out += kFold;
            column = 1;
            // The loop's own increment then lands on the first byte after the run.
            i = next - 1;
            continue;
        }
        // Testing before the append keeps a line of exactly 75 bytes whole; 150 bytes become
        // pieces of 75, 74 and 1.
        if (column == kMaxLineBytes) {
            out += kFold;
            column = 1;
        }
        out += c;
        ++column;
    }
    return out;
}

std::string EscapeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 32);
    AppendEscaped(text, true, out);
    return out;
}

std::string EscapeTextKeepLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 32);
    AppendEscaped(text, false, out);
    return out;
}

bool HasNonAscii(std::string_view text)
{
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative, so without the cast the
        // comparison would never be true.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return true;
        }
    }
    return false;
}

}  // namespace IcalVcard
