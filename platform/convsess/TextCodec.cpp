#include "TextCodec.h"

#include "mimepp/Charset.h"
#include "mimepp/Text.h"

#include <windows.h>

#include <climits>
#include <vector>

namespace KvxConvSess {

namespace {

// Code pages whose converters take no flags.
bool TakesNoFlags(unsigned codePage)
{
    return codePage == 42 || (codePage >= 50220 && codePage <= 50229) || codePage == 52936 ||
           codePage == 54936 || (codePage >= 57002 && codePage <= 57011) || codePage == 65000;
}

}  // namespace

unsigned TextCodec::CodePageOf(const mimepp::String &charset)
{
    return mimepp::Charset::CodePageOf(charset);
}

std::optional<std::wstring> TextCodec::Decode(const char *data, size_t length, unsigned codePage)
{
    if (length == 0) {
        return std::wstring();
    }
    if (codePage == 0 || length > INT_MAX / 2) {
        return std::nullopt;
    }
    if (codePage >= 50220 && codePage <= 50222 && !IsValidCodePage(codePage)) {
        // Systems without the 7-bit Japanese converter: the same text as EUC-JP.
        mimepp::String eucJp;
        if (!mimepp::Charset::Iso2022JpToEucJp(mimepp::String(data, length), eucJp)) {
            return std::nullopt;
        }
        return Decode(eucJp.data(), eucJp.length(), 20932);
    }
    if (codePage == 20127) {
        // US-ASCII: 8-bit bytes are no text of it.
        for (size_t i = 0; i < length; ++i) {
            if (static_cast<unsigned char>(data[i]) >= 0x80) {
                return std::nullopt;
            }
        }
    }
    const DWORD flags = TakesNoFlags(codePage) ? 0 : MB_ERR_INVALID_CHARS;
    const int n = static_cast<int>(length);
    const int wide = MultiByteToWideChar(codePage, flags, data, n, nullptr, 0);
    if (wide <= 0) {
        return std::nullopt;
    }
    std::wstring out(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(codePage, flags, data, n, out.data(), wide);
    return out;
}

bool TextCodec::IsUtf8(const char *data, size_t length)
{
    size_t i = 0;
    while (i < length) {
        const auto c = static_cast<unsigned char>(data[i]);
        size_t more = 0;
        unsigned min = 0;
        unsigned code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1, min = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, min = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, min = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        if (i + more >= length) {
            return false;
        }
        for (size_t k = 1; k <= more; ++k) {
            const auto t = static_cast<unsigned char>(data[i + k]);
            if ((t & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (t & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

unsigned TextCodec::GuessCodePage(const char *data, size_t length)
{
    return IsUtf8(data, length) ? CP_UTF8 : GetACP();
}

std::wstring TextCodec::Guess(const char *data, size_t length)
{
    if (auto text = Decode(data, length, GuessCodePage(data, length))) {
        return *text;
    }
    // A system code page that leaves bytes undefined: each byte as the character of its value.
    return std::wstring(reinterpret_cast<const unsigned char *>(data),
                        reinterpret_cast<const unsigned char *>(data) + length);
}

std::wstring TextCodec::Header(const mimepp::String &raw)
{
    mimepp::String text = raw;
    if (!IsUtf8(raw.data(), raw.length())) {
        const std::string utf8 = ToUtf8(Guess(raw.data(), raw.length()));
        text = mimepp::String(utf8.data(), utf8.size());
    }
    mimepp::Text body;
    body.setString(text);
    body.parse();
    return Utf8(body.textUtf8());
}

std::wstring TextCodec::Utf8(const mimepp::String &utf8)
{
    if (auto text = Decode(utf8.data(), utf8.length(), CP_UTF8)) {
        return *text;
    }
    // Encoded words of a charset that could not be converted leave their bytes as they were.
    return Guess(utf8.data(), utf8.length());
}

std::string TextCodec::ToUtf8(const std::wstring &text)
{
    if (text.empty() || text.size() > INT_MAX / 4) {
        return std::string();
    }
    const int n = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), n, out.data(), bytes, nullptr, nullptr);
    }
    return out;
}

}  // namespace KvxConvSess
