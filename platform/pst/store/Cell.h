// One property value as the store keeps it: its stored type and the value in the form it has in the
// file (integer, real, UTF-16 text or bytes). Values are immutable and shared, so copies of objects
// (working copies, attachments saved into their message) cost no copy of the bytes.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace KvxPst {

struct Cell {
    enum class Kind : unsigned char { Int, Real, Text, Blob };

    ULONG type = PT_NULL;  // stored type: 8-bit strings are kept as Unicode
    Kind kind = Kind::Int;
    int64_t i = 0;
    double d = 0;
    std::shared_ptr<const std::vector<BYTE>> bytes;  // Text (UTF-16LE, no terminator) and Blob
    // A large value left in the file: its size in bytes; bytes stays empty until loaded.
    uint32_t lazySize = 0;

    bool Lazy() const { return lazySize != 0 && !bytes; }
    // Bytes of the value (text without terminator; fixed-size values their width).
    size_t Size() const;
    bool IsBytes() const { return kind == Kind::Text || kind == Kind::Blob; }
};

}  // namespace KvxPst
