// The HTML form of a plain text body: one <div> whose lines end in <br>, written so that HtmlText
// reads back the same text (line ends as CR LF): spaces that would run together or fall at a line's
// edge become "&nbsp;", tabs "&#9;", and characters the code page cannot hold references.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace KvxPst {

class TextHtml {
public:
    // The HTML in the code page, which its <meta> names.
    static std::string Convert(std::wstring_view text, UINT codePage);

private:
    static void Line(std::wstring_view line, std::wstring &out);
};

}  // namespace KvxPst
