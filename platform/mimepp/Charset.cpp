// Charset conversion through the Windows code pages.
#include "mimepp/Charset.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Lexer.h"

namespace mimepp {

namespace {

struct CharsetName {
    const char *name;
    unsigned codePage;
};

// Names met in mail; numbered forms (windows-N, cpN, ibmN, iso-8859-N) are worked out below.
const CharsetName kCharsets[] = {
    {"utf-8", 65001},          {"utf8", 65001},          {"us-ascii", 20127},
    {"ascii", 20127},          {"utf-7", 65000},         {"koi8-r", 20866},
    {"koi8-u", 21866},         {"shift_jis", 932},       {"shift-jis", 932},
    {"sjis", 932},             {"x-sjis", 932},          {"ms_kanji", 932},
    {"euc-jp", 20932},         {"iso-2022-jp", 50220},   {"csiso2022jp", 50221},
    {"gb2312", 936},           {"gbk", 936},             {"x-gbk", 936},
    {"gb18030", 54936},        {"euc-cn", 936},          {"hz-gb-2312", 52936},
    {"big5", 950},             {"big5-hkscs", 950},      {"euc-kr", 949},
    {"ks_c_5601-1987", 949},   {"iso-2022-kr", 50225},   {"johab", 1361},
    {"tis-620", 874},          {"macintosh", 10000},     {"x-mac-ce", 10029},
    {"x-mac-cyrillic", 10007}, {"iso-8859-8-i", 38598},  {"latin1", 28591},
    {"l1", 28591},             {"unicode-1-1-utf-7", 65000},
};

struct NumberedForm {
    const char *prefix;
    unsigned base;  // code page = base + number
};

const NumberedForm kNumberedForms[] = {
    {"iso-8859-", 28590}, {"iso8859-", 28590}, {"iso_8859-", 28590},
    {"windows-", 0},      {"cp", 0},           {"ibm", 0},
    {"x-cp", 0},          {"ms", 0},
};

bool ParseNumber(const String &s, size_t from, unsigned &value)
{
    if (from >= s.length()) {
        return false;
    }
    unsigned v = 0;
    for (size_t i = from; i < s.length(); ++i) {
        if (!Lexer::IsDigit(s[i]) || v > 100000) {
            return false;
        }
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    value = v;
    return true;
}

}  // namespace

unsigned Charset::CodePageOf(const String &name)
{
    String n = Lexer::ToLower(Lexer::TrimFws(name));
    size_t star = n.find('*');
    if (star != String::npos) {
        n = n.substr(0, star);
    }
    for (const CharsetName &c : kCharsets) {
        if (n == c.name) {
            return c.codePage;
        }
    }
    for (const NumberedForm &f : kNumberedForms) {
        size_t len = std::strlen(f.prefix);
        unsigned number = 0;
        if (n.length() > len && n.substr(0, len) == f.prefix && ParseNumber(n, len, number)) {
            return f.base + number;
        }
    }
    return 0;
}

bool Charset::IsAscii(const String &text)
{
    for (size_t i = 0; i < text.length(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool Charset::Iso2022JpToEucJp(const String &text, String &eucJp)
{
    enum { kAscii, kKana, kKanji } mode = kAscii;
    String out;
    out.reserve(text.length());
    const size_t n = text.length();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\x1B') {
            const String esc = text.substr(i + 1, 2);
            if (esc == "(B" || esc == "(J") {
                mode = kAscii;
            } else if (esc == "(I") {
                mode = kKana;
            } else if (esc == "$@" || esc == "$B") {
                mode = kKanji;
            } else {
                return false;
            }
            i += 2;
            continue;
        }
        const auto b = static_cast<unsigned char>(c);
        if (mode == kKanji && b >= 0x21 && b <= 0x7E && i + 1 < n) {
            out += static_cast<char>(b | 0x80);
            out += static_cast<char>(static_cast<unsigned char>(text[++i]) | 0x80);
        } else if (mode == kKana && b >= 0x21 && b <= 0x5F) {
            out += '\x8E';
            out += static_cast<char>(b | 0x80);
        } else {
            out += c;
        }
    }
    eucJp = out;
    return true;
}

String Charset::ToUtf8(const String &text, const String &charset)
{
    unsigned cp = CodePageOf(charset);
    String eucJp;
    if (cp >= 50220 && cp <= 50222 && !::IsValidCodePage(cp) && Iso2022JpToEucJp(text, eucJp)) {
        return ToUtf8(eucJp, "euc-jp");
    }
    if (cp == 0 || cp == CP_UTF8 || cp == 20127 || text.empty()) {
        return text;
    }
    if (text.length() > 0x7FFFFFF) {
        return text;
    }
    int len = static_cast<int>(text.length());
    int wideLen = ::MultiByteToWideChar(cp, 0, text.data(), len, nullptr, 0);
    if (wideLen <= 0) {
        return text;
    }
    std::vector<wchar_t> wide(static_cast<size_t>(wideLen));
    ::MultiByteToWideChar(cp, 0, text.data(), len, wide.data(), wideLen);
    int utf8Len = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLen, nullptr, 0, nullptr, nullptr);
    if (utf8Len <= 0) {
        return text;
    }
    String out(static_cast<size_t>(utf8Len), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLen, &out[0], utf8Len, nullptr, nullptr);
    return out;
}

}  // namespace mimepp
