#include "LzfuEncoder.h"

#include <algorithm>
#include <bit>

namespace KvxMapi::Streams {

LzfuEncoder::LzfuEncoder() : m_positions(new std::uint64_t[256 * WordsPerSet]())
{
    for (std::size_t pos = 0; pos < m_dictionary.Filled(); ++pos) {
        std::uint8_t value = m_dictionary.At(pos);
        m_positions[value * WordsPerSet + pos / 64] |= std::uint64_t{1} << (pos % 64);
    }
}

void LzfuEncoder::Put(std::uint8_t value)
{
    std::size_t pos = m_dictionary.WritePos();
    bool wasFilled = m_dictionary.Filled() == LzfuDictionary::Size;
    std::uint8_t old = m_dictionary.Put(value);
    std::uint64_t bit = std::uint64_t{1} << (pos % 64);
    if (wasFilled) {
        m_positions[old * WordsPerSet + pos / 64] &= ~bit;
    }
    m_positions[value * WordsPerSet + pos / 64] |= bit;
}

LzfuEncoder::Match LzfuEncoder::FindMatch(std::span<const std::uint8_t> input, std::size_t pos) const
{
    Match best;
    std::size_t maxLength = std::min(MaxMatch, input.size() - pos);
    if (maxLength < MinMatch) {
        return best;
    }
    const std::size_t write = m_dictionary.WritePos();
    // The byte a reference reads at step k: the decoder has already written k bytes of this
    // match at the write position, so a reference may run into its own output.
    auto byteAt = [&](std::size_t start, std::size_t k) {
        std::size_t at = (start + k) & LzfuDictionary::Mask;
        std::size_t ahead = (at - write) & LzfuDictionary::Mask;
        return ahead < k ? input[pos + ahead] : m_dictionary.At(at);
    };
    const std::uint64_t *set = &m_positions[input[pos] * WordsPerSet];
    for (std::size_t word = 0; word < WordsPerSet; ++word) {
        for (std::uint64_t bits = set[word]; bits != 0; bits &= bits - 1) {
            std::size_t start = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
            if (start == write) {
                continue;  // a reference to the write position ends the stream
            }
            std::size_t length = 1;
            while (length < maxLength && byteAt(start, length) == input[pos + length]) {
                ++length;
            }
            if (length > best.length) {
                best = {start, length};
                if (length == maxLength) {
                    return best;
                }
            }
        }
    }
    return best;
}

std::vector<std::uint8_t> LzfuEncoder::Encode(std::span<const std::uint8_t> input)
{
    std::vector<std::uint8_t> out;
    out.reserve(input.size() + input.size() / 8 + 4);
    std::size_t control = 0;
    unsigned bit = 8;
    auto startToken = [&](bool reference) {
        if (bit == 8) {
            control = out.size();
            out.push_back(0);
            bit = 0;
        }
        if (reference) {
            out[control] = static_cast<std::uint8_t>(out[control] | (1u << bit));
        }
        ++bit;
    };
    auto putReference = [&](std::size_t offset, std::size_t length) {
        unsigned word = static_cast<unsigned>((offset << 4) | (length - MinMatch));
        out.push_back(static_cast<std::uint8_t>(word >> 8));
        out.push_back(static_cast<std::uint8_t>(word & 0xFF));
    };

    std::size_t pos = 0;
    while (pos < input.size()) {
        Match match = FindMatch(input, pos);
        if (match.length >= MinMatch) {
            startToken(true);
            putReference(match.offset, match.length);
            for (std::size_t k = 0; k < match.length; ++k) {
                Put(input[pos + k]);
            }
            pos += match.length;
        } else {
            startToken(false);
            out.push_back(input[pos]);
            Put(input[pos]);
            ++pos;
        }
    }
    startToken(true);
    putReference(m_dictionary.WritePos(), MinMatch);  // length field 0
    return out;
}

}  // namespace KvxMapi::Streams
