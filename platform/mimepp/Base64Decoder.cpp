// Base64 decoding that tolerates line breaks, stray characters and missing padding.
#include "mimepp/Base64Decoder.h"

namespace mimepp {

namespace {

int SextetOf(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

}  // namespace

Base64Decoder::Base64Decoder() = default;

String Base64Decoder::decode(const String &text) const
{
    String out;
    out.reserve(text.length() / 4 * 3 + 3);
    unsigned acc = 0;
    int count = 0;
    for (size_t i = 0; i < text.length(); ++i) {
        char c = text[i];
        if (c == '=') {
            break;
        }
        int v = SextetOf(c);
        if (v < 0) {
            continue;
        }
        acc = (acc << 6) | static_cast<unsigned>(v);
        if (++count == 4) {
            char bytes[3] = {static_cast<char>((acc >> 16) & 0xFF), static_cast<char>((acc >> 8) & 0xFF),
                             static_cast<char>(acc & 0xFF)};
            out.append(bytes, 3);
            acc = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out += static_cast<char>((acc >> 4) & 0xFF);
    } else if (count == 3) {
        out += static_cast<char>((acc >> 10) & 0xFF);
        out += static_cast<char>((acc >> 2) & 0xFF);
    }
    return out;
}

}  // namespace mimepp
