// Office markup removed from an Outlook signature before it goes to the server. Each pattern is a
// forward scan over the text: no backtracking and no recursion, whatever the size of the file.
#include "Account/CSignatureSync.h"

#include <cstring>

#include "Account/AccountSyncSupport.h"

namespace Korvex::Sync {

namespace {

using AccountSync::Comment;

constexpr size_t npos = std::string::npos;

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through whatever
// the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsWord(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Written out because the library's isspace depends on the locale and is undefined for negative
// char values, which UTF-8 bytes can be.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The literal (lower case) at position p, letters compared without case.
bool At(const std::string &s, size_t p, const char *literal)
{
    const size_t n = std::strlen(literal);
    // The first test keeps the unsigned subtraction from wrapping when `p` lies past the end, so
    // callers may pass such a position.
    if (p > s.size() || s.size() - p < n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (Lower(s[p + i]) != literal[i]) {
            return false;
        }
    }
    return true;
}

// The first position at or after `from` where the literal (lower case) starts.
size_t Find(const std::string &s, const char *literal, size_t from)
{
    const size_t n = std::strlen(literal);
    // An empty literal is reported as not found; otherwise it would match everywhere.
    if (n == 0 || s.size() < n) {
        return npos;
    }
    const char first = literal[0];
    for (size_t p = from; p + n <= s.size(); ++p) {
        if (Lower(s[p]) == first && At(s, p, literal)) {
            return p;
        }
    }
    return npos;
}

// One pass of a pattern: `match` gives the end of the match starting at p, or npos; it may move
// `resume` past start positions that cannot match either. Every match is dropped.
template <typename Match>
std::string EraseAll(const std::string &s, Match match)
{
    // `copied` marks the end of the last dropped match, so the text between it and `p` is still to
    // be kept. A matcher must return an end beyond `p` and leave `resume` beyond `p`, or the loop
    // would not advance. Text that meets across a removed piece is not examined again in the same
    // pass.
    std::string out;
    out.reserve(s.size());
    size_t p = 0;
    size_t copied = 0;
    while (p < s.size()) {
        size_t resume = p + 1;
        const size_t end = match(s, p, resume);
        if (end == npos) {
            p = resume;
            continue;
        }
        out.append(s, copied, p - copied);
        copied = p = end;
    }
    out.append(s, copied, npos);
    return out;
}

// <prefix, then at least one character, then the first "-->" after it.
std::string EraseOpenToClose(const std::string &s, const char *open, const char *close)
{
    const size_t openLength = std::strlen(open);
    const size_t closeLength = std::strlen(close);
    return EraseAll(s, [&](const std::string &t, size_t p, size_t &resume) -> size_t {
        const size_t start = Find(t, open, p);
        if (start == npos) {
            resume = t.size();
            return npos;
        }
        if (start != p) {
            resume = start;
            return npos;
        }
        // The extra 1 demands some content. In "<title></title>" the closing text starts 7
        // characters after `p`, but the search starts at 8 and passes over it.
        const size_t closing = Find(t, close, p + openLength + 1);
        if (closing == npos) {
            // No later start can find a closing text either.
            resume = t.size();
            return npos;
        }
        return closing + closeLength;
    });
}

// <(meta|link|/?o:|/?st\d|/?html|!\[)[^>]*?>
std::string EraseOfficeElements(const std::string &s)
{
    // Drops the tags but keeps what stands between them: "<o:p>x</o:p>" becomes "x". Names are
    // compared as prefixes, so "<st1:place>" is caught by "st" and a digit. The slash is skipped
    // only for "o:", "html" and "st", which leaves "</meta>" alone.
    return EraseAll(s, [](const std::string &t, size_t p, size_t &resume) -> size_t {
        if (t[p] != '<') {
            const size_t next = t.find('<', p);
            resume = next == npos ? t.size() : next;
            return npos;
        }
        size_t q = p + 1;
        const bool slash = q < t.size() && t[q] == '/';
        bool named = At(t, q, "meta") || At(t, q, "link") || At(t, q, "![");
        const size_t r = slash ? q + 1 : q;
        named = named || At(t, r, "o:") || At(t, r, "html") ||
                (At(t, r, "st") && r + 2 < t.size() && IsDigit(t[r + 2]));
        if (!named) {
            return npos;
        }
        // The first ">" ends the match, even one inside a quoted attribute value.
        const size_t close = t.find('>', q);
        if (close == npos) {
            resume = t.size();
            return npos;
        }
        return close + 1;
    });
}

// (<[^>]+>)+&nbsp;(</\w+>)+
std::string EraseEmptyNbspRuns(const std::string &s)
{
    // Removes elements whose whole content is one "&nbsp;", together with the tags around it:
    // "<p><span>&nbsp;</span></p>" disappears completely.
    return EraseAll(s, [](const std::string &t, size_t p, size_t &resume) -> size_t {
        if (t[p] != '<') {
            const size_t next = t.find('<', p);
            resume = next == npos ? t.size() : next;
            return npos;
        }
        // Each tag runs to the next ">"; only the longest run of tags can meet "&nbsp;".
        size_t q = p;
        while (q < t.size() && t[q] == '<') {
            const size_t close = t.find('>', q + 1);
            if (close == npos) {
                // No tag can start here or later.
                resume = t.size();
                return npos;
            }
            // "<>" has no content and so is not a tag; the run ends before it.
            if (close == q + 1) {
                break;
            }
            q = close + 1;
        }
        if (q == p) {
            return npos;
        }
        // Any start inside this run ends at the same place.
        resume = q;
        if (!At(t, q, "&nbsp;")) {
            return npos;
        }
        size_t e = q + 6;
        // Holds the end of the last complete closing tag. It stays npos when none follows, and the
        // "&nbsp;" is then kept.
        size_t matched = npos;
        while (At(t, e, "</")) {
            size_t w = e + 2;
            while (w < t.size() && IsWord(t[w])) {
                ++w;
            }
            // A closing tag must be "</", word characters and ">" with nothing between, so
            // "</o:p>" ends the run.
            if (w == e + 2 || w >= t.size() || t[w] != '>') {
                break;
            }
            e = matched = w + 1;
        }
        return matched;
    });
}

// \s+v:\w+="[^"]+"
std::string EraseVmlAttributes(const std::string &s)
{
    // The blanks before the attribute go with it: <img v:shapes="a" src="b"> becomes <img
    // src="b">. An attribute with an empty value is kept.
    return EraseAll(s, [](const std::string &t, size_t p, size_t &resume) -> size_t {
        if (!IsSpace(t[p])) {
            return npos;
        }
        size_t q = p;
        while (q < t.size() && IsSpace(t[q])) {
            ++q;
        }
        // The whole blank run is the only candidate.
        resume = q;
        if (!At(t, q, "v:")) {
            return npos;
        }
        size_t w = q + 2;
        while (w < t.size() && IsWord(t[w])) {
            ++w;
        }
        if (w == q + 2 || !At(t, w, "=\"")) {
            return npos;
        }
        const size_t valueStart = w + 2;
        const size_t quote = t.find('"', valueStart);
        if (quote == npos || quote == valueStart) {
            return npos;
        }
        return quote + 1;
    });
}

// (\n\r){2,}
std::string EraseRepeatedLineBreaks(const std::string &s)
{
    // Counts pairs of LF followed by CR, and two pairs make the 4 characters required. In CR LF CR
    // LF CR LF the match starts at the first LF and takes four characters, leaving one CR LF. Two
    // line breaks hold only one such pair and stay.
    return EraseAll(s, [](const std::string &t, size_t p, size_t &resume) -> size_t {
        size_t q = p;
        while (q + 1 < t.size() && t[q] == '\n' && t[q + 1] == '\r') {
            q += 2;
        }
        if (q - p >= 4) {
            return q;
        }
        if (q > p) {
            resume = q;
        }
        return npos;
    });
}

// The literal must be lower case, as for Find; the text may be in either case.
std::string EraseLiteral(const std::string &s, const char *literal)
{
    const size_t n = std::strlen(literal);
    return EraseAll(s, [&](const std::string &t, size_t p, size_t &resume) -> size_t {
        const size_t at = Find(t, literal, p);
        if (at == npos) {
            resume = t.size();
            return npos;
        }
        if (at != p) {
            resume = at;
            return npos;
        }
        return p + n;
    });
}

// Compares bytes exactly, unlike the erasers above. `from` must not be empty, or `copied` would
// never advance.
std::string ReplaceAll(const std::string &s, const std::string &from, const char *to)
{
    std::string out;
    out.reserve(s.size());
    size_t copied = 0;
    for (size_t p = s.find(from); p != npos; p = s.find(from, copied)) {
        out.append(s, copied, p - copied);
        out += to;
        copied = p + from.size();
    }
    out.append(s, copied, npos);
    return out;
}

void DumpHtml(const wchar_t *title, const std::string &html)
{
    Comment()(L"%ls", title);
    for (int i = 0; i < 5; ++i) {
        Comment()(L"");
    }
    const std::wstring rule(88, L'-');
    Comment()(L"%ls", rule.c_str());
    // %hs marks a narrow string inside a wide format.
    Comment()(L"%hs", html.c_str());
    Comment()(L"%ls", rule.c_str());
    Comment()(L"New Size: %d", static_cast<int>(html.size()));
}

}  // namespace

// Works on UTF-8 bytes, as the sequences replaced at the end show. Empty input passes through
// unchanged.
std::string CSignatureSync::CleanOLHTML(const std::string &source)
{
    std::string html = source;
    DumpHtml(L"Original HTML:", html);
    if (!html.empty()) {
        // The conditional comments must go before EraseOfficeElements. That pass takes
        // "<![endif]-->" as one element, and the comment would lose the "-->" that closes it.
        html = EraseOpenToClose(html, "<!--[if gte mso", "-->");
        html = EraseOpenToClose(html, "<!--[if gte vml", "-->");
        html = EraseOpenToClose(html, "<!--[if !mso", "-->");
        html = EraseOpenToClose(html, "<title>", "</title>");
        html = EraseOfficeElements(html);
        // Runs after the Office tags are gone. "<p><o:p>&nbsp;</o:p></p>" has by then become
        // "<p>&nbsp;</p>", which matches; before that, "</o:p>" would block it.
        html = EraseEmptyNbspRuns(html);
        html = EraseVmlAttributes(html);
        // Takes out the marker that ConvertKWCHtmlToOLHtmlAndPullImgs appends, so it does not
        // reach the server as part of the signature.
        html = EraseLiteral(html, "<br kvx-padding=\"1\">");
        html = EraseRepeatedLineBreaks(html);
    }
    html = ReplaceAll(html, "\xE2\x80\x9C", "&ldquo;");
    html = ReplaceAll(html, "\xE2\x80\x9D", "&rdquo;");
    html = ReplaceAll(html, "\xE2\x80\x94", "&mdash;");
    DumpHtml(L"Cleaned HTML:", html);
    return html;
}

}  // namespace Korvex::Sync
