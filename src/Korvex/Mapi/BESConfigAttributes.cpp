#include "Mapi/BESConfigAttributes.h"

#include <mapicode.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "Base/StringUtil.h"
#include "Mapi/Memory.h"

namespace Korvex::Mail {

namespace {

constexpr wchar_t kEmpty[] = L"empty";

bool IsHexDigit(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

std::wstring HexOf(const BYTE *bytes, ULONG length)
{
    if (!bytes || !length) {
        return std::wstring();
    }
    wchar_t *text = nullptr;
    Util::HexEncode(bytes, length, text);
    std::wstring hex = text ? text : L"";
    delete[] text;
    return hex;
}

// Two digits per byte and nothing else; false for any other text.
bool DecodeHex(const wchar_t *text, size_t length, std::vector<BYTE> &bytes)
{
    bytes.clear();
    if (length % 2) {
        return false;
    }
    bytes.reserve(length / 2);
    for (size_t i = 0; i < length; i += 2) {
        if (!IsHexDigit(text[i]) || !IsHexDigit(text[i + 1])) {
            return false;
        }
        const wchar_t pair[3] = {text[i], text[i + 1], 0};
        bytes.push_back(static_cast<BYTE>(wcstoul(pair, nullptr, 16)));
    }
    return true;
}

// The pieces between commas, empty ones kept; the comma that ends the text ends the last piece.
std::vector<std::wstring> Pieces(const std::wstring &text)
{
    std::vector<std::wstring> pieces;
    size_t start = 0;
    while (start < text.size()) {
        const size_t comma = text.find(L',', start);
        if (comma == std::wstring::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return pieces;
}

bool ParseCount(const std::wstring &piece, ULONG &count)
{
    if (piece.empty() || piece.size() > 10) {
        return false;
    }
    unsigned long long value = 0;
    for (wchar_t c : piece) {
        if (c < L'0' || c > L'9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    if (value > 0xFFFFFFFFULL) {
        return false;
    }
    count = static_cast<ULONG>(value);
    return true;
}

// One to eight hex digits and nothing else.
bool ParseHex32(const std::wstring &text, ULONG &value)
{
    if (text.empty() || text.size() > 8) {
        return false;
    }
    for (wchar_t c : text) {
        if (!IsHexDigit(c)) {
            return false;
        }
    }
    value = wcstoul(text.c_str(), nullptr, 16);
    return true;
}

}  // namespace

void BESConfigAttributes::put(ULONG number, const wchar_t *text)
{
    (*this)[number] = text && *text ? text : kEmpty;
}

void BESConfigAttributes::put(ULONG number, const SBinary &value)
{
    put(number, HexOf(value.lpb, value.cb).c_str());
}

void BESConfigAttributes::put(ULONG number, long value)
{
    wchar_t text[16];
    swprintf(text, std::size(text), L"%lx", static_cast<unsigned long>(value));
    put(number, text);
}

void BESConfigAttributes::put(ULONG number, const FILETIME &value)
{
    wchar_t text[32];
    swprintf(text, std::size(text), L"%lx,%lx", static_cast<unsigned long>(value.dwHighDateTime),
             static_cast<unsigned long>(value.dwLowDateTime));
    put(number, text);
}

void BESConfigAttributes::put(ULONG number, const SWStringArray &value)
{
    std::wstring text = std::to_wstring(value.cValues) + L",";
    for (ULONG i = 0; i < value.cValues && value.lppszW; ++i) {
        const wchar_t *element = value.lppszW[i];
        if (element) {
            text += HexOf(reinterpret_cast<const BYTE *>(element), static_cast<ULONG>(wcslen(element) * sizeof(wchar_t)));
        }
        text += L",";
    }
    put(number, text.c_str());
}

void BESConfigAttributes::put_direct(ULONG number, const wchar_t *text)
{
    (*this)[number] = text ? text : L"";
}

const wchar_t *BESConfigAttributes::get(ULONG number) const
{
    const auto found = find(number);
    return found == end() ? nullptr : found->second.c_str();
}

HRESULT BESConfigAttributes::get(ULONG number, wchar_t *&text, void *parent) const
{
    const auto found = find(number);
    if (found == end()) {
        return MAPI_E_NOT_FOUND;
    }
    const ULONG bytes = static_cast<ULONG>((found->second.size() + 1) * sizeof(wchar_t));
    void *copy = nullptr;
    const HRESULT hr = Mapi::Memory::AllocateMore(bytes, parent, &copy);
    if (SUCCEEDED(hr) && copy) {
        memcpy(copy, found->second.c_str(), bytes);
        text = static_cast<wchar_t *>(copy);
    }
    return hr;
}

HRESULT BESConfigAttributes::get(ULONG number, SBinary &value, void *parent) const
{
    const auto found = find(number);
    if (found == end()) {
        return MAPI_E_NOT_FOUND;
    }
    value.cb = 0;
    value.lpb = nullptr;
    const std::wstring &text = found->second;
    if (text.empty() || text == kEmpty) {
        return S_OK;
    }
    std::vector<BYTE> bytes;
    if (!DecodeHex(text.c_str(), text.size(), bytes)) {
        return MAPI_E_CORRUPT_DATA;
    }
    void *copy = nullptr;
    const HRESULT hr = Mapi::Memory::AllocateMore(static_cast<ULONG>(bytes.size()), parent, &copy);
    if (SUCCEEDED(hr) && copy) {
        memcpy(copy, bytes.data(), bytes.size());
        value.cb = static_cast<ULONG>(bytes.size());
        value.lpb = static_cast<BYTE *>(copy);
    }
    return hr;
}

HRESULT BESConfigAttributes::get(ULONG number, long &value) const
{
    const auto found = find(number);
    if (found == end()) {
        return MAPI_E_NOT_FOUND;
    }
    ULONG parsed = 0;
    if (!ParseHex32(found->second, parsed)) {
        return MAPI_E_CORRUPT_DATA;
    }
    value = static_cast<long>(parsed);
    return S_OK;
}

HRESULT BESConfigAttributes::get(ULONG number, FILETIME &value) const
{
    const auto found = find(number);
    if (found == end()) {
        return MAPI_E_NOT_FOUND;
    }
    const std::wstring &text = found->second;
    const size_t comma = text.find(L',');
    ULONG high = 0;
    ULONG low = 0;
    if (comma == std::wstring::npos || !ParseHex32(text.substr(0, comma), high) ||
        !ParseHex32(text.substr(comma + 1), low)) {
        return MAPI_E_CORRUPT_DATA;
    }
    value.dwHighDateTime = high;
    value.dwLowDateTime = low;
    return S_OK;
}

HRESULT BESConfigAttributes::get(ULONG number, SWStringArray &value, void *parent) const
{
    const auto found = find(number);
    if (found == end()) {
        return MAPI_E_NOT_FOUND;
    }
    value.cValues = 0;
    value.lppszW = nullptr;
    const std::wstring &text = found->second;
    if (text.empty() || text == kEmpty) {
        return S_OK;
    }
    const std::vector<std::wstring> pieces = Pieces(text);
    ULONG count = 0;
    if (pieces.empty() || !ParseCount(pieces[0], count) || count > pieces.size() - 1) {
        return MAPI_E_NOT_FOUND;
    }
    std::vector<std::vector<BYTE>> elements(count);
    for (ULONG i = 0; i < count; ++i) {
        const std::wstring &piece = pieces[i + 1];
        if (!DecodeHex(piece.c_str(), piece.size(), elements[i]) || elements[i].size() % sizeof(wchar_t)) {
            return MAPI_E_CORRUPT_DATA;
        }
    }
    if (count == 0) {
        return S_OK;
    }
    void *array = nullptr;
    HRESULT hr = Mapi::Memory::AllocateMore(static_cast<ULONG>(count * sizeof(wchar_t *)), parent, &array);
    if (FAILED(hr) || !array) {
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    memset(array, 0, count * sizeof(wchar_t *));
    value.lppszW = static_cast<wchar_t **>(array);
    value.cValues = count;
    for (ULONG i = 0; i < count; ++i) {
        void *element = nullptr;
        const ULONG bytes = static_cast<ULONG>(elements[i].size());
        hr = Mapi::Memory::AllocateMore(bytes + sizeof(wchar_t), parent, &element);
        if (FAILED(hr) || !element) {
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        }
        memset(element, 0, bytes + sizeof(wchar_t));
        if (bytes) {
            memcpy(element, elements[i].data(), bytes);
        }
        value.lppszW[i] = static_cast<wchar_t *>(element);
    }
    return hr;
}

int BESConfigAttributes::contains(ULONG number) const
{
    return find(number) != end() ? 1 : 0;
}

}  // namespace Korvex::Mail
