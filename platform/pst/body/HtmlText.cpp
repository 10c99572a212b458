/*
 * Cuts HTML into consecutive segments in one pass and works out the text each one shows. Run moves
 * m_pos through the bytes, sending markup to Markup and Tag and everything between to TextRun.
 * Each segment is added before its text is shown, because Show and LineBreak write to the last
 * segment. White space and block edges write nothing at once: the index of their segment stays
 * pending until later text settles it. MarkLiterals runs last, when no segment's text can change
 * any more.
 */
#include "HtmlText.h"

#include "HtmlCodePage.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace KvxPst {

namespace {

// Elements that start and end a line.
constexpr std::string_view kBlocks[] = {
    "address", "article", "aside",  "blockquote", "body",   "center", "dd",     "dir",   "div",   "dl",
    "dt",      "fieldset", "figure", "footer",    "form",   "h1",     "h2",     "h3",    "h4",    "h5",
    "h6",      "header",  "hr",     "li",         "menu",   "nav",    "ol",     "p",     "pre",   "section",
    "table",   "tbody",   "tfoot",  "thead",      "tr",     "ul",     "listing", "plaintext",
};

// Elements whose content is not markup and does not show.
constexpr std::string_view kHiddenContent[] = {"script", "style", "title", "textarea", "xmp"};

// HTML's Latin-1 character names, U+00A0 to U+00FF in order.
constexpr std::string_view kLatin1[] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

struct Named {
    std::string_view name;
    char32_t value;
};

// Names match case-sensitively: "dagger" is 8224 and "Dagger" 8225.
constexpr Named kNamed[] = {
    {"quot", 34},      {"amp", 38},       {"apos", 39},     {"lt", 60},        {"gt", 62},       {"OElig", 338},
    {"oelig", 339},    {"Scaron", 352},   {"scaron", 353},  {"Yuml", 376},     {"fnof", 402},    {"circ", 710},
    {"tilde", 732},    {"ensp", 8194},    {"emsp", 8195},   {"thinsp", 8201},  {"zwnj", 8204},   {"zwj", 8205},
    {"lrm", 8206},     {"rlm", 8207},     {"ndash", 8211},  {"mdash", 8212},   {"lsquo", 8216},  {"rsquo", 8217},
    {"sbquo", 8218},   {"ldquo", 8220},   {"rdquo", 8221},  {"bdquo", 8222},   {"dagger", 8224}, {"Dagger", 8225},
    {"bull", 8226},    {"hellip", 8230},  {"permil", 8240}, {"prime", 8242},   {"Prime", 8243},  {"lsaquo", 8249},
    {"rsaquo", 8250},  {"euro", 8364},    {"trade", 8482},  {"larr", 8592},    {"uarr", 8593},   {"rarr", 8594},
    {"darr", 8595},    {"harr", 8596},    {"minus", 8722},  {"infin", 8734},   {"asymp", 8776},  {"ne", 8800},
    {"le", 8804},      {"ge", 8805},
};

// Must equal the SIZE_MAX that m_pendingSpace and m_pendingBreak start with, since it stands for
// nothing pending.
constexpr size_t kNoSegment = SIZE_MAX;

bool IsSpace(BYTE c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }
// The BYTE parameter keeps the value within 0 to 255; a negative char passed to isalpha would be
// undefined behaviour.
bool IsLetter(BYTE c) { return std::isalpha(c) != 0; }

// The comparison is exact, so the name must already be in lower case, as Tag makes it.
template <size_t N>
bool In(const std::string_view (&list)[N], std::string_view name)
{
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// Characters above U+FFFF become a surrogate pair. U+1F600 leaves 0xF600 after the subtraction,
// which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
std::wstring Utf16(char32_t c)
{
    if (c < 0x10000) {
        return std::wstring(1, static_cast<wchar_t>(c));
    }
    c -= 0x10000;
    return {static_cast<wchar_t>(0xD800 + (c >> 10)), static_cast<wchar_t>(0xDC00 + (c & 0x3FF))};
}

// What a character of the text shows: U+00A0 a space, control characters nothing.
std::wstring Shown(std::wstring_view decoded)
{
    std::wstring out;
    out.reserve(decoded.size());
    for (wchar_t c : decoded) {
        if (c == 0xA0) {
            out.push_back(L' ');
        } else if (c >= 0x20 && !(c >= 0x7F && c < 0xA0)) {
            out.push_back(c);
        }
    }
    return out;
}

// A character reference at html[pos] ('&'): its length and value, or 0.
size_t ParseReference(std::span<const BYTE> html, size_t pos, char32_t &value)
{
    size_t p = pos + 1;
    if (p < html.size() && html[p] == '#') {
        ++p;
        const bool hex = p < html.size() && (html[p] == 'x' || html[p] == 'X');
        p += hex ? 1 : 0;
        const size_t digits = p;
        unsigned long v = 0;
        // Eight digits at most keep v within 32 bits even in hex (0xFFFFFFFF); digits after the
        // eighth are left to be read as text. "&#x41;" gives 4 * 16 + 1 = 65 and a length of 6.
        while (p < html.size() && (hex ? std::isxdigit(html[p]) : std::isdigit(html[p])) && p - digits < 8) {
            const BYTE c = html[p++];
            v = v * (hex ? 16 : 10) + (std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10));
        }
        if (p == digits) {
            return 0;
        }
        if (p < html.size() && html[p] == ';') {
            ++p;
        }
        // Zero, values beyond Unicode and surrogates become U+FFFD, so Utf16 never gets half a
        // pair or a value too large to split.
        value = (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) ? 0xFFFD : static_cast<char32_t>(v);
        return p - pos;
    }
    const size_t start = p;
    while (p < html.size() && std::isalnum(html[p]) && p - start < 10) {
        ++p;
    }
    // A named reference needs its semicolon, while a numeric one may go without. On 0 the caller
    // treats the ampersand as ordinary text.
    if (p == start || p >= html.size() || html[p] != ';') {
        return 0;
    }
    const std::string_view name(reinterpret_cast<const char *>(html.data()) + start, p - start);
    for (size_t i = 0; i < std::size(kLatin1); ++i) {
        if (name == kLatin1[i]) {
            // The table's order is the mapping: "copy" at index 9 gives 0xA0 + 9 = 0xA9. An entry
            // added or moved would shift every name after it.
            value = static_cast<char32_t>(0xA0 + i);
            return p + 1 - pos;
        }
    }
    for (const Named &n : kNamed) {
        if (name == n.name) {
            value = n.value;
            return p + 1 - pos;
        }
    }
    return 0;
}

}  // namespace

