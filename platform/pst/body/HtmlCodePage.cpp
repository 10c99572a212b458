#include "HtmlCodePage.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace KvxPst {

namespace {

struct Charset {
    UINT codePage;
    std::string_view name;  // the first row of a code page is the name it is written with
};

constexpr Charset kCharsets[] = {
    {65001, "utf-8"},        {65001, "utf8"},         {1200, "utf-16"},         {1200, "utf-16le"},
    {20127, "us-ascii"},     {20127, "ascii"},        {28591, "iso-8859-1"},    {28591, "latin1"},
    {28592, "iso-8859-2"},   {28593, "iso-8859-3"},   {28594, "iso-8859-4"},    {28595, "iso-8859-5"},
    {28596, "iso-8859-6"},   {28597, "iso-8859-7"},   {28598, "iso-8859-8"},    {28599, "iso-8859-9"},
    {28605, "iso-8859-15"},  {874, "windows-874"},    {1250, "windows-1250"},   {1251, "windows-1251"},
    {1252, "windows-1252"},  {1253, "windows-1253"},  {1254, "windows-1254"},   {1255, "windows-1255"},
    {1256, "windows-1256"},  {1257, "windows-1257"},  {1258, "windows-1258"},   {932, "shift_jis"},
    {932, "shift-jis"},      {932, "x-sjis"},         {936, "gb2312"},          {936, "gbk"},
    {949, "ks_c_5601-1987"}, {949, "euc-kr"},         {950, "big5"},            {20866, "koi8-r"},
    {21866, "koi8-u"},       {50220, "iso-2022-jp"},  {51932, "euc-jp"},        {54936, "gb18030"},
};

std::string Lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// "&#N;" for a character (a surrogate pair counts as one).
std::string Reference(char32_t c) { return "&#" + std::to_string(static_cast<unsigned long>(c)) + ";"; }

}  // namespace

bool HtmlCodePage::Usable(UINT codePage)
{
    return codePage != 0 && (codePage == kUtf8 || ::IsValidCodePage(codePage));
}

std::optional<std::string> HtmlCodePage::MetaCharset(std::span<const BYTE> html)
{
    // The charset is declared near the start, in the head.
    const size_t n = std::min<size_t>(html.size(), 4096);
    const std::string head = Lower(std::string_view(reinterpret_cast<const char *>(html.data()), n));
    size_t at = 0;
    while ((at = head.find("charset", at)) != std::string::npos) {
        at += 7;
        size_t p = at;
        while (p < head.size() && (head[p] == ' ' || head[p] == '\t')) {
            ++p;
        }
        if (p >= head.size() || head[p] != '=') {
            continue;
        }
        ++p;
        while (p < head.size() && (head[p] == ' ' || head[p] == '"' || head[p] == '\'')) {
            ++p;
        }
        size_t end = p;
        while (end < head.size() && (std::isalnum(static_cast<unsigned char>(head[end])) || head[end] == '-' ||
                                     head[end] == '_' || head[end] == '.' || head[end] == ':')) {
            ++end;
        }
        if (end > p) {
            return head.substr(p, end - p);
        }
    }
    return std::nullopt;
}

UINT HtmlCodePage::Detect(std::span<const BYTE> html, std::optional<UINT> internetCodePage)
{
    if (html.size() >= 3 && html[0] == 0xEF && html[1] == 0xBB && html[2] == 0xBF) {
        return kUtf8;
    }
    if (html.size() >= 2 && html[0] == 0xFF && html[1] == 0xFE) {
        return kUtf16;
    }
    if (internetCodePage && Usable(*internetCodePage)) {
        return *internetCodePage;
    }
    if (auto name = MetaCharset(html)) {
        if (auto cp = FromName(*name); cp && Usable(*cp)) {
            return *cp;
        }
    }
    return ::GetACP();
}

std::string HtmlCodePage::Name(UINT codePage)
{
    for (const Charset &c : kCharsets) {
        if (c.codePage == codePage) {
            return std::string(c.name);
        }
    }
    return "windows-" + std::to_string(codePage);
}

std::optional<UINT> HtmlCodePage::FromName(std::string_view name)
{
    const std::string lower = Lower(name);
    for (const Charset &c : kCharsets) {
        if (lower == c.name) {
            return c.codePage;
        }
    }
    for (std::string_view prefix : {"windows-", "cp", "x-cp"}) {
        if (lower.size() > prefix.size() && lower.compare(0, prefix.size(), prefix) == 0) {
            UINT cp = 0;
            const char *first = lower.data() + prefix.size();
            const char *last = lower.data() + lower.size();
            if (auto r = std::from_chars(first, last, cp); r.ec == std::errc() && r.ptr == last) {
                return cp;
            }
        }
    }
    return std::nullopt;
}

std::wstring HtmlCodePage::Decode(std::span<const BYTE> bytes, UINT codePage)
{
    if (bytes.empty()) {
        return {};
    }
    if (codePage == kUtf16) {
        std::wstring out(bytes.size() / 2, L'\0');
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<wchar_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        }
        return out;
    }
    const auto *data = reinterpret_cast<const char *>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    const int n = Usable(codePage) ? ::MultiByteToWideChar(codePage, 0, data, size, nullptr, 0) : 0;
    if (n <= 0) {
        return std::wstring(bytes.begin(), bytes.end());  // a code page this system lacks: Latin-1
    }
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, data, size, out.data(), n);
    return out;
}

std::string HtmlCodePage::Encode(std::wstring_view text, UINT codePage)
{
    std::string out;
    out.reserve(text.size());
    const bool usable = Usable(codePage) && codePage != kUtf16;
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        size_t units = 1;
        char32_t value = c;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            units = 2;
            value = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        }
        const std::wstring_view one = text.substr(i, units);
        i += units - 1;
        char bytes[16];
        const int n = usable ? ::WideCharToMultiByte(codePage, 0, one.data(), static_cast<int>(units), bytes,
                                                     sizeof(bytes), nullptr, nullptr)
                             : 0;
        // Only a conversion that reads back as the same character counts (no best fit, no '?').
        if (n > 0 && Decode(std::span(reinterpret_cast<const BYTE *>(bytes), static_cast<size_t>(n)), codePage) == one) {
            out.append(bytes, static_cast<size_t>(n));
        } else {
            out += Reference(value);
        }
    }
    return out;
}

}  // namespace KvxPst
