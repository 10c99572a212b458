/*
 * Writes HTML as an RTF document that keeps every source byte. Encapsulate puts out the header,
 * then takes the segments of HtmlText::Split in order: a literal one becomes plain text, any other
 * becomes an htmltag destination with its source, followed by the text it shows, if any.
 * AppendSource does the escaping in both places. The segments join up without gaps, so writing
 * them in order carries the whole HTML.
 */
#include "HtmlRtf.h"

#include "HtmlText.h"

#include "streams/TextToRtf.h"

#include <cstdio>
#include <string_view>

namespace KvxPst {

namespace {

constexpr std::string_view kFonts =
    "\\deff0{\\fonttbl\r\n{\\f0\\fswiss\\fcharset0 Arial;}\r\n{\\f1\\fmodern Courier New;}\r\n}\r\n"
    "\\uc1\\pard\\plain\\deftab360 \\f0\\fs20 ";

struct TagKind {
    std::string_view name;
    unsigned kind;
};

constexpr TagKind kTagKinds[] = {{"head", 2}, {"body", 3}, {"p", 4}, {"div", 6}, {"br", 7}, {"a", 9}};

// Packs kind, closing bit and context into N. "</p>" in the body gives 4 << 4 | 8 | 0 = 72, and
// "<head>" directly inside html gives 2 << 4 | 0 | 2 = 34. Context values must stay below 8 to
// keep clear of the closing bit.
unsigned Parameter(const HtmlText::Segment &p)
{
    unsigned kind = 0;
    switch (p.kind) {
    case HtmlText::Kind::Text:
    case HtmlText::Kind::Space: kind = 0; break;
    case HtmlText::Kind::Reference: kind = 5; break;
    case HtmlText::Kind::Comment:
    case HtmlText::Kind::Content: kind = 15; break;
    case HtmlText::Kind::Tag:
        kind = 1;
        for (const TagKind &k : kTagKinds) {
            if (p.name == k.name) {
                kind = k.kind;
            }
        }
        break;
    }
    return kind << 4 | (p.closing ? 8u : 0u) | static_cast<unsigned>(p.context);
}

void AppendHex(BYTE c, std::string &rtf)
{
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\'%02x", c);
    rtf += hex;
}

// HTML bytes as RTF text that a reader gives back exactly: a CR LF pair is \par, other control
// bytes and bytes above 0x7F are \'hh.
void AppendSource(std::span<const BYTE> bytes, std::string &rtf)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        const BYTE c = bytes[i];
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            // The space ends the control word and readers drop it; without it a letter that
            // follows would become part of the word.
            rtf += "\\par ";
            ++i;
        } else if (c == '\t') {
            rtf += "\\tab ";
        } else if (c == '\\' || c == '{' || c == '}') {
            rtf += '\\';
            rtf += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            // A CR or LF without its partner also ends up here, as \'0d or \'0a, so it is not read
            // back as a pair.
            AppendHex(c, rtf);
        } else {
            rtf += static_cast<char>(c);
        }
    }
}

}  // namespace

std::string HtmlRtf::Encapsulate(std::span<const BYTE> html, UINT codePage)
{
    std::string rtf = "{\\rtf1\\ansi\\ansicpg" + std::to_string(codePage) + "\\fromhtml1 ";
    rtf += kFonts;
    rtf.reserve(rtf.size() + html.size() * 2);
    for (const HtmlText::Segment &p : HtmlText::Split(html, codePage)) {
        const auto source = html.subspan(p.begin, p.end - p.begin);
        if (p.literal) {
            AppendSource(source, rtf);
            continue;
        }
        rtf += "{\\*\\htmltag" + std::to_string(Parameter(p)) + " ";
        AppendSource(source, rtf);
        rtf += "}";
        if (!p.text.empty()) {
            rtf += "\\htmlrtf ";
            KvxMapi::Streams::TextToRtf::AppendText(p.text, rtf);
            rtf += "\\htmlrtf0 ";
        }
        if (p.kind == HtmlText::Kind::Tag || p.kind == HtmlText::Kind::Comment) {
            rtf += "\r\n";  // line ends in RTF are not text; they keep the document readable
        }
    }
    rtf += "}\r\n";
    return rtf;
}

}  // namespace KvxPst
