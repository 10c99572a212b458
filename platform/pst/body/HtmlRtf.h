// HTML encapsulated in RTF, as the client's stores keep an HTML body in PR_RTF_COMPRESSED: the RTF
// header names the HTML's code page (\ansicpg) and carries \fromhtml1; each segment of the HTML that
// does not show as it is written sits in a {\*\htmltagN ...} destination, followed by what it shows
// between \htmlrtf and \htmlrtf0; text that shows as written is plain RTF text. An RTF reader sees
// the text HtmlText gives; RtfHtmlReader gives back the HTML byte for byte.
//
// N tells what the segment is: bits 0-2 where it stands (0 body, 1 head, 2 html, 3 outside html),
// bit 3 a closing tag, bits 4 and up its kind (0 text or space, 1 another element, 2 head, 3 body,
// 4 p, 5 a character reference, 6 div, 7 br, 9 a, 15 a comment or the content of script, style
// and title). Readers take the HTML from the destinations alone.
#pragma once

#include <windows.h>

#include <span>
#include <string>

namespace KvxPst {

class HtmlRtf {
public:
    // codePage must be one whose bytes below 0x80 are ASCII (UTF-16 HTML is given as UTF-8).
    static std::string Encapsulate(std::span<const BYTE> html, UINT codePage);
};

}  // namespace KvxPst
