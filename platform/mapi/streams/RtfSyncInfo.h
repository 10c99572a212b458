// What the RTF synchronisation properties record about a message text: the count and CRC of its
// significant characters (all but white space and control characters), the first of them as a tag,
// and how many ignorable characters come before the first and after the last.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace KvxMapi::Streams {

class RtfSyncInfo {
public:
    static constexpr std::size_t TagLength = 31;

    static RtfSyncInfo Of(std::wstring_view text);

    static bool IsSignificant(wchar_t c) { return c > L' '; }
    // The text without its ignorable characters; two texts with the same significant characters
    // are in step.
    static std::wstring Significant(std::wstring_view text);

    std::uint32_t crc = 0;        // over the significant characters as UTF-16LE
    std::uint32_t count = 0;      // number of significant characters
    std::wstring tag;             // the first TagLength of them
    std::uint32_t prefixCount = 0;
    std::uint32_t trailingCount = 0;
};

}  // namespace KvxMapi::Streams
