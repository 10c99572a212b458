// The GUID value type: text in both directions and the MAPIUID byte order.
#include "Base/Guid.h"

#include <cstdio>
#include <cstring>

namespace Korvex::Util {

namespace {

constexpr std::size_t kBytes = 16;

// The 16 bytes with the three fields most significant byte first, as text and MAPIUIDs show them.
void ToWireOrder(const GUID &guid, unsigned char (&bytes)[kBytes])
{
    bytes[0] = static_cast<unsigned char>(guid.Data1 >> 24);
    bytes[1] = static_cast<unsigned char>(guid.Data1 >> 16);
    bytes[2] = static_cast<unsigned char>(guid.Data1 >> 8);
    bytes[3] = static_cast<unsigned char>(guid.Data1);
    bytes[4] = static_cast<unsigned char>(guid.Data2 >> 8);
    bytes[5] = static_cast<unsigned char>(guid.Data2);
    bytes[6] = static_cast<unsigned char>(guid.Data3 >> 8);
    bytes[7] = static_cast<unsigned char>(guid.Data3);
    std::memcpy(bytes + 8, guid.Data4, sizeof(guid.Data4));
}

void FromWireOrder(const unsigned char (&bytes)[kBytes], GUID &guid)
{
    guid.Data1 = (static_cast<unsigned long>(bytes[0]) << 24) | (static_cast<unsigned long>(bytes[1]) << 16) |
                 (static_cast<unsigned long>(bytes[2]) << 8) | bytes[3];
    guid.Data2 = static_cast<unsigned short>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<unsigned short>((bytes[6] << 8) | bytes[7]);
    std::memcpy(guid.Data4, bytes + 8, sizeof(guid.Data4));
}

int HexValue(unsigned ch)
{
    if (ch >= '0' && ch <= '9') {
        return static_cast<int>(ch - '0');
    }
    if (ch >= 'a' && ch <= 'f') {
        return static_cast<int>(ch - 'a' + 10);
    }
    if (ch >= 'A' && ch <= 'F') {
        return static_cast<int>(ch - 'A' + 10);
    }
    return -1;
}

// Reads the 16 bytes of a GUID text; false when it does not parse.
template <class Char>
bool ParseText(const Char *text, unsigned char (&bytes)[kBytes])
{
    if (!text) {
        return false;
    }
    bool braced = false;
    if (*text == '{') {
        braced = true;
        ++text;
    }
    std::size_t count = 0;
    for (;;) {
        while (*text == '-') {
            ++text;
        }
        if (*text == 0 || (braced && *text == '}')) {
            return count == kBytes;
        }
        int high = HexValue(static_cast<unsigned>(text[0]));
        if (high < 0) {
            return false;
        }
        if (text[1] == 0) {
            // A lone digit at the end is ignored.
            return count == kBytes;
        }
        int low = HexValue(static_cast<unsigned>(text[1]));
        if (low < 0 || count == kBytes) {
            return false;
        }
        bytes[count++] = static_cast<unsigned char>((high << 4) | low);
        text += 2;
    }
}

template <class Char>
void SetFromText(GUID &guid, const Char *text)
{
    unsigned char bytes[kBytes] = {};
    if (ParseText(text, bytes)) {
        FromWireOrder(bytes, guid);
    } else {
        guid = GUID{};
    }
}

}  // namespace

Guid::Guid() : GUID{} {}

Guid::Guid(const GUID &guid) : GUID(guid) {}

Guid::Guid(const MAPIUID &uid) : GUID{}
{
    unsigned char bytes[kBytes];
    static_assert(sizeof(uid.ab) == kBytes);
    std::memcpy(bytes, uid.ab, kBytes);
    FromWireOrder(bytes, *this);
}

Guid::Guid(const char *text) : GUID{} { SetFromText(*this, text); }

Guid::Guid(const wchar_t *text) : GUID{} { SetFromText(*this, text); }

Guid &Guid::operator=(const Guid &other)
{
    static_cast<GUID &>(*this) = static_cast<const GUID &>(other);
    return *this;
}

Guid &Guid::operator=(const GUID &guid)
{
    static_cast<GUID &>(*this) = guid;
    return *this;
}

Guid::operator MAPIUID() const
{
    unsigned char bytes[kBytes];
    ToWireOrder(*this, bytes);
    MAPIUID uid;
    std::memcpy(uid.ab, bytes, kBytes);
    return uid;
}

const char *Guid::toString(char *buffer, std::size_t chars) const
{
    if (!buffer || chars == 0) {
        return buffer;
    }
    if (chars < cchText) {
        buffer[0] = 0;
        return buffer;
    }
    std::snprintf(buffer, chars, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(Data1), Data2, Data3, Data4[0], Data4[1], Data4[2], Data4[3], Data4[4],
                  Data4[5], Data4[6], Data4[7]);
    return buffer;
}

const wchar_t *Guid::toString(wchar_t *buffer, std::size_t chars) const
{
    if (!buffer || chars == 0) {
        return buffer;
    }
    char narrow[cchText];
    toString(narrow, cchText);
    if (chars < cchText) {
        narrow[0] = 0;
    }
    std::size_t i = 0;
    for (; narrow[i]; ++i) {
        buffer[i] = static_cast<wchar_t>(narrow[i]);
    }
    buffer[i] = 0;
    return buffer;
}

bool Guid::operator!() const
{
    static const GUID zero{};
    return std::memcmp(static_cast<const GUID *>(this), &zero, sizeof(GUID)) == 0;
}

}  // namespace Korvex::Util
static_assert(sizeof(Korvex::Util::Guid) == sizeof(GUID), "a Guid is 16 bytes");
