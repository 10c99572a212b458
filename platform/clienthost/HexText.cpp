#include "HexText.h"

#include "common/HResultError.h"

namespace KvxClient {

namespace {

int Digit(wchar_t c)
{
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    return -1;
}

}  // namespace

std::wstring HexFromBytes(const BYTE *data, size_t size)
{
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text(size * 2, L'0');
    for (size_t i = 0; i < size; ++i) {
        text[2 * i] = kDigits[data[i] >> 4];
        text[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    return text;
}

Bytes BytesFromHex(const std::wstring &text)
{
    if (text.empty() || text.size() % 2 != 0) {
        throw KvxPlatform::HResultError(E_INVALIDARG);
    }
    Bytes bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = Digit(text[2 * i]);
        const int low = Digit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            throw KvxPlatform::HResultError(E_INVALIDARG);
        }
        bytes[i] = static_cast<BYTE>(high << 4 | low);
    }
    return bytes;
}

}  // namespace KvxClient