// The segments cover the HTML from its first byte to its last, in order and without overlap;
// HtmlRtf::Encapsulate depends on this. Empty HTML gives no segments.
std::vector<HtmlText::Segment> HtmlText::Split(std::span<const BYTE> html, UINT codePage)
{
    HtmlText walker(html, codePage);
    walker.Run();
    return std::move(walker.m_segments);
}

std::wstring HtmlText::Text(std::span<const BYTE> html, UINT codePage)
{
    std::wstring out;
    for (const Segment &p : Split(html, codePage)) {
        out += p.text;
    }
    return out;
}

void HtmlText::Run()
{
    // A '<' counts as markup only if a letter, '!', '?' or a slash and a letter follow, so the one
    // in "a < b" stays text. It also assures Markup that a byte follows the '<'.
    auto markupAt = [this](size_t p) {
        if (m_html[p] != '<' || p + 1 >= m_html.size()) {
            return false;
        }
        const BYTE next = m_html[p + 1];
        return IsLetter(next) || next == '!' || next == '?' ||
               (next == '/' && p + 2 < m_html.size() && IsLetter(m_html[p + 2]));
    };
    while (m_pos < m_html.size()) {
        if (markupAt(m_pos)) {
            Markup();
            continue;
        }
        // The byte at m_pos is known not to start markup, so TextRun gets at least one byte and
        // the loop always advances.
        size_t end = m_pos + 1;
        while (end < m_html.size() && !markupAt(end)) {
            ++end;
        }
        TextRun(end);
    }
    MarkLiterals();
}

void HtmlText::Add(Kind kind, size_t begin, size_t end)
{
    Segment p;
    p.kind = kind;
    p.begin = begin;
    p.end = end;
    // Tag calls Add before it changes the head and body flags, so a tag's context is the place it
    // stands in: "<head>" inside html gets Html, "</head>" gets Head.
    p.context = Where();
    m_segments.push_back(std::move(p));
}

HtmlText::Context HtmlText::Where() const
{
    if (m_inHead) {
        return Context::Head;
    }
    if (m_inBody) {
        return Context::Body;
    }
    return m_inHtml ? Context::Html : Context::Outside;
}

