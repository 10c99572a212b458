// The tokens of RTF: group marks, control words with their parameter, control symbols, \'hh bytes
// and text bytes. Line ends in the source are not text and are passed over. Any bytes are read
// safely: a control word is at most 32 letters, a parameter stops growing at 10 digits' worth.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace KvxMapi::Streams {

class RtfLexer {
public:
    struct Token {
        enum class Kind { End, Open, Close, Word, Symbol, Hex, Text };
        Kind kind = Kind::End;
        std::string_view word;  // Word: the letters
        bool hasParameter = false;
        long parameter = 0;
        std::uint8_t byte = 0;  // Symbol: the character after the backslash; Hex, Text: the byte
    };

    explicit RtfLexer(std::span<const std::uint8_t> rtf, std::size_t position = 0) : m_rtf(rtf), m_pos(position) {}

    Token Next();
    // Passes over n bytes (the data of \binN), at most to the end.
    void Skip(std::size_t n);

private:
    std::span<const std::uint8_t> m_rtf;
    std::size_t m_pos;
};

}  // namespace KvxMapi::Streams
