// The plain text an RTF document shows: paragraph and line marks become CR LF, tabs stay, special
// characters become their Unicode values, and what is not body text (font and colour tables,
// style sheets, pictures, document information, ignorable destinations) is left out. Text bytes are
// read in the document's ANSI code page (\ansicpg, \mac, \pc, \pca).
#pragma once

#include "RtfLexer.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace KvxMapi::Streams {

class RtfToText {
public:
    static std::wstring Convert(std::span<const std::uint8_t> rtf);

private:
    struct Group {
        bool skip = false;
        int unicodeSkip = 1;  // \ucN: fallback characters that follow each \uN
    };

    explicit RtfToText(std::span<const std::uint8_t> rtf) : m_lexer(rtf) {}
    std::wstring Run();
    void ControlWord(std::string_view word, bool hasParameter, long parameter);
    void ControlSymbol(std::uint8_t symbol);
    void TextByte(std::uint8_t value);
    void TextChar(wchar_t value);
    void FlushBytes();
    // Counts down the fallback characters after \uN; true when this one is to be dropped.
    bool SkipsFallback();

    RtfLexer m_lexer;
    std::vector<Group> m_groups{Group{}};
    unsigned m_codePage = 1252;
    int m_fallbackLeft = 0;
    std::string m_bytes;  // text bytes not yet turned into characters
    std::wstring m_text;
};

}  // namespace KvxMapi::Streams
