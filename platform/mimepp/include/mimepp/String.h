// 8-bit text: the byte string every part of the MIME library reads and writes.
#pragma once

#include <cstddef>
#include <compare>
#include <string>

#include "mimepp/MimeppApi.h"

namespace mimepp {

// A growable byte string. Positions past the end are clamped to the end (no exceptions): find from
// there finds nothing, substr gives an empty text, insert appends, erase removes nothing.
class MIMEPP_API String {
public:
    enum : size_t { npos = static_cast<size_t>(-1) };

    String();
    String(const char *text);  // null gives the empty text
    String(const char *data, size_t length);
    String(size_t count, char c);
    String(const String &other);
    String(String &&other) noexcept;
    ~String();
    String &operator=(const String &other);
    String &operator=(String &&other) noexcept;
    String &operator=(const char *text);

    const char *c_str() const { return m_rep.c_str(); }
    const char *data() const { return m_rep.data(); }
    size_t length() const { return m_rep.size(); }
    size_t size() const { return m_rep.size(); }
    bool empty() const { return m_rep.empty(); }
    void clear() { m_rep.clear(); }
    void reserve(size_t capacity);
    void resize(size_t length, char fill = '\0');
    char operator[](size_t pos) const { return m_rep[pos]; }
    char &operator[](size_t pos) { return m_rep[pos]; }

    size_t find(const String &text, size_t pos = 0) const;
    size_t find(const char *text, size_t pos = 0) const;
    size_t find(const char *text, size_t pos, size_t count) const;
    size_t find(char c, size_t pos = 0) const;
    size_t rfind(char c, size_t pos = npos) const;

    String substr(size_t pos = 0, size_t count = npos) const;

    String &append(const String &text);
    String &append(const char *text);
    String &append(const char *data, size_t length);
    String &append(size_t count, char c);
    String &operator+=(const String &text) { return append(text); }
    String &operator+=(const char *text) { return append(text); }
    String &operator+=(char c) { return append(1, c); }

    String &insert(size_t pos, const String &text);
    String &insert(size_t pos, const char *text);
    String &insert(size_t pos, const char *data, size_t length);
    String &insert(size_t pos, size_t count, char c);

    String &erase(size_t pos = 0, size_t count = npos);

    String &replace(size_t pos, size_t count, const String &text);
    String &replace(size_t pos, size_t count, const char *text);
    String &replace(size_t pos, size_t count, const char *data, size_t length);

    // Byte-wise comparison: negative, zero or positive.
    int compare(const String &other) const;
    int compare(const char *text) const;

private:
    std::string m_rep;
};

MIMEPP_API bool operator==(const String &a, const String &b);
MIMEPP_API bool operator==(const String &a, const char *b);
MIMEPP_API std::strong_ordering operator<=>(const String &a, const String &b);
MIMEPP_API std::strong_ordering operator<=>(const String &a, const char *b);

MIMEPP_API String operator+(const String &a, const String &b);
MIMEPP_API String operator+(const String &a, const char *b);
MIMEPP_API String operator+(const char *a, const String &b);
MIMEPP_API String operator+(const String &a, char b);

// Comparison ignoring the case of ASCII letters: negative, zero or positive.
MIMEPP_API int Strcasecmp(const String &a, const String &b);
MIMEPP_API int Strcasecmp(const String &a, const char *b);
// The same over at most the first count bytes of each.
MIMEPP_API int Strncasecmp(const String &a, const String &b, size_t count);
MIMEPP_API int Strncasecmp(const String &a, const char *b, size_t count);

}  // namespace mimepp
