// 8-bit text with clamped positions.
#include "mimepp/String.h"

#include <cstring>

namespace mimepp {

namespace {

// Wraps a std::string so that odd arguments are tolerated. Start positions in substr, insert,
// erase and replace are clamped to the end, where std::string would throw, and null pointers count
// as empty or absent text. Editing methods return the object itself so that calls can be chained.
// Equality and ordering go by bytes, while the Strcasecmp family shares one comparison that folds
// ASCII letters.
size_t Clamp(size_t pos, size_t length)
{
    return pos > length ? length : pos;
}

// Only A to Z are folded, whatever the locale; bytes above 127 stay as they are.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// When one text is the beginning of the other, the shorter sorts first: "ab" comes before "abc".
int CaseCompare(const char *a, size_t aLen, const char *b, size_t bLen)
{
    size_t n = aLen < bLen ? aLen : bLen;
    for (size_t i = 0; i < n; ++i) {
        // Comparing as unsigned puts bytes above 127 after ASCII even where char is signed.
        unsigned char ca = static_cast<unsigned char>(Lower(a[i]));
        unsigned char cb = static_cast<unsigned char>(Lower(b[i]));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    if (aLen == bLen) {
        return 0;
    }
    return aLen < bLen ? -1 : 1;
}

}  // namespace

String::String() = default;
// This form stops at the first NUL; the one with a length keeps NUL bytes inside the data.
String::String(const char *text) : m_rep(text ? text : "") {}
String::String(const char *data, size_t length) : m_rep(data ? std::string(data, length) : std::string()) {}
String::String(size_t count, char c) : m_rep(count, c) {}
String::String(const String &other) = default;
String::String(String &&other) noexcept = default;
String::~String() = default;
String &String::operator=(const String &other) = default;
String &String::operator=(String &&other) noexcept = default;

String &String::operator=(const char *text)
{
    m_rep.assign(text ? text : "");
    return *this;
}

void String::reserve(size_t capacity)
{
    m_rep.reserve(capacity);
}

void String::resize(size_t length, char fill)
{
    m_rep.resize(length, fill);
}

size_t String::find(const String &text, size_t pos) const
{
    return m_rep.find(text.m_rep, pos);
}

size_t String::find(const char *text, size_t pos) const
{
    // Null is never found, whereas an empty text matches at any position within the string.
    return text ? m_rep.find(text, pos) : npos;
}

size_t String::find(const char *text, size_t pos, size_t count) const
{
    return text ? m_rep.find(text, pos, count) : npos;
}

size_t String::find(char c, size_t pos) const
{
    return m_rep.find(c, pos);
}

size_t String::rfind(char c, size_t pos) const
{
    return m_rep.rfind(c, pos);
}

String String::substr(size_t pos, size_t count) const
{
    pos = Clamp(pos, m_rep.size());
    size_t rest = m_rep.size() - pos;
    // Comparing count with the rest avoids adding it to pos, which could overflow for npos. On
    // "abc", substr(1, 9) gives "bc" and substr(5) gives an empty string.
    return String(m_rep.data() + pos, count < rest ? count : rest);
}

String &String::append(const String &text)
{
    m_rep.append(text.m_rep);
    return *this;
}

String &String::append(const char *text)
{
    if (text) {
        m_rep.append(text);
    }
    return *this;
}

String &String::append(const char *data, size_t length)
{
    if (data) {
        m_rep.append(data, length);
    }
    return *this;
}

String &String::append(size_t count, char c)
{
    m_rep.append(count, c);
    return *this;
}

String &String::insert(size_t pos, const String &text)
{
    // A position past the end makes this an append.
    m_rep.insert(Clamp(pos, m_rep.size()), text.m_rep);
    return *this;
}

String &String::insert(size_t pos, const char *text)
{
    if (text) {
        m_rep.insert(Clamp(pos, m_rep.size()), text);
    }
    return *this;
}

String &String::insert(size_t pos, const char *data, size_t length)
{
    if (data) {
        m_rep.insert(Clamp(pos, m_rep.size()), data, length);
    }
    return *this;
}

String &String::insert(size_t pos, size_t count, char c)
{
    m_rep.insert(Clamp(pos, m_rep.size()), count, c);
    return *this;
}

String &String::erase(size_t pos, size_t count)
{
    // A position past the end removes nothing.
    m_rep.erase(Clamp(pos, m_rep.size()), count);
    return *this;
}

String &String::replace(size_t pos, size_t count, const String &text)
{
    m_rep.replace(Clamp(pos, m_rep.size()), count, text.m_rep);
    return *this;
}

String &String::replace(size_t pos, size_t count, const char *text)
{
    m_rep.replace(Clamp(pos, m_rep.size()), count, text ? text : "");
    return *this;
}

String &String::replace(size_t pos, size_t count, const char *data, size_t length)
{
    // The length is forced to 0 for null data, since the empty literal has no bytes to read; the
    // call then only erases.
    m_rep.replace(Clamp(pos, m_rep.size()), count, data ? data : "", data ? length : 0);
    return *this;
}

int String::compare(const String &other) const
{
    int r = m_rep.compare(other.m_rep);
    // std::string promises only the sign of its result, so it is reduced to -1, 0 or 1.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int String::compare(const char *text) const
{
    int r = m_rep.compare(text ? text : "");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool operator==(const String &a, const String &b)
{
    // Lengths are compared first, which keeps memcmp inside both buffers and lets NUL bytes take
    // part.
    return a.length() == b.length() && std::memcmp(a.data(), b.data(), a.length()) == 0;
}

bool operator==(const String &a, const char *b)
{
    // A null b equals an empty string, as in compare.
    return a.compare(b) == 0;
}

std::strong_ordering operator<=>(const String &a, const String &b)
{
    return a.compare(b) <=> 0;
}

std::strong_ordering operator<=>(const String &a, const char *b)
{
    return a.compare(b) <=> 0;
}

String operator+(const String &a, const String &b)
{
    String r;
    // Reserving the full length first lets both appends run without growing the buffer again.
    r.reserve(a.length() + b.length());
    r.append(a).append(b);
    return r;
}

String operator+(const String &a, const char *b)
{
    String r(a);
    return r.append(b);
}

String operator+(const char *a, const String &b)
{
    String r(a);
    return r.append(b);
}

String operator+(const String &a, char b)
{
    String r(a);
    return r.append(1, b);
}

int Strcasecmp(const String &a, const String &b)
{
    return CaseCompare(a.data(), a.length(), b.data(), b.length());
}

int Strcasecmp(const String &a, const char *b)
{
    // Null is compared as an empty text.
    return CaseCompare(a.data(), a.length(), b ? b : "", b ? std::strlen(b) : 0);
}

int Strncasecmp(const String &a, const String &b, size_t count)
{
    // Both sides are cut to count and then compared as whole texts. "Content-Type" and
    // "content-length" are equal for a count of 8, and a count of 0 makes any two texts equal.
    size_t aLen = a.length() < count ? a.length() : count;
    size_t bLen = b.length() < count ? b.length() : count;
    return CaseCompare(a.data(), aLen, b.data(), bLen);
}

int Strncasecmp(const String &a, const char *b, size_t count)
{
    // The conversion to String turns null into an empty text.
    return Strncasecmp(a, String(b), count);
}

}  // namespace mimepp