void HtmlText::Markup()
{
    const size_t begin = m_pos;
    const auto rest = std::string_view(reinterpret_cast<const char *>(m_html.data()) + begin, m_html.size() - begin);
    if (rest.compare(0, 4, "<!--") == 0) {
        // The search starts after the four opening characters so that their dashes cannot serve as
        // part of the end mark. A comment that is never closed takes the rest of the HTML.
        const size_t close = rest.find("-->", 4);
        m_pos = close == std::string_view::npos ? m_html.size() : begin + close + 3;
        Add(Kind::Comment, begin, m_pos);
        return;
    }
    if (rest[1] == '!' || rest[1] == '?') {
        const size_t close = rest.find('>');
        m_pos = close == std::string_view::npos ? m_html.size() : begin + close + 1;
        Add(Kind::Comment, begin, m_pos);
        return;
    }
    // A tag ends at the first '>' outside a quoted attribute value.
    size_t p = begin + 1;
    // Holds the quote character that is open, or 0. In title="a>b" the '>' is passed over, and a
    // quote that is never closed makes the tag run to the end of the HTML.
    BYTE quote = 0;
    while (p < m_html.size()) {
        const BYTE c = m_html[p];
        if (quote) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
        ++p;
    }
    Tag(p < m_html.size() ? p + 1 : m_html.size());
}

void HtmlText::Tag(size_t end)
{
    const size_t begin = m_pos;
    // Moves on before anything else, since RawContent looks for the element's content from m_pos.
    m_pos = end;
    size_t p = begin + 1;
    const bool closing = m_html[p] == '/';
    p += closing ? 1 : 0;
    std::string name;
    while (p < end && (std::isalnum(m_html[p]) || m_html[p] == ':' || m_html[p] == '-')) {
        name.push_back(static_cast<char>(std::tolower(m_html[p++])));
    }
    const bool selfClosing = end - begin >= 2 && m_html[end - 1] == '>' && m_html[end - 2] == '/';
    Add(Kind::Tag, begin, end);
    m_segments.back().name = name;
    m_segments.back().closing = closing;

    if (name == "html") {
        m_inHtml = !closing;
    } else if (name == "head") {
        m_inHead = !closing;
    } else if (name == "body" && !closing) {
        // An opening body tag ends the head even where "</head>" was left out; otherwise the
        // body's text would stay hidden.
        m_inHead = false;
        m_inBody = true;
    }
    if (name == "br") {
        LineBreak();
    } else if (In(kBlocks, name)) {
        BlockEdge();
        if (name == "pre" || name == "listing" || name == "plaintext") {
            // The count lets pre elements nest. It stops at 0 because TextRun takes any other
            // value, a negative one too, as being inside pre, and a stray "</pre>" must not cause
            // that.
            m_pre = closing ? std::max(0, m_pre - 1) : m_pre + 1;
        }
        if (name == "tr" && !closing) {
            m_cells = 0;
        }
    } else if ((name == "td" || name == "th") && !closing) {
        // The tab goes before every cell but the first and belongs to the cell's own tag, so cells
        // A and B show as A, tab, B.
        if (m_cells++ > 0 && !m_inHead) {
            Show(L"\t");
        }
    }
    if (!closing && !selfClosing && In(kHiddenContent, name)) {
        RawContent(name);
    }
}

// Takes everything up to the element's end tag as one Content segment that shows nothing, so a '<'
// inside a script is not read as a tag. m_pos stops at the end tag, which Run then reads as a tag
// of its own. Without an end tag the content runs to the end of the HTML, and empty content adds
// no segment.
void HtmlText::RawContent(const std::string &element)
{
    const std::string close = "</" + element;
    size_t p = m_pos;
    for (; p < m_html.size(); ++p) {
        if (m_html[p] != '<' || m_html.size() - p < close.size()) {
            continue;
        }
        bool match = true;
        for (size_t k = 0; k < close.size() && match; ++k) {
            match = std::tolower(m_html[p + k]) == close[k];
        }
        if (match) {
            break;
        }
    }
    if (p > m_pos) {
        Add(Kind::Content, m_pos, p);
    }
    m_pos = p;
}

