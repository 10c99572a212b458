/*
 * Measures a text for synchronisation: Significant filters it, and Of takes the count, checksum
 * and tag from the filtered copy but the prefix and trailing counts from the original text.
 */
#include "RtfSyncInfo.h"

#include <vector>

#include "CompressedRtf.h"

namespace KvxMapi::Streams {

std::wstring RtfSyncInfo::Significant(std::wstring_view text)
{
    std::wstring kept;
    kept.reserve(text.size());
    for (wchar_t c : text) {
        if (IsSignificant(c)) {
            kept.push_back(c);
        }
    }
    return kept;
}

RtfSyncInfo RtfSyncInfo::Of(std::wstring_view text)
{
    RtfSyncInfo info;
    std::wstring kept = Significant(text);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kept.size() * 2);
    for (wchar_t c : kept) {
        // Low byte first, whatever the machine's own byte order.
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
    }
    info.crc = CompressedRtf::Crc(bytes);
    info.count = static_cast<std::uint32_t>(kept.size());
    info.tag = kept.substr(0, TagLength);
    std::size_t first = 0;
    while (first < text.size() && !IsSignificant(text[first])) {
        ++first;
    }
    std::size_t last = text.size();
    while (last > first && !IsSignificant(text[last - 1])) {
        --last;
    }
    // The text " Hi there\r\n" gives prefix 1, count 7 and trailing 2; the inner space is in none
    // of them. Text with nothing significant is all prefix: three spaces give 3 and 0.
    info.prefixCount = static_cast<std::uint32_t>(first);
    info.trailingCount = static_cast<std::uint32_t>(text.size() - last);
    return info;
}

}  // namespace KvxMapi::Streams
