#include "CompressedRtf.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "LzfuDictionary.h"
#include "LzfuEncoder.h"

namespace KvxMapi::Streams {

namespace {

constexpr std::array<std::uint32_t, 256> MakeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// A control byte and eight 2-byte references (17 bytes) give at most 8 x 17 bytes of RTF.
constexpr std::uint64_t kMaxExpansion = 8;

std::uint32_t ReadLe32(std::span<const std::uint8_t> data, std::size_t at)
{
    return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
           static_cast<std::uint32_t>(data[at + 2]) << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24;
}

void WriteLe32(std::vector<std::uint8_t> &out, std::size_t at, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k) {
        out[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
}

std::uint32_t Checked32(std::size_t size)
{
    if (size > 0xFFFFFFFFu - CompressedRtf::HeaderSize) {
        throw std::length_error("RTF too large for compressed RTF");
    }
    return static_cast<std::uint32_t>(size);
}

std::vector<std::uint8_t> WithHeader(std::span<const std::uint8_t> body, std::uint32_t rawSize,
                                     std::uint32_t type, std::uint32_t crc)
{
    std::vector<std::uint8_t> out(CompressedRtf::HeaderSize + body.size());
    std::copy(body.begin(), body.end(), out.begin() + CompressedRtf::HeaderSize);
    WriteLe32(out, 0, Checked32(out.size() - 4));
    WriteLe32(out, 4, rawSize);
    WriteLe32(out, 8, type);
    WriteLe32(out, 12, crc);
    return out;
}

// The token stream back to RTF; false when it is malformed or does not give exactly rawSize bytes.
bool Inflate(std::span<const std::uint8_t> in, std::uint32_t rawSize, std::vector<std::uint8_t> &out)
{
    LzfuDictionary dictionary;
    out.reserve(rawSize);
    std::size_t pos = 0;
    while (pos < in.size()) {
        std::uint8_t control = in[pos++];
        for (int bit = 0; bit < 8; ++bit) {
            if (pos >= in.size()) {
                return false;  // ran out before the end marker
            }
            if ((control & (1u << bit)) == 0) {
                if (out.size() >= rawSize) {
                    return false;
                }
                out.push_back(in[pos]);
                dictionary.Put(in[pos]);
                ++pos;
                continue;
            }
            if (pos + 2 > in.size()) {
                return false;
            }
            std::size_t word = static_cast<std::size_t>(in[pos]) << 8 | in[pos + 1];
            pos += 2;
            std::size_t offset = word >> 4;
            std::size_t length = (word & 0xF) + 2;
            if (offset == dictionary.WritePos()) {
                return out.size() == rawSize;
            }
            if (length > rawSize - out.size()) {
                return false;
            }
            for (std::size_t k = 0; k < length; ++k) {
                std::uint8_t value = dictionary.At(offset + k);
                out.push_back(value);
                dictionary.Put(value);
            }
        }
    }
    return false;
}

}  // namespace

std::uint32_t CompressedRtf::Crc(std::span<const std::uint8_t> data, std::uint32_t crc)
{
    for (std::uint8_t b : data) {
        crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

std::vector<std::uint8_t> CompressedRtf::Compress(std::span<const std::uint8_t> rtf)
{
    std::uint32_t rawSize = Checked32(rtf.size());
    LzfuEncoder encoder;
    std::vector<std::uint8_t> tokens = encoder.Encode(rtf);
    std::uint32_t crc = Crc(tokens);
    return WithHeader(tokens, rawSize, CompressedType, crc);
}

std::vector<std::uint8_t> CompressedRtf::Store(std::span<const std::uint8_t> rtf)
{
    std::uint32_t rawSize = Checked32(rtf.size());
    return WithHeader(rtf, rawSize, UncompressedType, 0);
}

CompressedRtf::Result CompressedRtf::Decompress(std::span<const std::uint8_t> data,
                                                std::vector<std::uint8_t> &rtf)
{
    rtf.clear();
    if (data.size() < HeaderSize) {
        return Result::Corrupt;
    }
    std::uint64_t compSize = ReadLe32(data, 0);
    std::uint32_t rawSize = ReadLe32(data, 4);
    std::uint32_t type = ReadLe32(data, 8);
    std::uint32_t crc = ReadLe32(data, 12);
    if (compSize < HeaderSize - 4 || compSize + 4 > data.size()) {
        return Result::Corrupt;
    }
    // Bytes past the declared size are not part of the body.
    std::span<const std::uint8_t> body = data.subspan(HeaderSize, static_cast<std::size_t>(compSize + 4 - HeaderSize));

    if (type == UncompressedType) {
        if (rawSize > body.size()) {
            return Result::Corrupt;
        }
        rtf.assign(body.begin(), body.begin() + rawSize);
        return Result::Ok;
    }
    if (type != CompressedType || Crc(body) != crc || rawSize > body.size() * kMaxExpansion) {
        return Result::Corrupt;
    }
    if (!Inflate(body, rawSize, rtf)) {
        rtf.clear();
        return Result::Corrupt;
    }
    return Result::Ok;
}

}  // namespace KvxMapi::Streams
