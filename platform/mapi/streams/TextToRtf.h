// An RTF document showing plain text as it is: one paragraph per line, tabs as \tab, characters
// outside ASCII as \uN with a '?' fallback. RtfToText gives the text back (line ends as CR LF).
#pragma once

#include <string>
#include <string_view>

namespace KvxMapi::Streams {

class TextToRtf {
public:
    static std::string Convert(std::wstring_view text);
};

}  // namespace KvxMapi::Streams
