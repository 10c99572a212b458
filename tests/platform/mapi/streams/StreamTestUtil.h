// Small helpers the stream tests share: byte strings, whole-stream reads.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ComOwner.h"

namespace KvxTest {

using Korvex::Test::ComOwner;
using Korvex::Test::ReleaseUnknown;

inline std::vector<std::uint8_t> Bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

// "2d 00 4c ..." to bytes.
inline std::vector<std::uint8_t> Hex(std::string_view hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ' || hex[i] == '\n') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

// A stream on global memory holding the bytes, positioned at the start.
inline ComOwner<IStream> HGlobalStream(const std::vector<std::uint8_t> &bytes)
{
    IStream *stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) {
        return nullptr;
    }
    if (!bytes.empty()) {
        stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    }
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    return ComOwner<IStream>(stream);
}

// Everything from the current position on.
inline std::vector<std::uint8_t> ReadRest(IStream *stream)
{
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) {
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

// The whole stream, leaving its position at the end.
inline std::vector<std::uint8_t> ReadAll(IStream *stream)
{
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    return ReadRest(stream);
}

}  // namespace KvxTest
