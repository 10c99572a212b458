/*
 * Recovers the HTML held in an RTF document by running its tokens through a stack of group states.
 * Read checks the start of the RTF, and Run passes each token to the handler for groups, words,
 * symbols or bytes. What Emitting lets through reaches m_out by way of Byte, which copies, or
 * Character, which encodes in the current code page. Each group carries its own destination,
 * htmlrtf state and fallback count, inherited on Push and dropped on Pop. Without a \fromhtml word
 * the result is nullopt.
 */
#include "RtfHtmlReader.h"

#include "HtmlCodePage.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace KvxPst {

namespace {

// Destinations without \* whose content is not body text.
constexpr std::string_view kSkipped[] = {
    "fonttbl", "colortbl", "stylesheet", "info",    "pict",    "object",  "header",   "headerl",
    "headerr", "headerf",  "footer",     "footerl", "footerr", "footerf", "footnote", "fldinst",
};

struct CharWord {
    std::string_view word;
    wchar_t c;
};

constexpr CharWord kCharWords[] = {
    {"emdash", 0x2014},    {"endash", 0x2013},    {"bullet", 0x2022}, {"lquote", 0x2018},
    {"rquote", 0x2019},    {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"emspace", 0x2003},
    {"enspace", 0x2002},
};

constexpr size_t kMaxDepth = 256;

}  // namespace

std::optional<RtfHtmlReader::Html> RtfHtmlReader::Read(std::span<const std::uint8_t> rtf)
{
    static constexpr std::string_view kStart = "{\\rtf";
    size_t lead = 0;
    while (lead < rtf.size() && std::isspace(rtf[lead])) {
        ++lead;
    }
    if (rtf.size() - lead < kStart.size() ||
        std::string_view(reinterpret_cast<const char *>(rtf.data()) + lead, kStart.size()) != kStart) {
        return std::nullopt;
    }
    RtfHtmlReader reader(rtf, lead);
    reader.Run();
    if (!reader.m_fromHtml) {
        return std::nullopt;
    }
    return std::move(reader.m_out);
}

void RtfHtmlReader::Push()
{
    m_fallbackLeft = 0;
    if (m_groups.size() >= kMaxDepth) {
        ++m_overflow;  // deeper groups share the state of the deepest kept one
        return;
    }
    Group inner = m_groups.back();
    inner.starred = false;
    m_groups.push_back(inner);
}

void RtfHtmlReader::Pop()
{
    m_fallbackLeft = 0;
    // Closes are first matched with the opens that were not stored: two groups beyond the limit
    // need two closes before a stored state is popped. The outermost state is never removed, which
    // keeps m_groups.back() valid when closes outnumber opens.
    if (m_overflow) {
        --m_overflow;
    } else if (m_groups.size() > 1) {
        m_groups.pop_back();
    }
}

bool RtfHtmlReader::Emitting() const
{
    const Group &g = m_groups.back();
    // An htmltag destination is let through even while \htmlrtf is on; ordinary text only while it
    // is off.
    return g.destination == Destination::Tag || (g.destination == Destination::Text && !g.htmlRtf);
}

// Each call uses up one skipped item, so callers ask once per item and before Emitting.
bool RtfHtmlReader::SkipsFallback()
{
    if (m_fallbackLeft > 0) {
        --m_fallbackLeft;
        return true;
    }
    return false;
}

void RtfHtmlReader::Byte(std::uint8_t c)
{
    if (m_highSurrogate) {
        Character(0);  // a lone high surrogate goes out on its own
    }
    m_out.bytes.push_back(c);
}

void RtfHtmlReader::Character(wchar_t c)
{
    std::wstring text;
    if (m_highSurrogate) {
        text.push_back(m_highSurrogate);
        m_highSurrogate = 0;
        if (c >= 0xDC00 && c < 0xE000) {
            text.push_back(c);
            c = 0;
        }
    }
    if (c >= 0xD800 && c < 0xDC00) {
        m_highSurrogate = c;
    } else if (c) {
        text.push_back(c);
    }
    if (!text.empty()) {
        const std::string bytes = HtmlCodePage::Encode(text, m_out.codePage);
        m_out.bytes.insert(m_out.bytes.end(), bytes.begin(), bytes.end());
    }
}

