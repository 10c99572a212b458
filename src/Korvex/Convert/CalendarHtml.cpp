// The clean-up of the server's HTML descriptions: inline span styles (underline, strike-through,
// text colour) become plain HTML tags, spans left without style go. Each substitution walks the
// text once from left to right and builds the result as it goes, so the cost grows with the text
// and the number of spans, never with their product, and nothing recurses on the text's size.
#include "Convert/KorvexToOL.h"

#include <cwchar>
#include <cwctype>
#include <map>
#include <set>
#include <string>

#include "KorvexTrace.h"

namespace Korvex::Mail {

namespace {

using Util::LogBits::AreaMAPI;
using Util::LogBits::General;

const wchar_t kSource[] = L"CalendarConverter";

const wchar_t kSpanOpen[] = L"<span ";
const wchar_t kSpanClose[] = L"</span>";
constexpr size_t kSpanOpenLength = 6;
constexpr size_t kSpanCloseLength = 7;
const wchar_t kStyleAttribute[] = L"style=\"";
constexpr size_t kStyleAttributeLength = 7;
const wchar_t kEmptySpan[] = L"<span style=\"\">";
constexpr size_t kEmptySpanLength = 15;

wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// The text at the position equals the needle without regard to ASCII case.
bool MatchesAt(const std::wstring &text, size_t at, const wchar_t *needle, size_t length, size_t limit)
{
    if (at + length > limit) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (LowerAscii(text[at + i]) != LowerAscii(needle[i])) {
            return false;
        }
    }
    return true;
}

size_t FindNocase(const std::wstring &text, const wchar_t *needle, size_t length, size_t from, size_t limit)
{
    for (size_t at = from; at + length <= limit; ++at) {
        if (MatchesAt(text, at, needle, length, limit)) {
            return at;
        }
    }
    return std::wstring::npos;
}

// One to three decimal digits; their value and the position after them.
bool ReadColorNumber(const std::wstring &text, size_t &at, size_t limit, unsigned &value)
{
    value = 0;
    size_t digits = 0;
    while (digits < 3 && at < limit && std::iswdigit(text[at])) {
        value = value * 10 + static_cast<unsigned>(text[at] - L'0');
        ++at;
        ++digits;
    }
    return digits > 0;
}

// A style declaration at the position: its length, and for the colour form its three numbers.
struct StyleMatch {
    size_t length = 0;
    bool color = false;
    unsigned rgb[3] = {};
};

bool MatchStyle(const std::wstring &text, size_t at, size_t limit, const std::wstring &style, StyleMatch &match)
{
    if (style != KorvexToOL::kColorStylePattern) {
        if (!MatchesAt(text, at, style.c_str(), style.size(), limit)) {
            return false;
        }
        match.length = style.size();
        match.color = false;
        return true;
    }
    static const wchar_t kStart[] = L"color: rgb(";
    size_t cursor = at;
    if (!MatchesAt(text, cursor, kStart, 11, limit)) {
        return false;
    }
    cursor += 11;
    for (int i = 0; i < 3; ++i) {
        if (!ReadColorNumber(text, cursor, limit, match.rgb[i])) {
            return false;
        }
        const wchar_t *separator = i < 2 ? L", " : L");";
        if (!MatchesAt(text, cursor, separator, 2, limit)) {
            return false;
        }
        cursor += 2;
    }
    match.length = cursor - at;
    match.color = true;
    return true;
}

// The style declaration inside one opening span tag [start, end) (end at its ">"), found as
// "<span [^>]*style=\"[^\"-]*(declaration)[^>]*>" finds it: the last style attribute that holds
// the declaration, and in it the last place the declaration can start before any quote or hyphen.
bool FindStyleInTag(const std::wstring &tag, const std::wstring &style, size_t &declaration, StyleMatch &match)
{
    const size_t end = tag.size();
    size_t attribute = end;
    while (attribute > kSpanOpenLength) {
        --attribute;
        if (!MatchesAt(tag, attribute, kStyleAttribute, kStyleAttributeLength, end)) {
            continue;
        }
        const size_t valueStart = attribute + kStyleAttributeLength;
        size_t runEnd = valueStart;
        while (runEnd < end && tag[runEnd] != L'"' && tag[runEnd] != L'-') {
            ++runEnd;
        }
        for (size_t at = runEnd + 1; at-- > valueStart;) {
            if (MatchStyle(tag, at, end, style, match)) {
                declaration = at;
                return true;
            }
        }
    }
    return false;
}

std::wstring OpeningText(const std::wstring &open, const StyleMatch &match)
{
    if (!match.color) {
        return open;
    }
    wchar_t color[40];
    _snwprintf(color, 39, L"\"#%02X%02X%02X\">", match.rgb[0], match.rgb[1], match.rgb[2]);
    color[39] = L'\0';
    return open + color;
}

// Appends the text from [from, to) to the output, with the closing texts due at its positions
// put before the character they belong to.
void CopyWithCloses(const std::wstring &html, size_t from, size_t to, std::multimap<size_t, std::wstring> &closes,
                    std::wstring &out)
{
    while (from < to) {
        auto next = closes.lower_bound(from);
        const size_t stop = (next == closes.end() || next->first >= to) ? to : next->first;
        out.append(html, from, stop - from);
        from = stop;
        while (next != closes.end() && next->first == from && from < to) {
            out += next->second;
            next = closes.erase(next);
        }
    }
}

}  // namespace

const wchar_t KorvexToOL::kColorStylePattern[] = L"color: rgb\\(([\\d]{1,3}), ([\\d]{1,3}), ([\\d]{1,3})\\);";

