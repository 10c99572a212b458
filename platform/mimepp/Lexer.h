// Scanning helpers for header texts: white space, comments, quoted strings, lines (internal).
#pragma once

#include <cstddef>

#include "mimepp/String.h"

namespace mimepp {

class Lexer {
public:
    static bool IsWsp(char c) { return c == ' ' || c == '\t'; }
    static bool IsFws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static int HexValue(char c);

    // Skips spaces, tabs and line breaks.
    static void SkipFws(const String &s, size_t &pos);
    // At "(": skips a comment with its nested comments and escapes; the text inside goes to
    // *text when given. An unclosed comment runs to the end.
    static void SkipComment(const String &s, size_t &pos, String *text = nullptr);
    // Skips white space and comments; the text of the last comment goes to *lastComment.
    static void SkipCfws(const String &s, size_t &pos, String *lastComment = nullptr);
    // At '"': reads a quoted string, escapes removed and line folds unfolded. An unclosed
    // string runs to the end.
    static String ReadQuoted(const String &s, size_t &pos);

    // Whether the line starting at pos begins a header field: a name of printable ASCII without
    // ":", optional spaces, then ":".
    static bool IsFieldLine(const char *s, size_t n);
    // Whether the text begins with an mbox envelope line: "From " and no field.
    static bool IsEnvelopeLine(const String &s);
    // Position just past the line break of the line starting at pos, or the end.
    static size_t LineEnd(const String &s, size_t pos);
    // Length of the line break at the end of the line [pos, end): 2, 1 or 0.
    static size_t BreakLength(const String &s, size_t pos, size_t end);

    // Removes the line breaks of folded lines ("\r\n" or "\n" before a space or tab).
    static String Unfold(const String &s);
    static String TrimFws(const String &s);
    static String ToLower(const String &s);
};

}  // namespace mimepp
