#include "TextHtml.h"

#include "HtmlCodePage.h"

namespace KvxPst {

std::string TextHtml::Convert(std::wstring_view text, UINT codePage)
{
    std::wstring body;
    body.reserve(text.size() + text.size() / 8);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(L"\r\n", start);
        if (end == std::wstring_view::npos) {
            Line(text.substr(start), body);
            break;
        }
        Line(text.substr(start, end - start), body);
        body += L"<br>\r\n";
        start = end + ((text[end] == L'\r' && end + 1 < text.size() && text[end + 1] == L'\n') ? 2 : 1);
    }
    std::string html = "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" +
                       HtmlCodePage::Name(codePage) + "\">\r\n</head>\r\n<body>\r\n<div>";
    html += HtmlCodePage::Encode(body, codePage);
    html += "</div>\r\n</body>\r\n</html>\r\n";
    return html;
}

void TextHtml::Line(std::wstring_view line, std::wstring &out)
{
    for (size_t i = 0; i < line.size(); ++i) {
        const wchar_t c = line[i];
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'\t': out += L"&#9;"; break;
        case L' ': {
            // A space shows as written only between two visible characters.
            const bool edge = i == 0 || i + 1 == line.size();
            const bool next = i + 1 < line.size() && (line[i + 1] == L' ' || line[i + 1] == L'\t');
            const bool after = i > 0 && line[i - 1] == L'\t';
            out += (edge || next || after) ? L"&nbsp;" : L" ";
            break;
        }
        case 0xA0: out += L"&nbsp;"; break;
        default:
            if (c >= 0x20) {
                out.push_back(c);  // other control characters have no place in the text
            }
        }
    }
}

}  // namespace KvxPst
