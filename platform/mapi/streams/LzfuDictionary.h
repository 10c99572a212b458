// The 4 KB ring of recent bytes that compressed RTF references point into, primed with the text
// every compressed body starts from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace KvxMapi::Streams {

class LzfuDictionary {
public:
    static constexpr std::size_t Size = 4096;
    static constexpr std::size_t Mask = Size - 1;

    // The priming text; compression and decompression both start writing right after it.
    static std::string_view InitialText();

    LzfuDictionary();

    std::uint8_t At(std::size_t pos) const { return m_bytes[pos & Mask]; }
    // Appends a byte at the write position and returns the byte it replaced.
    std::uint8_t Put(std::uint8_t value);
    std::size_t WritePos() const { return m_write; }
    // Number of positions holding real data (the ring is full after 4096 bytes).
    std::size_t Filled() const { return m_filled; }

private:
    std::array<std::uint8_t, Size> m_bytes{};
    std::size_t m_write = 0;
    std::size_t m_filled = 0;
};

}  // namespace KvxMapi::Streams
