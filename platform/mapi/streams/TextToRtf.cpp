#include "TextToRtf.h"

namespace KvxMapi::Streams {

namespace {

constexpr std::string_view kPrologue =
    "{\\rtf1\\ansi\\ansicpg1252\\fromtext \\deff0{\\fonttbl\r\n{\\f0\\fswiss Arial;}\r\n}\r\n"
    "\\uc1\\pard\\plain\\f0\\fs20 ";
constexpr std::string_view kEpilogue = "}\r\n";

}  // namespace

std::string TextToRtf::Convert(std::wstring_view text)
{
    std::string rtf(kPrologue);
    rtf.reserve(kPrologue.size() + text.size() + text.size() / 8 + kEpilogue.size());
    AppendText(text, rtf);
    rtf += kEpilogue;
    return rtf;
}

void TextToRtf::AppendText(std::wstring_view text, std::string &rtf)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L'\r' || c == L'\n') {
            if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
                ++i;
            }
            rtf += "\\par\r\n";
        } else if (c == L'\t') {
            rtf += "\\tab ";
        } else if (c == L'\\' || c == L'{' || c == L'}') {
            rtf += '\\';
            rtf += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            rtf += static_cast<char>(c);
        } else if (c < 0x20) {
            continue;  // other control characters have no place in the text
        } else {
            // \uN takes a signed 16-bit number; surrogate pairs go as two.
            int value = c > 0x7FFF ? static_cast<int>(c) - 65536 : static_cast<int>(c);
            rtf += "\\u" + std::to_string(value) + "?";
        }
    }
}

}  // namespace KvxMapi::Streams
