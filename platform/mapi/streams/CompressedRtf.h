// The compressed RTF format of a message's RTF body: a 16-byte header (size of what follows the
// first field, raw size, type "LZFu" or "MELA", CRC of the data) and the data, LZ77-compressed
// ("LZFu") or stored as it is ("MELA").
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace KvxMapi::Streams {

class CompressedRtf {
public:
    static constexpr std::uint32_t CompressedType = 0x75465A4C;    // "LZFu"
    static constexpr std::uint32_t UncompressedType = 0x414C454D;  // "MELA"
    static constexpr std::size_t HeaderSize = 16;

    enum class Result { Ok, Corrupt };

    // Compressed form ("LZFu").
    static std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> rtf);
    // Stored form ("MELA"), for stores that keep RTF uncompressed.
    static std::vector<std::uint8_t> Store(std::span<const std::uint8_t> rtf);
    // Either form back to RTF. Corrupt: bad header, sizes or CRC, or a token stream that does not
    // end where the header says; rtf is then left empty.
    static Result Decompress(std::span<const std::uint8_t> data, std::vector<std::uint8_t> &rtf);

    // The format's CRC-32: reflected polynomial 0xEDB88320, starting from 0, no final inversion.
    static std::uint32_t Crc(std::span<const std::uint8_t> data, std::uint32_t crc = 0);
};

}  // namespace KvxMapi::Streams
