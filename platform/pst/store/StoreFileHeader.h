// How a store file begins: SQLite's file header, holding the application id the store writes
// ("KVDB"). Enough to tell a store file from another without opening it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace KvxPst::StoreFileHeader {

constexpr std::int64_t kApplicationId = 0x4B564442;
constexpr std::size_t kSize = 100;

inline bool Matches(std::span<const std::uint8_t> header)
{
    static const char kMagic[] = "SQLite format 3";  // with its terminating zero: 16 bytes
    if (header.size() < kSize || std::memcmp(header.data(), kMagic, sizeof kMagic) != 0) {
        return false;
    }
    const std::uint32_t id = static_cast<std::uint32_t>(header[68]) << 24 | static_cast<std::uint32_t>(header[69]) << 16 |
                             static_cast<std::uint32_t>(header[70]) << 8 | header[71];
    return id == kApplicationId;
}

}  // namespace KvxPst::StoreFileHeader
