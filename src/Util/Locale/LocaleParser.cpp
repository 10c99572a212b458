// The text form of a message table: "key = value" lines, "#" comment lines, backslash escapes and
// line joining, and the brand placeholders in values.
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "Locale/KorvexLocale.h"

namespace Korvex::Util {

namespace {

struct Placeholder {
    const wchar_t *text;
    bool server;
};

const Placeholder kPlaceholders[] = {
    {L"[KORVEX]", false},
    {L"[PLXKOR]", false},
    {L"[KXS]", true},
};

// One pass over a terminated text of 8-bit or 16-bit characters.
template <typename Char>
class TableParser {
public:
    TableParser(const Char *text, LocaleMap &map, const LocaleBrands &brands)
        : m_p(text), m_map(map), m_brands(brands)
    {
    }

    void Run()
    {
        for (;; ++m_p) {
            const wchar_t c = At(0);
            if (m_lineStart) {
                m_lineStart = false;
                m_comment = c == L'#';
                m_inKey = true;
                StorePair();
            }
            if (c == L'\0') {
                return;
            }
            if (m_comment) {
                if (c == L'\r' || c == L'\n') {
                    EndLine(c);
                }
                continue;
            }
            switch (c) {
            case L'\r':
            case L'\n':
                EndLine(c);
                break;
            case L'=':
                m_inKey = false;
                break;
            case L'[':
                if (m_inKey || !ReplacePlaceholder()) {
                    Append(c);
                }
                break;
            case L'\\':
                Escape();
                break;
            default:
                Append(c);
                break;
            }
        }
    }

private:
    static constexpr bool kWide = sizeof(Char) == sizeof(wchar_t);

    wchar_t At(size_t offset) const
    {
        if constexpr (kWide) {
            return static_cast<wchar_t>(m_p[offset]);
        } else {
            return static_cast<wchar_t>(static_cast<unsigned char>(m_p[offset]));
        }
    }

    void EndLine(wchar_t c)
    {
        m_lineStart = true;
        if (c == L'\r' && At(1) == L'\n') {
            ++m_p;
        }
    }

    void Append(wchar_t c)
    {
        if (m_inKey) {
            if (c != L' ') {
                m_key += c;
            }
        } else if (c != L' ' || !m_value.empty()) {
            if (c == L'%') {
                m_ownPercent = true;
            }
            m_value += c;
        }
    }

    // At a "[" of a value: a placeholder is replaced by its brand and consumed whole.
    bool ReplacePlaceholder()
    {
        for (const auto &placeholder : kPlaceholders) {
            size_t length = wcslen(placeholder.text);
            size_t i = 0;
            while (i < length && std::towupper(At(i)) == placeholder.text[i]) {
                ++i;
            }
            if (i == length) {
                const std::wstring &brand = placeholder.server ? m_brands.kxsBrand : m_brands.brand;
                for (wchar_t b : brand) {
                    if (b == L'%') {
                        m_brandPercents.push_back(m_value.size());
                    }
                    m_value += b;
                }
                m_p += length - 1;
                return true;
            }
        }
        return false;
    }

    // At a backslash. What it does not recognise stays a backslash, and the next character is read
    // normally.
    void Escape()
    {
        const wchar_t next = At(1);
        switch (next) {
        case L'n':
            Append(L'\n');
            ++m_p;
            return;
        case L'r':
            Append(L'\r');
            ++m_p;
            return;
        case L'\\':
            Append(L'\\');
            ++m_p;
            return;
        case L'\r':
            // A joined line: the break is dropped and the line goes on.
            ++m_p;
            if (At(1) == L'\n') {
                ++m_p;
            }
            return;
        case L'u':
        case L'U':
            if (!kWide) {
                CodeUnit();
                return;
            }
            break;
        default:
            break;
        }
        Append(L'\\');
    }

    // \uXXXX: six characters consumed (never past the terminator); 0 or a non-hex digit stores
    // nothing.
    void CodeUnit()
    {
        unsigned value = 0;
        bool valid = true;
        size_t consumed = 1;
        for (; consumed < 6; ++consumed) {
            const wchar_t c = At(consumed);
            if (c == L'\0') {
                valid = false;
                break;
            }
            if (consumed >= 2) {
                if (c > 0x7F || !std::iswxdigit(c)) {
                    valid = false;
                } else {
                    value = value * 16 + static_cast<unsigned>(c <= L'9' ? c - L'0' : std::towlower(c) - L'a' + 10);
                }
            }
        }
        m_p += consumed - 1;
        if (valid && value != 0) {
            Append(static_cast<wchar_t>(value));
        }
    }

    void StorePair()
    {
        if (!m_key.empty()) {
            if constexpr (!kWide) {
                Trim(m_key);
            }
            if (!m_key.empty()) {
                m_map[m_key] = Finished();
            }
        }
        m_key.clear();
        m_value.clear();
        m_brandPercents.clear();
        m_ownPercent = false;
    }

    // A text that is a printf format keeps a brand's "%" literal by doubling it.
    std::wstring Finished() const
    {
        if (!m_ownPercent || m_brandPercents.empty()) {
            return m_value;
        }
        std::wstring text;
        text.reserve(m_value.size() + m_brandPercents.size());
        size_t next = 0;
        for (size_t i = 0; i < m_value.size(); ++i) {
            text += m_value[i];
            if (next < m_brandPercents.size() && m_brandPercents[next] == i) {
                text += L'%';
                ++next;
            }
        }
        return text;
    }

    static void Trim(std::wstring &text)
    {
        size_t first = 0;
        while (first < text.size() && std::iswspace(text[first])) {
            ++first;
        }
        size_t last = text.size();
        while (last > first && std::iswspace(text[last - 1])) {
            --last;
        }
        text = text.substr(first, last - first);
    }

    const Char *m_p;
    LocaleMap &m_map;
    const LocaleBrands &m_brands;
    bool m_lineStart = true;
    bool m_comment = false;
    bool m_inKey = true;
    bool m_ownPercent = false;
    std::wstring m_key;
    std::wstring m_value;
    std::vector<size_t> m_brandPercents;  // positions in the value of "%" that came from a brand
};

}  // namespace

void ParseLocaleSettings(const void *bytes, size_t size, LocaleMap &map, const LocaleBrands &brands)
{
    if (!bytes || size <= 1) {
        return;
    }
    const auto *raw = static_cast<const unsigned char *>(bytes);
    if (raw[0] == 0xFF && raw[1] == 0xFE) {  // U+FEFF, little-endian
        // The copy ends in a terminator; a last odd byte is no character.
        std::wstring text((size - 2) / 2, L'\0');
        memcpy(text.data(), raw + 2, text.size() * sizeof(wchar_t));
        TableParser<wchar_t>(text.c_str(), map, brands).Run();
    } else {
        std::string text(reinterpret_cast<const char *>(raw), size);
        TableParser<char>(text.c_str(), map, brands).Run();
    }
}

}  // namespace Korvex::Util
