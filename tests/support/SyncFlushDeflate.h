// Compressed text as the server's configuration metadata holds it: a deflate stream cut at sync
// flush points, without an end marker (finish adds one).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Korvex::Test {

// Deflates text in pieces of piece bytes, each followed by a sync flush.
inline std::vector<unsigned char> SyncFlushDeflate(const std::string &text, size_t piece = 65536, bool finish = false)
{
    z_stream stream{};
    deflateInit(&stream, Z_DEFAULT_COMPRESSION);
    std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64 * (text.size() / piece + 2));
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    size_t at = 0;
    do {
        size_t n = std::min(piece, text.size() - at);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data() + at));
        stream.avail_in = static_cast<uInt>(n);
        deflate(&stream, Z_SYNC_FLUSH);
        at += n;
    } while (at < text.size());
    if (finish) {
        deflate(&stream, Z_FINISH);
    }
    out.erase(out.end() - stream.avail_out, out.end());
    deflateEnd(&stream);
    return out;
}

// Text that deflates to about half its size, the same on every run.
inline std::string SampleText(size_t size, unsigned seed = 7)
{
    static const char *const words[] = {"device ", "policy ", "sync ", "folder ", "calendar ", "42 ", "\r\n", "mail "};
    std::string text;
    unsigned state = seed;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        text += words[(state >> 16) % 8];
        text += static_cast<char>('a' + (state >> 8) % 26);
    }
    text.resize(size);
    return text;
}

}  // namespace Korvex::Test
