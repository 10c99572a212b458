// Header text scanning.
#include "Lexer.h"

namespace mimepp {

// Provides the stateless scanning steps that the header parsers are built from. The skipping and
// reading functions take the position by reference and leave it just past what they consumed, so
// calls can follow one another on one text. When the expected opening character is missing they
// leave the position alone, and an unclosed comment or string ends with the text instead of
// failing.
int Lexer::HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

void Lexer::SkipFws(const String &s, size_t &pos)
{
    while (pos < s.length() && IsFws(s[pos])) {
        ++pos;
    }
}

// Inner parentheses are kept in the text and the outer pair is not: "(a (b) c)" gives "a (b) c".
// When no comment starts at pos, *text is left untouched.
void Lexer::SkipComment(const String &s, size_t &pos, String *text)
{
    if (pos >= s.length() || s[pos] != '(') {
        return;
    }
    ++pos;
    int depth = 1;
    String out;
    while (pos < s.length()) {
        char c = s[pos];
        // Tested before the parentheses, so an escaped one does not change the depth. A backslash
        // at the very end counts as an ordinary character.
        if (c == '\\' && pos + 1 < s.length()) {
            out += s[pos + 1];
            pos += 2;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) {
                ++pos;
                break;
            }
        }
        if (c != '\r' && c != '\n') {
            out += c;
        }
        ++pos;
    }
    if (text) {
        *text = out;
    }
}

void Lexer::SkipCfws(const String &s, size_t &pos, String *lastComment)
{
    // White space and comments may alternate. Each round with a comment moves past at least its
    // "(", so the loop ends.
    for (;;) {
        SkipFws(s, pos);
        if (pos < s.length() && s[pos] == '(') {
            SkipComment(s, pos, lastComment);
        } else {
            return;
        }
    }
}

// An empty result can also mean that no quote stood at pos; only then is pos unmoved.
String Lexer::ReadQuoted(const String &s, size_t &pos)
{
    String out;
    if (pos >= s.length() || s[pos] != '"') {
        return out;
    }
    ++pos;
    while (pos < s.length()) {
        char c = s[pos];
        if (c == '"') {
            ++pos;
            break;
        }
        if (c == '\\' && pos + 1 < s.length()) {
            out += s[pos + 1];
            pos += 2;
            continue;
        }
        if (c != '\r' && c != '\n') {
            out += c;
        }
        ++pos;
    }
    return out;
}

bool Lexer::IsFieldLine(const char *s, size_t n)
{
    size_t i = 0;
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Leaves out control characters, the space and bytes outside ASCII.
        if (c < 33 || c > 126 || c == ':') {
            break;
        }
        ++i;
    }
    if (i == 0) {
        return false;
    }
    while (i < n && IsWsp(s[i])) {
        ++i;
    }
    return i < n && s[i] == ':';
}

bool Lexer::IsEnvelopeLine(const String &s)
{
    // "From : a" counts as a field, because blanks may precede the colon; "From a Mon" is an
    // envelope line.
    return s.length() >= 5 && s.find("From ", 0, 5) == 0 && !IsFieldLine(s.data(), LineEnd(s, 0));
}

// Only "\n" ends a line; a lone "\r" is part of it.
size_t Lexer::LineEnd(const String &s, size_t pos)
{
    size_t lf = s.find('\n', pos);
    return lf == String::npos ? s.length() : lf + 1;
}

size_t Lexer::BreakLength(const String &s, size_t pos, size_t end)
{
    if (end > pos && s[end - 1] == '\n') {
        // The look back stays inside the line, so a "\r" before pos is not counted.
        return (end - 1 > pos && s[end - 2] == '\r') ? 2 : 1;
    }
    return 0;
}

String Lexer::Unfold(const String &s)
{
    String out;
    out.reserve(s.length());
    for (size_t i = 0; i < s.length(); ++i) {
        char c = s[i];
        // Both break characters go and the blank after them stays: "a\r\n b" becomes "a b". A
        // break without a blank after it is kept.
        if (c == '\r' && i + 1 < s.length() && s[i + 1] == '\n' && i + 2 < s.length() &&
            IsWsp(s[i + 2])) {
            ++i;
            continue;
        }
        if (c == '\n' && i + 1 < s.length() && IsWsp(s[i + 1])) {
            continue;
        }
        out += c;
    }
    return out;
}

String Lexer::TrimFws(const String &s)
{
    size_t b = 0;
    size_t e = s.length();
    while (b < e && IsFws(s[b])) {
        ++b;
    }
    while (e > b && IsFws(s[e - 1])) {
        --e;
    }
    return s.substr(b, e - b);
}

// Changes ASCII letters only, so the bytes of UTF-8 characters pass through.
String Lexer::ToLower(const String &s)
{
    String out(s);
    for (size_t i = 0; i < out.length(); ++i) {
        char c = out[i];
        if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace mimepp