void HtmlText::TextRun(size_t end)
{
    while (m_pos < end) {
        const size_t begin = m_pos;
        const BYTE c = m_html[m_pos];
        if (IsSpace(c)) {
            while (m_pos < end && IsSpace(m_html[m_pos])) {
                ++m_pos;
            }
            Add(Kind::Space, begin, m_pos);
            // In the head the segments are still added, as the source must stay complete, but they
            // show nothing.
            if (m_inHead) {
                continue;
            }
            if (m_pre == 0) {
                Space();
                continue;
            }
            // Inside <pre> white space shows as written, line ends as CR LF.
            std::wstring shown;
            for (size_t k = begin; k < m_pos; ++k) {
                const BYTE w = m_html[k];
                if (w == '\r' || w == '\n') {
                    shown += L"\r\n";
                    // Skips the LF of a CR LF pair so that the pair shows one line break; a lone
                    // CR or LF shows one as well.
                    k += (w == '\r' && k + 1 < m_pos && m_html[k + 1] == '\n') ? 1 : 0;
                } else if (w != '\f') {
                    shown.push_back(static_cast<wchar_t>(w));
                }
            }
            Show(shown);
            continue;
        }
        char32_t value = 0;
        if (c == '&') {
            if (const size_t n = ParseReference(m_html, m_pos, value)) {
                m_pos += n;
                Add(Kind::Reference, begin, m_pos);
                if (m_inHead) {
                    continue;
                }
                // Handled before Shown, which would drop the tab, and without Space, so that
                // spaces written as references do not collapse.
                if (value == '\t' || value == ' ') {
                    Show(std::wstring(1, static_cast<wchar_t>(value)));
                } else if (value == '\n') {
                    LineBreak();
                } else {
                    Show(Shown(Utf16(value)));
                }
                continue;
            }
        }
        // Steps over the first byte unchecked, as it may be an ampersand that starts no reference:
        // "AT&T" becomes the segments "AT" and "&T".
        ++m_pos;
        while (m_pos < end && !IsSpace(m_html[m_pos]) && m_html[m_pos] != '&') {
            ++m_pos;
        }
        Add(Kind::Text, begin, m_pos);
        if (!m_inHead) {
            Show(Shown(HtmlCodePage::Decode(m_html.subspan(begin, m_pos - begin), m_codePage)));
        }
    }
}

// Writes a pending line break or space into the segment that caused it, then the text into the
// last segment. At most one of the two is pending: Space does nothing while a break waits, and
// BlockEdge and LineBreak clear the space. Empty text returns first, so a character that shows
// nothing settles nothing.
void HtmlText::Show(const std::wstring &text)
{
    if (text.empty()) {
        return;
    }
    if (m_pendingBreak != kNoSegment) {
        m_segments[m_pendingBreak].text += L"\r\n";
        m_pendingBreak = kNoSegment;
        m_lineHasText = false;
    }
    if (m_pendingSpace != kNoSegment) {
        if (m_lineHasText) {
            m_segments[m_pendingSpace].text = L" ";
        }
        m_pendingSpace = kNoSegment;
    }
    m_segments.back().text += text;
    // Text from pre can end in a line break; the next white space or block edge then counts as
    // being at the start of a line.
    m_lineHasText = text.back() != L'\n';
}

void HtmlText::Space()
{
    // Space at the start of a line, or after another, shows nothing.
    if (m_lineHasText && m_pendingBreak == kNoSegment && m_pendingSpace == kNoSegment) {
        m_pendingSpace = m_segments.size() - 1;
    }
}

void HtmlText::LineBreak()
{
    if (m_inHead) {
        return;
    }
    // A br adds its own break to one already owed: in "<p>a</p><br>b" both "</p>" and "<br>" get a
    // CR LF, which leaves an empty line between a and b.
    if (m_pendingBreak != kNoSegment) {
        m_segments[m_pendingBreak].text += L"\r\n";
        m_pendingBreak = kNoSegment;
    }
    m_pendingSpace = kNoSegment;
    m_segments.back().text += L"\r\n";
    m_lineHasText = false;
}

// Asks for a line end only if the line has text and none is pending, so adjoining edges give one
// break. In "<p>a</p> <p>b</p>" the first "</p>" is noted, the space and the next "<p>" add
// nothing, and b settles it. The last "</p>" stays pending, so the text is a, CR LF, b with no
// break at the end.
void HtmlText::BlockEdge()
{
    m_pendingSpace = kNoSegment;
    if (m_lineHasText && m_pendingBreak == kNoSegment) {
        m_pendingBreak = m_segments.size() - 1;
    }
}

void HtmlText::MarkLiterals()
{
    for (Segment &p : m_segments) {
        if ((p.kind != Kind::Text && p.kind != Kind::Space) || p.text.empty()) {
            continue;
        }
        const std::wstring decoded = HtmlCodePage::Decode(m_html.subspan(p.begin, p.end - p.begin), m_codePage);
        // A single space between words is literal, but a line feed there shows a space and so
        // differs from its bytes. Line ends and tabs inside pre can equal their bytes, yet are
        // kept out as control characters.
        p.literal = decoded == p.text &&
                    std::none_of(decoded.begin(), decoded.end(), [](wchar_t c) { return c < L' '; });
    }
}

}  // namespace KvxPst
