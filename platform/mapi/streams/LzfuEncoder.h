// Compresses RTF into the LZ77 token stream of compressed RTF: runs of up to eight tokens behind a
// control byte, each token a literal byte or a 2-byte reference (12-bit dictionary offset, 4-bit
// length - 2), ended by a reference to the dictionary's write position.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "LzfuDictionary.h"

namespace KvxMapi::Streams {

class LzfuEncoder {
public:
    static constexpr std::size_t MinMatch = 2;
    static constexpr std::size_t MaxMatch = 17;

    LzfuEncoder();

    // The token stream for the input (the bytes after the 16-byte header).
    std::vector<std::uint8_t> Encode(std::span<const std::uint8_t> input);

private:
    struct Match {
        std::size_t offset = 0;
        std::size_t length = 0;
    };

    // Longest match of the input at pos; of equal lengths the lowest dictionary offset wins.
    Match FindMatch(std::span<const std::uint8_t> input, std::size_t pos) const;
    void Put(std::uint8_t value);

    static constexpr std::size_t WordsPerSet = LzfuDictionary::Size / 64;

    LzfuDictionary m_dictionary;
    // For every byte value, the dictionary positions that hold it (one bit per position).
    std::unique_ptr<std::uint64_t[]> m_positions;
};

}  // namespace KvxMapi::Streams
