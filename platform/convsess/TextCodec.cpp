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

struct CodePageName {
    unsigned codePage;
    const char *name;
};

const CodePageName kCharsetNames[] = {
    {65001, "utf-8"},       {20127, "us-ascii"},     {28591, "iso-8859-1"},  {28592, "iso-8859-2"},
    {28593, "iso-8859-3"},  {28594, "iso-8859-4"},   {28595, "iso-8859-5"},  {28596, "iso-8859-6"},
    {28597, "iso-8859-7"},  {28598, "iso-8859-8"},   {28599, "iso-8859-9"},  {28603, "iso-8859-13"},
    {28605, "iso-8859-15"}, {1250, "windows-1250"},  {1251, "windows-1251"}, {1252, "windows-1252"},
    {1253, "windows-1253"}, {1254, "windows-1254"},  {1255, "windows-1255"}, {1256, "windows-1256"},
    {1257, "windows-1257"}, {1258, "windows-1258"},  {874, "windows-874"},   {932, "shift_jis"},
    {936, "gb2312"},        {949, "ks_c_5601-1987"}, {950, "big5"},          {20866, "koi8-r"},
    {21866, "koi8-u"},      {20932, "euc-jp"},       {51932, "euc-jp"},      {50220, "iso-2022-jp"},
    {50221, "iso-2022-jp"}, {50222, "iso-2022-jp"},  {54936, "gb18030"},     {51949, "euc-kr"},
};

}  // namespace

std::string TextCodec::CharsetName(unsigned codePage)
{
    for (const CodePageName &n : kCharsetNames) {
        if (n.codePage == codePage) {
            return n.name;
        }
    }
    return std::string();
}

std::optional<std::string> TextCodec::Encode(const std::wstring &text, unsigned codePage)
{
    if (text.empty()) {
        return std::string();
    }
    if (text.size() > INT_MAX / 4 || codePage == 0) {
        return std::nullopt;
    }
    if (codePage == CP_UTF8) {
        return ToUtf8(text);
    }
    if (codePage == 20127) {
        for (wchar_t c : text) {
            if (c >= 0x80) {
                return std::nullopt;
            }
        }
    }
    const int n = static_cast<int>(text.size());
    BOOL lossy = FALSE;
    BOOL *lossyOut = TakesNoFlags(codePage) ? nullptr : &lossy;
    const DWORD flags = TakesNoFlags(codePage) ? 0 : WC_NO_BEST_FIT_CHARS;
    const int bytes = WideCharToMultiByte(codePage, flags, text.data(), n, nullptr, 0, nullptr, lossyOut);
    if (bytes <= 0 || lossy) {
        return std::nullopt;
    }
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(codePage, flags, text.data(), n, out.data(), bytes, nullptr, nullptr);
    // Characters mapped to look-alikes count as lost too: the text must read back the same.
    if (Decode(out.data(), out.size(), codePage) != text) {
        return std::nullopt;
    }
    return out;
}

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
