// Parameter texts: plain tokens, quoted strings and RFC 2231 extended values.
#include "ParameterCodec.h"

#include <algorithm>

#include "Lexer.h"

namespace mimepp {

namespace {

// Translates between parameter texts and attribute, value, charset and language. Reading takes two
// steps: ReadPiece scans one parameter and notes its section number and extended mark, then Join
// sorts the pieces of one attribute and decodes them into one value. Write goes the other way and
// picks a plain token, a quoted string or the extended form, split into sections when long. Values
// are handled as bytes; no charset conversion happens here.
const char kHex[] = "0123456789ABCDEF";
constexpr size_t kSectionLength = 60;  // encoded characters per RFC 2231 section

bool IsTSpecial(char c)
{
    switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '/': case '[': case ']': case '?': case '=':
        return true;
    default:
        return false;
    }
}

// Characters an RFC 2231 extended value may hold without a percent escape.
bool IsAttributeChar(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && !IsTSpecial(c) && c != '*' && c != '\'' && c != '%';
}

// A "%" without two hex digits after it is kept literally: "%41%4" gives "A%4".
String PercentDecode(const String &s)
{
    String out;
    out.reserve(s.length());
    for (size_t i = 0; i < s.length(); ++i) {
        if (s[i] == '%' && i + 2 < s.length() && Lexer::HexValue(s[i + 1]) >= 0 &&
            Lexer::HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(Lexer::HexValue(s[i + 1]) * 16 + Lexer::HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Works byte by byte, so a character of two bytes, C3 A9, becomes "%C3%A9".
String PercentEncode(const String &s)
{
    String out;
    for (size_t i = 0; i < s.length(); ++i) {
        char c = s[i];
        if (IsAttributeChar(c)) {
            out += c;
        } else {
            // The unsigned value keeps the table index within 0 to 15 for bytes from 0x80 up.
            unsigned char u = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

// Quotes and backslashes get a backslash, and line breaks are dropped so that the value stays on
// its line.
String Quote(const String &value)
{
    String out("\"");
    for (size_t i = 0; i < value.length(); ++i) {
        char c = value[i];
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        if (c != '\r' && c != '\n') {
            out += c;
        }
    }
    out += '"';
    return out;
}

bool NeedsExtended(const String &value)
{
    for (size_t i = 0; i < value.length(); ++i) {
        unsigned char u = static_cast<unsigned char>(value[i]);
        // Tabs do not count here; they can stand in a quoted string.
        if (u >= 0x80 || (u < 32 && u != '\t')) {
            return true;
        }
    }
    return false;
}

bool IsValueEnd(char c)
{
    return Lexer::IsFws(c) || c == ';' || c == '(' || c == '"';
}

}  // namespace

// An empty value is no token, so Write gives it as a pair of quotes.
bool ParameterCodec::IsToken(const String &value)
{
    if (value.empty()) {
        return false;
    }
    for (size_t i = 0; i < value.length(); ++i) {
        unsigned char u = static_cast<unsigned char>(value[i]);
        if (u <= 32 || u >= 127 || IsTSpecial(value[i])) {
            return false;
        }
    }
    return true;
}

// Expects pos at the start of one parameter. "filename*0*=UTF-8''a" gives base "filename", section
// 0, the extended mark and the value "UTF-8''a", which is still encoded; Join decodes it.
ParameterCodec::Piece ParameterCodec::ReadPiece(const String &s, size_t pos)
{
    Piece piece;
    const size_t n = s.length();
    size_t start = pos;
    size_t i = pos;
    while (i < n && s[i] != '=' && s[i] != ';' && !Lexer::IsFws(s[i]) && s[i] != '(') {
        ++i;
    }
    String attribute = s.substr(start, i - start);
    size_t after = i;
    Lexer::SkipCfws(s, after);
    if (after < n && s[after] == '=') {
        i = after + 1;
        Lexer::SkipCfws(s, i);
        if (i < n && s[i] == '"') {
            piece.value = Lexer::ReadQuoted(s, i);
        } else {
            size_t valueStart = i;
            while (i < n && !IsValueEnd(s[i])) {
                ++i;
            }
            // The unquoted value is complete only if nothing but blanks and comments comes before
            // the next ";" or the end. "a=b (c); d" gives "b", while "name=my file.txt; x=1" takes
            // the other branch and gives "my file.txt".
            size_t look = i;
            Lexer::SkipCfws(s, look);
            if (look >= n || s[look] == ';') {
                piece.value = s.substr(valueStart, i - valueStart);
                i = look;
            } else {
                // A value with spaces or other stray characters, not quoted: up to the next ";".
                size_t semi = s.find(';', i);
                i = semi == String::npos ? n : semi;
                piece.value = Lexer::TrimFws(s.substr(valueStart, i - valueStart));
            }
        }
    } else {
        // No "=" follows: the piece has an attribute and an empty value.
        i = after;
    }
    piece.text = Lexer::TrimFws(s.substr(start, i - start));
    // At least one past the start, so a caller that continues from here makes progress even on an
    // empty piece.
    piece.end = i > start ? i : start + 1;

    // The final star is removed before the section number is looked for: "name*1*" becomes
    // "name*1", then base "name" with section 1.
    if (!attribute.empty() && attribute[attribute.length() - 1] == '*') {
        piece.extended = true;
        attribute.erase(attribute.length() - 1);
    }
    size_t star = attribute.rfind('*');
    if (star != String::npos && star + 1 < attribute.length()) {
        // Four digits at most keep the number at 9999 or below, so the sum cannot overflow.
        // Anything else after the star stays part of the name.
        bool digits = attribute.length() - star - 1 <= 4;
        for (size_t k = star + 1; k < attribute.length() && digits; ++k) {
            digits = Lexer::IsDigit(attribute[k]);
        }
        if (digits) {
            int section = 0;
            for (size_t k = star + 1; k < attribute.length(); ++k) {
                section = section * 10 + (attribute[k] - '0');
            }
            piece.section = section;
            attribute.erase(star);
        }
    }
    piece.base = attribute;
    return piece;
}

// Takes the pieces by value because it sorts them. They should belong to one attribute, as the
// name comes from the first piece alone.
ParameterCodec::Joined ParameterCodec::Join(std::vector<Piece> pieces)
{
    Joined joined;
    if (pieces.empty()) {
        return joined;
    }
    // Sections may arrive in any order. The sort is stable, so among repeated sections the one
    // that came first in the text stays in front and is the one kept below.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece &a, const Piece &b) { return a.section < b.section; });
    joined.attribute = pieces.front().base;
    for (size_t k = 0; k < pieces.size(); ++k) {
        const Piece &p = pieces[k];
        if (k > 0 && p.section == pieces[k - 1].section) {
            continue;  // a repeated section: the first one counts
        }
        String value = p.value;
        // Only the first piece can carry the prefix: "UTF-8'en'a%20b" gives charset "UTF-8",
        // language "en" and value "a b". With fewer than two apostrophes the whole text is value.
        if (p.extended && k == 0) {
            size_t q1 = value.find('\'');
            size_t q2 = q1 == String::npos ? String::npos : value.find('\'', q1 + 1);
            if (q2 != String::npos) {
                joined.charset = value.substr(0, q1);
                joined.language = value.substr(q1 + 1, q2 - q1 - 1);
                value.erase(0, q2 + 1);
            }
        }
        // Plain and extended sections may be mixed, and a "%" in a plain one is literal. The bytes
        // are joined before any charset conversion, so a character split between sections comes
        // out whole.
        joined.value.append(p.extended ? PercentDecode(value) : value);
    }
    return joined;
}

String ParameterCodec::Write(const String &attribute, const String &value, const String &charset,
                             const String &language)
{
    // The extended form needs a charset to name; without one, even such a value is written as a
    // quoted string.
    if (!(NeedsExtended(value) && !charset.empty())) {
        return attribute + "=" + (IsToken(value) ? value : Quote(value));
    }
    String encoded = charset + "'" + language + "'" + PercentEncode(value);
    // The slack of 10 avoids a tiny second section: 70 characters stay together, while 71 are
    // split.
    if (encoded.length() <= kSectionLength + 10) {
        return attribute + "*=" + encoded;
    }
    String out;
    size_t pos = 0;
    int section = 0;
    while (pos < encoded.length()) {
        size_t take = std::min(kSectionLength, encoded.length() - pos);
        // Keep each "%XX" whole.
        if (pos + take < encoded.length()) {
            // If the cut would fall right after a "%", it moves back by one; if after "%C", by
            // two. With the "%" at index 58 the first section takes 58 characters and the next one
            // starts with the whole escape.
            if (encoded[pos + take - 1] == '%') {
                take -= 1;
            } else if (take >= 2 && encoded[pos + take - 2] == '%') {
                take -= 2;
            }
        }
        if (!out.empty()) {
            out.append("; ");
        }
        char number[16];
        int len = 0;
        int v = section;
        char digits[16];
        // Runs at least once, so section 0 gets a digit. Digits come out lowest first, 12 as "2"
        // and "1", and are reversed below.
        do {
            digits[len++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        for (int k = 0; k < len; ++k) {
            number[k] = digits[len - 1 - k];
        }
        // Each section has the final star, because all of them hold percent-encoded text. The
        // charset prefix opens the encoded text and so begins in section 0, where Join looks for
        // it.
        out.append(attribute).append("*").append(number, static_cast<size_t>(len)).append("*=");
        out.append(encoded.substr(pos, take));
        pos += take;
        ++section;
    }
    return out;
}

}  // namespace mimepp