void RtfHtmlReader::Run()
{
    using Kind = KvxMapi::Streams::RtfLexer::Token::Kind;
    for (;;) {
        const auto t = m_lexer.Next();
        if (t.kind == Kind::End) {
            break;
        }
        switch (t.kind) {
        case Kind::Open: Push(); break;
        case Kind::Close: Pop(); break;
        case Kind::Word: ControlWord(t.word, t.hasParameter, t.parameter); break;
        case Kind::Symbol: ControlSymbol(t.byte); break;
        case Kind::Hex:
        case Kind::Text: {
            Group &g = m_groups.back();
            // \* followed by text instead of a control word names no known destination, so the
            // group is skipped.
            if (g.starred) {
                g.starred = false;
                g.destination = Destination::Skip;
            }
            if (!SkipsFallback() && Emitting()) {
                Byte(t.byte);
            }
            break;
        }
        case Kind::End: break;
        }
    }
    if (m_highSurrogate) {
        Character(0);
    }
}

void RtfHtmlReader::ControlWord(std::string_view word, bool hasParameter, long parameter)
{
    Group &g = m_groups.back();
    if (g.starred) {
        g.starred = false;
        g.destination = word == "htmltag" ? Destination::Tag : Destination::Skip;
        return;
    }
    if (word == "bin") {
        // Binary data must be jumped over even in skipped groups, because braces among its bytes
        // would otherwise open and close groups.
        m_lexer.Skip(hasParameter && parameter > 0 ? static_cast<size_t>(parameter) : 0);
        return;
    }
    if (word == "fromhtml") {
        m_fromHtml = true;
        return;
    }
    if (word == "ansicpg" && hasParameter && parameter > 0) {
        m_out.codePage = static_cast<UINT>(parameter);
        return;
    }
    if (word == "htmlrtf") {
        // \htmlrtf and \htmlrtf1 turn suppression on, \htmlrtf0 turns it off.
        g.htmlRtf = !hasParameter || parameter != 0;
        return;
    }
    if (word == "htmltag") {
        g.destination = Destination::Tag;
        return;
    }
    if (word == "uc" && hasParameter) {
        g.unicodeSkip = static_cast<int>(std::clamp(parameter, 0L, 16L));
        return;
    }
    if (g.destination != Destination::Tag && std::find(std::begin(kSkipped), std::end(kSkipped), word) != std::end(kSkipped)) {
        g.destination = Destination::Skip;
        return;
    }
    // A control word counts as one fallback item, whatever its length.
    if (SkipsFallback() || !Emitting()) {
        return;
    }
    if (word == "par" || word == "line") {
        Byte('\r');
        Byte('\n');
    } else if (word == "tab") {
        Byte('\t');
    } else if (word == "u" && hasParameter) {
        // RTF writes the value as a signed 16-bit number: -10179 + 65536 = 0xD83D, a high
        // surrogate.
        Character(static_cast<wchar_t>(parameter < 0 ? parameter + 65536 : parameter));
        m_fallbackLeft = g.unicodeSkip;
    } else {
        for (const CharWord &row : kCharWords) {
            if (word == row.word) {
                Character(row.c);
            }
        }
    }
}

void RtfHtmlReader::ControlSymbol(std::uint8_t symbol)
{
    Group &g = m_groups.back();
    if (symbol == '*') {
        g.starred = true;
        return;
    }
    if (g.starred) {
        g.starred = false;
        g.destination = Destination::Skip;
    }
    if (SkipsFallback() || !Emitting()) {
        return;
    }
    switch (symbol) {
    case '\\':
    case '{':
    case '}': Byte(symbol); break;
    case '~': Character(0xA0); break;
    case '_': Character(0x2011); break;
    // A backslash before a line end means the same as \par.
    case '\r':
    case '\n':
        Byte('\r');
        Byte('\n');
        break;
    default: break;
    }
}

}  // namespace KvxPst
