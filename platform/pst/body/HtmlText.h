// The plain text an HTML body shows, and which part of the HTML shows which part of the text: the
// HTML is cut into segments (text runs, white space, character references, tags, comments, the
// content of script, style and title), each with the text it shows. The segments are what the RTF
// encapsulation of the HTML is made of.
//
// What shows: text outside the head and outside script, style and title; white space runs as one
// space between words (kept as written inside <pre>); <br> a line break; block elements (p, div,
// headings, lists, tables, ...) start and end a line; table cells after the first of a row a tab;
// character references their character, "&nbsp;" and U+00A0 a space, and a white space character
// written as a numeric reference itself (so a tab survives). Line breaks are CR LF.
#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <vector>

namespace KvxPst {

class HtmlText {
public:
    enum class Kind { Text, Space, Reference, Tag, Comment, Content };
    enum class Context { Body = 0, Head = 1, Html = 2, Outside = 3 };

    struct Segment {
        Kind kind = Kind::Text;
        size_t begin = 0;  // the segment's bytes of the HTML: [begin, end)
        size_t end = 0;
        std::wstring text;  // what it shows
        // Text that shows exactly as its bytes read (the encapsulation writes those bytes as text).
        bool literal = false;
        std::string name;  // a tag's element name in lower case
        bool closing = false;
        Context context = Context::Body;
    };

    static std::vector<Segment> Split(std::span<const BYTE> html, UINT codePage);
    static std::wstring Text(std::span<const BYTE> html, UINT codePage);

private:
    HtmlText(std::span<const BYTE> html, UINT codePage) : m_html(html), m_codePage(codePage) {}
    void Run();
    void Markup();
    void TextRun(size_t end);
    void Tag(size_t end);
    void RawContent(const std::string &element);
    void Add(Kind kind, size_t begin, size_t end);
    // Text that shows at the current position: settles the pending space and line break first.
    void Show(const std::wstring &text);
    void Space();
    void LineBreak();
    void BlockEdge();
    void MarkLiterals();
    Context Where() const;

    std::span<const BYTE> m_html;
    UINT m_codePage;
    size_t m_pos = 0;
    std::vector<Segment> m_segments;
    bool m_inHtml = false, m_inHead = false, m_inBody = false;
    int m_pre = 0;
    int m_cells = 0;  // cells started in the current table row
    bool m_lineHasText = false;
    size_t m_pendingSpace = SIZE_MAX;  // the white space segment that shows a space if text follows
    size_t m_pendingBreak = SIZE_MAX;  // the block edge that ends the line if text follows
};

}  // namespace KvxPst
