// The code page of a signature's ".htm": read by its byte-order mark or meta charset, written in
// the system code page only when every character fits it.
#include "Account/CSignatureSync.h"

#include <cctype>
#include <string_view>

namespace Korvex::Sync {

namespace {

constexpr UINT kUtf16Le = 1200;
constexpr UINT kUtf16Be = 1201;
constexpr size_t npos = std::string::npos;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(const std::string &text)
{
    std::string lower(text);
    for (char &c : lower) {
        c = LowerAscii(c);
    }
    return lower;
}

struct CharsetName {
    const char *name;
    UINT codePage;
};

constexpr CharsetName kCharsets[] = {
    {"utf-8", CP_UTF8},          {"utf8", CP_UTF8},           {"us-ascii", 20127},       {"iso-8859-1", 28591},
    {"iso-8859-2", 28592},       {"iso-8859-5", 28595},       {"iso-8859-7", 28597},     {"iso-8859-15", 28605},
    {"windows-1250", 1250},      {"windows-1251", 1251},      {"windows-1252", 1252},    {"windows-1253", 1253},
    {"windows-1254", 1254},      {"windows-1255", 1255},      {"windows-1256", 1256},    {"windows-1257", 1257},
    {"windows-1258", 1258},      {"shift_jis", 932},          {"gb2312", 936},           {"gbk", 936},
    {"big5", 950},               {"euc-kr", 949},             {"ks_c_5601-1987", 949},   {"koi8-r", 20866},
    {"euc-jp", 20932},           {"iso-2022-jp", 50220},
};

// The value of the first charset declared in a meta element, lower case; empty when none.
std::string MetaCharset(const std::string &lower, size_t *valueStart = nullptr, size_t *valueEnd = nullptr)
{
    size_t limit = 0;
    // Each element is looked at once: a "<meta" inside one is part of it.
    for (size_t meta = lower.find("<meta"); meta != npos; meta = lower.find("<meta", limit)) {
        const size_t close = lower.find('>', meta);
        limit = close == npos ? lower.size() : close;
        // Only inside this element; an element without its end is the last one looked at.
        const size_t found = std::string_view(lower).substr(meta, limit - meta).find("charset");
        if (found == npos) {
            if (close == npos) {
                break;
            }
            continue;
        }
        const size_t at = meta + found;
        size_t p = at + 7;
        while (p < limit && (lower[p] == ' ' || lower[p] == '=' || lower[p] == '"' || lower[p] == '\'')) {
            ++p;
        }
        size_t e = p;
        while (e < limit && (std::isalnum(static_cast<unsigned char>(lower[e])) || lower[e] == '-' || lower[e] == '_')) {
            ++e;
        }
        if (e > p) {
            if (valueStart) {
                *valueStart = p;
            }
            if (valueEnd) {
                *valueEnd = e;
            }
            return lower.substr(p, e - p);
        }
    }
    return {};
}

// The code page of a charset name; 0 for one this system does not know.
UINT CodePageOfCharset(const std::string &charset)
{
    for (const CharsetName &entry : kCharsets) {
        if (charset == entry.name) {
            return entry.codePage == CP_UTF8 || IsValidCodePage(entry.codePage) ? entry.codePage : 0;
        }
    }
    return 0;
}

std::wstring ToWide(const char *bytes, size_t count, UINT codePage)
{
    if (count == 0) {
        return {};
    }
    const int n = MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(count), nullptr, 0);
    if (n <= 0) {
        return {};
    }
    std::wstring text(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(count), text.data(), n);
    return text;
}

// The text in the code page; false when a character has no form there.
bool ToBytes(const std::wstring &text, UINT codePage, std::string &bytes)
{
    bytes.clear();
    if (text.empty()) {
        return true;
    }
    BOOL lost = FALSE;
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL *lostFlag = utf8 ? nullptr : &lost;
    const int n = WideCharToMultiByte(codePage, flags, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      lostFlag);
    if (n <= 0 || lost) {
        return false;
    }
    bytes.assign(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, flags, text.c_str(), static_cast<int>(text.size()), bytes.data(), n, nullptr,
                        lostFlag);
    return !lost;
}

std::wstring FromUtf16(const std::string &bytes, bool bigEndian)
{
    std::wstring text;
    text.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        text.push_back(static_cast<wchar_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    return text;
}

}  // namespace

UINT CSignatureSync::SigHtmlCodePage(const std::string &bytes)
{
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        return CP_UTF8;
    }
    if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0) {
        return kUtf16Le;
    }
    if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFE\xFF") == 0) {
        return kUtf16Be;
    }
    const std::string charset = MetaCharset(LowerAscii(bytes));
    const UINT codePage = charset.empty() ? 0 : CodePageOfCharset(charset);
    return codePage ? codePage : GetACP();
}

std::wstring CSignatureSync::DecodeOLSigHtml(const std::string &bytes)
{
    const UINT codePage = SigHtmlCodePage(bytes);
    if (codePage == kUtf16Le || codePage == kUtf16Be) {
        // Cleaned as UTF-8, where the markup is plain bytes.
        std::string utf8;
        ToBytes(FromUtf16(bytes, codePage == kUtf16Be), CP_UTF8, utf8);
        const std::string cleaned = CleanOLHTML(utf8);
        return ToWide(cleaned.data(), cleaned.size(), CP_UTF8);
    }
    const size_t skip = codePage == CP_UTF8 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const std::string cleaned = CleanOLHTML(bytes.substr(skip));
    return ToWide(cleaned.data(), cleaned.size(), codePage);
}

std::wstring CSignatureSync::SigHtmlBytesToText(const std::string &bytes)
{
    const UINT codePage = SigHtmlCodePage(bytes);
    if (codePage == kUtf16Le || codePage == kUtf16Be) {
        return FromUtf16(bytes, codePage == kUtf16Be);
    }
    const size_t skip = codePage == CP_UTF8 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    return ToWide(bytes.data() + skip, bytes.size() - skip, codePage);
}

std::string CSignatureSync::EncodeOLSigHtml(const std::wstring &html)
{
    std::string narrow;
    ToBytes(html, CP_UTF8, narrow);
    size_t valueStart = 0;
    size_t valueEnd = 0;
    const std::string declared = MetaCharset(LowerAscii(narrow), &valueStart, &valueEnd);
    const UINT codePage = declared.empty() ? GetACP() : CodePageOfCharset(declared);
    if (codePage == CP_UTF8) {
        return narrow;
    }
    // A charset this system does not know is rewritten as UTF-8 below.
    std::string bytes;
    if (codePage != 0 && ToBytes(html, codePage, bytes)) {
        return bytes;
    }
    if (!declared.empty()) {
        narrow.replace(valueStart, valueEnd - valueStart, "utf-8");
        return narrow;
    }
    static const char kMeta[] = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">";
    const std::string lower = LowerAscii(narrow);
    const size_t head = lower.find("<head");
    const size_t headEnd = head == npos ? npos : lower.find('>', head);
    if (headEnd != npos) {
        narrow.insert(headEnd + 1, kMeta);
    } else {
        narrow.insert(0, kMeta);
    }
    return narrow;
}

}  // namespace Korvex::Sync
