// Base64 encoding with line length control.
#include "mimepp/Base64Encoder.h"

namespace mimepp {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

Base64Encoder::Base64Encoder() : m_maxLineLen(76), m_suppressFinalNewline(false) {}

void Base64Encoder::setMaxLineLen(int length)
{
    m_maxLineLen = length;
}

void Base64Encoder::setSuppressFinalNewline(bool suppress)
{
    m_suppressFinalNewline = suppress;
}

String Base64Encoder::encode(const String &data) const
{
    String out;
    if (data.empty()) {
        return out;
    }
    size_t encodedLen = (data.length() + 2) / 3 * 4;
    size_t lineLen = m_maxLineLen > 0 ? static_cast<size_t>(m_maxLineLen) : 0;
    size_t breaks = lineLen ? encodedLen / lineLen + 1 : 1;
    out.reserve(encodedLen + breaks * 2);

    size_t column = 0;
    auto put = [&](char c) {
        if (lineLen && column == lineLen) {
            out.append("\r\n", 2);
            column = 0;
        }
        out += c;
        ++column;
    };
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data());
    size_t n = data.length();
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    if (n - i == 1) {
        unsigned v = p[i] << 16;
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put('=');
        put('=');
    } else if (n - i == 2) {
        unsigned v = (p[i] << 16) | (p[i + 1] << 8);
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put('=');
    }
    if (!m_suppressFinalNewline) {
        out.append("\r\n", 2);
    }
    return out;
}

}  // namespace mimepp