size_t KorvexToOL::FindPairedSpanEnd(const std::wstring &html, size_t start)
{
    size_t open = html.find(kSpanOpen, start);
    size_t close = html.find(kSpanClose, start);
    while (close != std::wstring::npos && open != std::wstring::npos && open < close) {
        open = html.find(kSpanOpen, open + kSpanOpenLength);
        close = html.find(kSpanClose, close + kSpanCloseLength);
    }
    return close;
}

void KorvexToOL::MakeAllSpansLC(std::wstring &html)
{
    for (size_t at = html.find(L"<SPAN "); at != std::wstring::npos; at = html.find(L"<SPAN ", at + 6)) {
        html.replace(at, 6, L"<span ");
    }
    for (size_t at = html.find(L"</SPAN>"); at != std::wstring::npos; at = html.find(L"</SPAN>", at + 7)) {
        html.replace(at, 7, L"</span>");
    }
}

void KorvexToOL::MakeAllSpansUC(std::wstring &html)
{
    for (size_t at = html.find(L"<span "); at != std::wstring::npos; at = html.find(L"<span ", at + 6)) {
        html.replace(at, 6, L"<SPAN ");
    }
    for (size_t at = html.find(L"</span>"); at != std::wstring::npos; at = html.find(L"</span>", at + 7)) {
        html.replace(at, 7, L"</SPAN>");
    }
}

void KorvexToOL::SubstituteHTMLStyle(std::wstring &html, const std::wstring &style, const std::wstring &open,
                                     const std::wstring &close)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOL::SubstituteHTMLStyle";
    std::wstring out;
    std::multimap<size_t, std::wstring> closes;  // by the position of their closing span tag
    size_t copied = 0;
    size_t search = 0;
    bool changed = false;
    while (true) {
        const size_t tagStart = FindNocase(html, kSpanOpen, kSpanOpenLength, search, html.size());
        if (tagStart == std::wstring::npos) {
            break;
        }
        const size_t tagEnd = html.find(L'>', tagStart);
        if (tagEnd == std::wstring::npos) {
            break;
        }
        std::wstring tag = html.substr(tagStart, tagEnd - tagStart);
        std::wstring opens;
        bool unpaired = false;
        size_t declaration = 0;
        StyleMatch match;
        bool matched = false;
        while (FindStyleInTag(tag, style, declaration, match)) {
            matched = true;
            // A later opening text goes right after the tag, before the earlier ones.
            opens.insert(0, OpeningText(open, match));
            const size_t paired = FindPairedSpanEnd(html, tagEnd + 1);
            if (paired == std::wstring::npos) {
                KVX_RPC_WARNING(function)(L"Unpaired <span> for '%s' - broken HTMLDesc ?", style.c_str());
                unpaired = true;
                break;
            }
            closes.emplace(paired, close);
            tag.erase(declaration, match.length);
        }
        if (!matched) {
            search = tagStart + 1;
            continue;
        }
        changed = true;
        CopyWithCloses(html, copied, tagStart, closes, out);
        out += tag;
        out += L'>';
        out += opens;
        copied = tagEnd + 1;
        search = tagEnd + 1;
        if (unpaired) {
            break;
        }
    }
    if (!changed) {
        return;
    }
    CopyWithCloses(html, copied, html.size(), closes, out);
    for (const auto &pending : closes) {
        out += pending.second;
    }
    html.swap(out);
}

void KorvexToOL::RemoveEmptySpans(std::wstring &html)
{
    const wchar_t *function = L"Korvex::Mail::KorvexToOL::RemoveEmptySpans";
    std::set<size_t> tags;
    std::set<size_t> ends;
    size_t search = 0;
    while (true) {
        const size_t at = FindNocase(html, kEmptySpan, kEmptySpanLength, search, html.size());
        if (at == std::wstring::npos) {
            break;
        }
        tags.insert(at);
        const size_t paired = FindPairedSpanEnd(html, at + kEmptySpanLength);
        if (paired == std::wstring::npos) {
            KVX_RPC_WARNING(function)(L"Unpaired empty <span> - broken HTMLDesc ?");
            break;
        }
        ends.insert(paired);
        search = at + kEmptySpanLength;
    }
    if (tags.empty()) {
        return;
    }
    std::wstring out;
    out.reserve(html.size());
    size_t at = 0;
    while (at < html.size()) {
        if (tags.count(at)) {
            at += kEmptySpanLength;
        } else if (ends.count(at)) {
            at += kSpanCloseLength;
        } else {
            const size_t nextTag = tags.empty() ? html.size() : [&] {
                auto it = tags.lower_bound(at);
                return it == tags.end() ? html.size() : *it;
            }();
            auto endIt = ends.lower_bound(at);
            const size_t nextEnd = endIt == ends.end() ? html.size() : *endIt;
            const size_t stop = std::min(nextTag, nextEnd);
            out.append(html, at, stop - at);
            at = stop;
        }
    }
    html.swap(out);
}

void KorvexToOL::CleanUpCalendarHTML(std::wstring &html)
{
    KVX_RPC_COMMENT(AreaMAPI, General)(L"BEFORE:\n%s", html.c_str());
    MakeAllSpansLC(html);
    SubstituteHTMLStyle(html, L"text-decoration: underline;", L"<u>", L"</u>");
    SubstituteHTMLStyle(html, L"text-decoration: line-through;", L"<strike>", L"</strike>");
    SubstituteHTMLStyle(html, kColorStylePattern, L"<font color=", L"</font>");
    RemoveEmptySpans(html);
    KVX_RPC_COMMENT(AreaMAPI, General)(L"AFTER:\n%s", html.c_str());
}

}  // namespace Korvex::Mail
