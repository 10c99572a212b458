/*
 * Turns RTF tokens into plain text in one pass, with Run handing each token to the matching
 * method. Encoded bytes collect in m_bytes and are decoded in runs by FlushBytes, while Unicode
 * characters go straight to m_text through TextChar. A stack of groups holds the settings that a
 * closing brace must restore. Changes of code page or group flush first, as does TextChar, so that
 * bytes are decoded in the code page they were read under and keep their place in the text.
 */
#include "RtfToText.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

namespace KvxMapi::Streams {

namespace {

// Destinations whose content is not body text.
constexpr std::string_view kSkippedDestinations[] = {
    "fonttbl",   "colortbl", "stylesheet", "info",      "pict",       "object",       "header",
    "headerl",   "headerr",  "headerf",    "footer",    "footerl",    "footerr",      "footerf",
    "footnote",  "fldinst",  "listtable",  "listoverridetable",       "revtbl",       "rsidtbl",
    "generator", "xmlnstbl", "themedata",  "colorschememapping",      "datastore",    "latentstyles",
    "filetbl",   "pnseclvl", "pntext",     "pntxta",    "pntxtb",     "private",      "userprops",
    "mmathPr",   "operator", "author",     "company",   "title",      "subject",      "keywords",
    "comment",   "doccomm",  "buptim",     "creatim",   "printim",    "revtim",
};

struct CharWord {
    std::string_view word;
    std::wstring_view text;
};

// Control words that stand for text.
constexpr CharWord kCharWords[] = {
    {"par", L"\r\n"},       {"line", L"\r\n"},      {"sect", L"\r\n"},      {"page", L"\r\n"},
    {"row", L"\r\n"},       {"cell", L"\t"},        {"tab", L"\t"},         {"emdash", L"\u2014"},
    {"endash", L"\u2013"},  {"emspace", L"\u2003"}, {"enspace", L"\u2002"}, {"qmspace", L"\u2005"},
    {"bullet", L"\u2022"},  {"lquote", L"\u2018"},  {"rquote", L"\u2019"},  {"ldblquote", L"\u201C"},
    {"rdblquote", L"\u201D"}, {"zwj", L"\u200D"},   {"zwnj", L"\u200C"},    {"ltrmark", L"\u200E"},
    {"rtlmark", L"\u200F"},
};

struct CharSymbol {
    std::uint8_t symbol;
    std::wstring_view text;
};

// Control symbols (a backslash and one non-letter) that stand for text.
constexpr CharSymbol kCharSymbols[] = {
    {'\\', L"\\"}, {'{', L"{"}, {'}', L"}"}, {'~', L"\u00A0"}, {'_', L"\u2011"},
    {'\r', L"\r\n"}, {'\n', L"\r\n"},  // a backslash before a line end is a paragraph mark
};

struct CodePageWord {
    std::string_view word;
    unsigned codePage;
};

// These select a code page by name and \ansicpg by number; whichever comes later in the document
// holds.
constexpr CodePageWord kCodePageWords[] = {
    {"ansi", 1252}, {"mac", 10000}, {"pc", 437}, {"pca", 850},
};

}  // namespace

std::wstring RtfToText::Convert(std::span<const std::uint8_t> rtf)
{
    return RtfToText(rtf).Run();
}

std::wstring RtfToText::Run()
{
    for (;;) {
        const RtfLexer::Token t = m_lexer.Next();
        switch (t.kind) {
        case RtfLexer::Token::Kind::End: FlushBytes(); return std::move(m_text);
        case RtfLexer::Token::Kind::Open:
            FlushBytes();
            // Fallback characters do not reach across a group boundary, so a pending count is
            // given up.
            m_fallbackLeft = 0;
            m_groups.push_back(m_groups.back());
            break;
        case RtfLexer::Token::Kind::Close:
            FlushBytes();
            m_fallbackLeft = 0;
            // The base group stays on the stack, because the other methods use m_groups.back()
            // unchecked; surplus closing braces are ignored.
            if (m_groups.size() > 1) {
                m_groups.pop_back();
            }
            break;
        case RtfLexer::Token::Kind::Word: ControlWord(t.word, t.hasParameter, t.parameter); break;
        case RtfLexer::Token::Kind::Symbol: ControlSymbol(t.byte); break;
        case RtfLexer::Token::Kind::Hex:
            // The \'hh form counts as one fallback character of \uN.
            if (!SkipsFallback()) {
                TextByte(t.byte);
            }
            break;
        case RtfLexer::Token::Kind::Text: TextByte(t.byte); break;
        }
    }
}

void RtfToText::ControlWord(std::string_view word, bool hasParameter, long parameter)
{
    Group &group = m_groups.back();
    if (word == "bin") {
        // Binary data follows: never text, and it may hold anything.
        FlushBytes();
        m_lexer.Skip(hasParameter && parameter > 0 ? static_cast<std::size_t>(parameter) : 0);
        return;
    }
    if (word == "uc" && hasParameter) {
        group.unicodeSkip = parameter < 0 ? 0 : static_cast<int>(std::min(parameter, 16L));
        return;
    }
    if (word == "ansicpg" && hasParameter && parameter > 0) {
        FlushBytes();
        m_codePage = static_cast<unsigned>(parameter);
        return;
    }
    for (const CodePageWord &row : kCodePageWords) {
        if (word == row.word) {
            FlushBytes();
            m_codePage = row.codePage;
            return;
        }
    }
    for (std::string_view skipped : kSkippedDestinations) {
        if (word == skipped) {
            group.skip = true;
            return;
        }
    }
    if (SkipsFallback()) {
        return;
    }
    if (word == "u" && hasParameter) {
        TextChar(static_cast<wchar_t>(parameter < 0 ? parameter + 65536 : parameter));
        m_fallbackLeft = group.unicodeSkip;
        return;
    }
    for (const CharWord &row : kCharWords) {
        if (word == row.word) {
            for (wchar_t ch : row.text) {
                TextChar(ch);
            }
            return;
        }
    }
}

void RtfToText::ControlSymbol(std::uint8_t symbol)
{
    if (symbol == '*') {
        m_groups.back().skip = true;  // an ignorable destination
        return;
    }
    if (symbol == '\'') {
        return;  // \' without its two hex digits
    }
    // A symbol without a row below, such as \-, gives no text but still counts as a fallback
    // character.
    if (SkipsFallback()) {
        return;
    }
    for (const CharSymbol &row : kCharSymbols) {
        if (symbol == row.symbol) {
            for (wchar_t ch : row.text) {
                TextChar(ch);
            }
            return;
        }
    }
}

// A true result uses up one pending fallback; a false one changes nothing, so the second test in
// TextByte after a \'hh does not count it twice.
bool RtfToText::SkipsFallback()
{
    if (m_fallbackLeft > 0) {
        --m_fallbackLeft;
        return true;
    }
    return false;
}

void RtfToText::TextByte(std::uint8_t value)
{
    // A raw byte may be a fallback character of \uN (the \'hh form has been counted already).
    if (SkipsFallback() || m_groups.back().skip) {
        return;
    }
    // Kept until the run is complete because one character may take two bytes: in code page 932,
    // 0x82 0xA0 is the single character U+3042.
    m_bytes.push_back(static_cast<char>(value));
}

void RtfToText::TextChar(wchar_t value)
{
    FlushBytes();
    if (!m_groups.back().skip) {
        m_text.push_back(value);
    }
}

void RtfToText::FlushBytes()
{
    if (m_bytes.empty()) {
        return;
    }
    int size = static_cast<int>(m_bytes.size());
    // The first call only measures. The length is passed explicitly, so no terminating null is
    // counted.
    int n = MultiByteToWideChar(m_codePage, 0, m_bytes.data(), size, nullptr, 0);
    if (n > 0) {
        std::size_t at = m_text.size();
        m_text.resize(at + static_cast<std::size_t>(n));
        MultiByteToWideChar(m_codePage, 0, m_bytes.data(), size, m_text.data() + at, n);
    } else {
        for (char b : m_bytes) {  // a code page this system lacks: read the bytes as Latin-1
            // Going through std::uint8_t stops a signed char from being sign-extended: 0xE9 must
            // become U+00E9, not U+FFE9.
            m_text.push_back(static_cast<wchar_t>(static_cast<std::uint8_t>(b)));
        }
    }
    m_bytes.clear();
}

}  // namespace KvxMapi::Streams
