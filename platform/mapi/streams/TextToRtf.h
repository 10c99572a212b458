// An RTF document showing plain text as it is: one paragraph per line, tabs as \tab, characters
// outside ASCII as \uN with a '?' fallback. RtfToText gives the text back (line ends as CR LF).
#pragma once

#include <string>
#include <string_view>

namespace KvxMapi::Streams {

class TextToRtf {
public:
    static std::string Convert(std::wstring_view text);
    // The text as RTF body text, appended to rtf (for documents made elsewhere).
    static void AppendText(std::wstring_view text, std::string &rtf);
};

}  // namespace KvxMapi::Streams
