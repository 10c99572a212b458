#include "LzfuDictionary.h"

namespace KvxMapi::Streams {

namespace {

constexpr std::string_view kInitialText =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
static_assert(kInitialText.size() == 207);

}  // namespace

std::string_view LzfuDictionary::InitialText()
{
    return kInitialText;
}

LzfuDictionary::LzfuDictionary()
{
    for (char c : kInitialText) {
        Put(static_cast<std::uint8_t>(c));
    }
}

std::uint8_t LzfuDictionary::Put(std::uint8_t value)
{
    std::uint8_t old = m_bytes[m_write];
    m_bytes[m_write] = value;
    m_write = (m_write + 1) & Mask;
    if (m_filled < Size) {
        ++m_filled;
    }
    return old;
}

}  // namespace KvxMapi::Streams
