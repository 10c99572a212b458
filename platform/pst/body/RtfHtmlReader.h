// Takes the HTML back out of RTF that encapsulates it (\fromhtml): the content of the
// {\*\htmltag} destinations and the text outside \htmlrtf ... \htmlrtf0, with \par as CR LF, \tab as
// a tab, \'hh as the byte hh, and \uN as the character in the HTML's code page (\ansicpg), or a
// numeric character reference where that code page lacks it. Font tables, pictures and the other
// destinations that are not body text are left out. Any bytes are read safely: damaged RTF gives
// what can be read of it, never a failure past the end of the input.
#pragma once

#include "streams/RtfLexer.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace KvxPst {

class RtfHtmlReader {
public:
    struct Html {
        std::vector<BYTE> bytes;
        UINT codePage = 1252;
    };

    // nullopt when the RTF does not encapsulate HTML.
    static std::optional<Html> Read(std::span<const std::uint8_t> rtf);

private:
    enum class Destination { Text, Skip, Tag };
    struct Group {
        Destination destination = Destination::Text;
        bool htmlRtf = false;  // inside \htmlrtf: RTF only, not part of the HTML
        bool starred = false;  // \* seen: the next control word names an ignorable destination
        int unicodeSkip = 1;
    };

    RtfHtmlReader(std::span<const std::uint8_t> rtf, size_t start) : m_lexer(rtf, start) {}
    void Run();
    void ControlWord(std::string_view word, bool hasParameter, long parameter);
    void ControlSymbol(std::uint8_t symbol);
    bool Emitting() const;
    bool SkipsFallback();
    void Byte(std::uint8_t c);
    void Character(wchar_t c);
    void Push();
    void Pop();

    KvxMapi::Streams::RtfLexer m_lexer;
    std::vector<Group> m_groups{Group{}};
    size_t m_overflow = 0;  // groups nested deeper than kept
    bool m_fromHtml = false;
    int m_fallbackLeft = 0;
    wchar_t m_highSurrogate = 0;
    Html m_out;
};

}  // namespace KvxPst
