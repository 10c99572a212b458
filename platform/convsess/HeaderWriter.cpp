#include "HeaderWriter.h"

#include "TextCodec.h"

namespace KvxConvSess {

namespace {

constexpr size_t kFoldColumn = 76;
constexpr size_t kWordBytes = 75;
// Longest run of one token on a line; longer ones are cut so that no line reaches 998 bytes.
constexpr size_t kTokenBytes = 900;

bool IsPrintableAscii(const std::wstring &text)
{
    for (wchar_t c : text) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

bool IsAtomChar(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           std::wstring(L"!#$%&'*+-/=?^_`{|}~").find(c) != std::wstring::npos;
}

std::string Ascii(const std::wstring &text)
{
    return std::string(text.begin(), text.end());
}

// Plain words split at single blanks, so that joining them with one blank gives the text back.
std::vector<std::string> Words(const std::string &text)
{
    std::vector<std::string> words;
    size_t start = 0;
    for (;;) {
        const size_t blank = text.find(' ', start);
        words.push_back(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) {
            return words;
        }
        start = blank + 1;
    }
}

std::string QEncode(const std::string &bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' || c == '*' ||
            c == '+' || c == '-' || c == '/') {
            out += ch;
        } else if (c == ' ') {
            out += '_';
        } else {
            out += '=';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string BEncode(const std::string &bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        unsigned v = 0;
        for (size_t k = 0; k < 3; ++k) {
            v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
        }
        for (size_t k = 0; k < 4; ++k) {
            out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
        }
    }
    return out;
}

// "%XX" for every byte outside the RFC 2231 attribute characters.
std::string PercentEncode(const std::string &bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == '_' || c == '!' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string Quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string HeaderWriter::CleanAddress(const std::wstring &address)
{
    std::wstring kept;
    for (wchar_t c : address) {
        if (c > 0x20 && c != 0x7F && std::wstring(L"<>,;\"()[]\\").find(c) == std::wstring::npos) {
            kept += c;
        }
    }
    const size_t at = kept.find(L'@');
    if (at == std::wstring::npos || at == 0 || at + 1 == kept.size()) {
        return std::string();
    }
    return TextCodec::ToUtf8(kept);
}

std::vector<std::string> HeaderWriter::EncodedWords(const std::wstring &text) const
{
    std::wstring clean;
    for (wchar_t c : text) {
        if (c != 0) {
            clean += c;
        }
    }
    std::string charset = m_charset;
    unsigned codePage = m_codePage;
    if (charset.empty() || !TextCodec::Encode(clean, codePage)) {
        charset = "utf-8";
        codePage = CP_UTF8;
    }
    // Q when most of the text is ASCII, B otherwise.
    size_t ascii = 0;
    for (wchar_t c : clean) {
        ascii += c >= 0x20 && c < 0x7F ? 1 : 0;
    }
    const bool q = ascii * 4 >= clean.size() * 3;
    const std::string head = "=?" + charset + (q ? "?Q?" : "?B?");
    auto word = [&](const std::wstring &piece) {
        const std::string bytes = TextCodec::Encode(piece, codePage).value_or(TextCodec::ToUtf8(piece));
        return head + (q ? QEncode(bytes) : BEncode(bytes)) + "?=";
    };
    std::vector<std::string> words;
    size_t at = 0;
    while (at < clean.size()) {
        // The longest run of whole characters whose word fits.
        size_t count = 0;
        std::string best;
        while (at + count < clean.size()) {
            size_t next = count + 1;
            if (next < clean.size() - at && clean[at + count] >= 0xD800 && clean[at + count] < 0xDC00 &&
                clean[at + next] >= 0xDC00 && clean[at + next] < 0xE000) {
                ++next;  // a surrogate pair stays in one word
            }
            const std::string candidate = word(clean.substr(at, next));
            if (candidate.size() > kWordBytes && count > 0) {
                break;
            }
            best = candidate;
            count = next;
            if (candidate.size() > kWordBytes) {
                break;
            }
        }
        words.push_back(best);
        at += count;
    }
    return words;
}

void HeaderWriter::Fold(const char *name, const std::vector<std::string> &tokens)
{
    std::string field = std::string(name) + ":";
    size_t column = field.size();
    for (const std::string &whole : tokens) {
        for (size_t at = 0; at == 0 || at < whole.size(); at += kTokenBytes) {
            const std::string token = whole.substr(at, kTokenBytes);
            if (column + 1 + token.size() > kFoldColumn && column > std::string(name).size() + 1) {
                field += "\r\n ";
                column = 1;
            } else {
                field += ' ';
                ++column;
            }
            field += token;
            column += token.size();
        }
    }
    m_text += field + "\r\n";
}

void HeaderWriter::Text(const char *name, const std::wstring &text)
{
    bool plain = IsPrintableAscii(text) && text.find(L"=?") == std::wstring::npos;
    const std::vector<std::string> words = Words(Ascii(text));
    for (const std::string &w : words) {
        plain = plain && w.size() <= kWordBytes;
    }
    Fold(name, plain ? words : EncodedWords(text));
}

void HeaderWriter::Raw(const char *name, const std::string &value)
{
    std::string clean;
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            clean += c;
        } else if (c == '\t' || c == '\r' || c == '\n') {
            clean += ' ';
        }
    }
    std::vector<std::string> tokens;
    for (std::string &w : Words(clean)) {
        if (!w.empty()) {
            tokens.push_back(std::move(w));
        }
    }
    Fold(name, tokens);
}

std::vector<std::string> HeaderWriter::Phrase(const std::wstring &name) const
{
    std::wstring clean;
    for (wchar_t c : name) {
        if (c != 0) {
            clean += c;
        }
    }
    if (!IsPrintableAscii(clean) || clean.find(L"=?") != std::wstring::npos) {
        return EncodedWords(clean);
    }
    // Atoms stay plain only with single blanks between them: a reader takes any run of blanks
    // between the words of a phrase as one, so a run, or a blank at either end, is quoted.
    bool atoms = true;
    for (wchar_t c : clean) {
        atoms = atoms && (IsAtomChar(c) || c == L' ');
    }
    const std::string text = Ascii(clean);
    std::vector<std::string> words = Words(text);
    for (const std::string &w : words) {
        atoms = atoms && !w.empty();
    }
    return atoms ? words : std::vector<std::string>{Quoted(text)};
}

void HeaderWriter::Mailboxes(const char *name, const std::vector<SmtpAddress> &list)
{
    std::vector<std::string> tokens;
    for (const SmtpAddress &a : list) {
        const std::string address = CleanAddress(a.address);
        if (address.empty()) {
            continue;
        }
        if (!tokens.empty()) {
            tokens.back() += ",";
        }
        if (!a.name.empty() && a.name != a.address) {
            for (std::string &w : Phrase(a.name)) {
                tokens.push_back(std::move(w));
            }
            tokens.push_back("<" + address + ">");
        } else {
            tokens.push_back(address);
        }
    }
    if (!tokens.empty()) {
        Fold(name, tokens);
    }
}

std::string HeaderWriter::ParamLines(const Param &p) const
{
    std::wstring clean;
    for (wchar_t c : p.value) {
        if (c >= 0x20 || c == L'\t') {
            clean += c;
        }
    }
    if (IsPrintableAscii(clean) && clean.size() <= 70) {
        return ";\r\n\t" + p.attribute + "=" + Quoted(Ascii(clean));
    }
    if (p.encodedWords) {
        std::string words;
        for (const std::string &w : EncodedWords(clean)) {
            words += (words.empty() ? "" : "\r\n ") + w;
        }
        return ";\r\n\t" + p.attribute + "=\"" + words + "\"";
    }
    // RFC 2231 sections of whole characters, each short enough for its own line.
    std::string out;
    size_t at = 0;
    for (int section = 0; at < clean.size() || section == 0; ++section) {
        std::string encoded;
        size_t count = 0;
        while (at + count < clean.size()) {
            size_t next = count + 1;
            if (at + next < clean.size() && clean[at + count] >= 0xD800 && clean[at + count] < 0xDC00) {
                ++next;
            }
            const std::string candidate = PercentEncode(TextCodec::ToUtf8(clean.substr(at, next)));
            if (candidate.size() > 60 && count > 0) {
                break;
            }
            encoded = candidate;
            count = next;
        }
        out += ";\r\n\t" + p.attribute + "*" + std::to_string(section) + "*=" + (section == 0 ? "utf-8''" : "") + encoded;
        at += count;
    }
    return out;
}

void HeaderWriter::WithParams(const char *name, const std::string &value, const std::vector<Param> &params)
{
    std::string field = std::string(name) + ": " + value;
    for (const Param &p : params) {
        field += ParamLines(p);
    }
    m_text += field + "\r\n";
}

}  // namespace KvxConvSess
