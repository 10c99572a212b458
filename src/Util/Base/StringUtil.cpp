#include "Base/StringUtil.h"

#include <cstring>
#include <cwchar>
#include <sstream>

#include "Logging/TraceVarArgs.h"

namespace Korvex::Util {

namespace {

// The source text of this file's log lines; it stays when the file moves.
const wchar_t kSource[] = L"src\\Util\\StringUtil.cpp";

template <typename Char>
Char *EmptyText()
{
    Char *text = new Char[1];
    text[0] = 0;
    return text;
}

int HexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return -1;
}

double Truncated3(unsigned long long count, unsigned long long unit)
{
    return static_cast<double>(count * 1000 / unit) / 1000.0;
}

}  // namespace

wchar_t *AnsiiToUnicode(const char *text, UINT codePage)
{
    if (!text) {
        return EmptyText<wchar_t>();
    }
    int needed = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (needed <= 0) {
        return EmptyText<wchar_t>();
    }
    wchar_t *converted = new wchar_t[static_cast<size_t>(needed) + 1]();
    if (MultiByteToWideChar(codePage, 0, text, -1, converted, needed) <= 0) {
        converted[0] = 0;
    }
    return converted;
}

char *UnicodeToAnsii(const wchar_t *text, UINT codePage)
{
    if (!text) {
        return EmptyText<char>();
    }
    int needed = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return EmptyText<char>();
    }
    char *converted = new char[static_cast<size_t>(needed) + 1]();
    if (WideCharToMultiByte(codePage, 0, text, -1, converted, needed, nullptr, nullptr) <= 0) {
        converted[0] = 0;
    }
    return converted;
}

void FreeConvertedString(char *text)
{
    delete[] text;
}

void FreeConvertedString(wchar_t *text)
{
    delete[] text;
}

void SafeDelete(char *text)
{
    delete[] text;
}

void SafeDelete(wchar_t *text)
{
    delete[] text;
}

void SafeDelete(unsigned char *bytes)
{
    delete[] bytes;
}

void CopyString(wchar_t *&target, const wchar_t *source)
{
    if (!source) {
        target = nullptr;
        return;
    }
    size_t length = wcslen(source);
    target = new wchar_t[length + 1];
    wmemcpy(target, source, length + 1);
}

void CopyString(char *&target, const char *source)
{
    if (!source) {
        target = nullptr;
        return;
    }
    size_t length = strlen(source);
    target = new char[length + 1];
    memcpy(target, source, length + 1);
}

void CopyString(wchar_t *&target, const wchar_t *source, int maxChars)
{
    if (!source) {
        target = nullptr;
        return;
    }
    size_t length = wcsnlen(source, maxChars > 0 ? static_cast<size_t>(maxChars) : 0);
    target = new wchar_t[length + 1];
    wmemcpy(target, source, length);
    target[length] = 0;
}

void SafeRelease(IUnknown *object)
{
    if (object) {
        object->Release();
    }
}

void HexEncode(const BYTE *bytes, ULONG length, wchar_t *&text)
{
    static const wchar_t kDigits[] = L"0123456789abcdef";
    if (!bytes) {
        length = 0;
    }
    text = new wchar_t[static_cast<size_t>(length) * 2 + 1];
    for (ULONG i = 0; i < length; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    text[static_cast<size_t>(length) * 2] = 0;
}

bool HexDecode(const wchar_t *text, ULONG &length, BYTE *&bytes)
{
    length = 0;
    bytes = nullptr;
    if (!text) {
        return false;
    }
    size_t pairs = wcslen(text) / 2;
    TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(
        L"nBufferSize=%d pHexEncodedBuffer=%s", static_cast<int>(pairs), text);
    BYTE *decoded = new BYTE[pairs > 0 ? pairs : 1]();
    for (size_t i = 0; i < pairs; ++i) {
        int high = HexDigit(text[2 * i]);
        int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            delete[] decoded;
            TraceVarArgs(true, true, 0, LogBits::Warning, kSource, L"Korvex::Util::HexDecode", __LINE__, false)(
                L"HexDecode: character %d is not a hexadecimal digit", static_cast<int>(high < 0 ? 2 * i : 2 * i + 1));
            return false;
        }
        decoded[i] = static_cast<BYTE>(high << 4 | low);
    }
    length = static_cast<ULONG>(pairs);
    bytes = decoded;
    return true;
}

void EscapeEmailAddress(const std::wstring &address, std::wstring &escaped)
{
    static const wchar_t kReserved[] = L"<>:\"/\\|?*";
    escaped.clear();
    escaped.reserve(address.size());
    for (wchar_t c : address) {
        bool keep = c >= 32 && c <= 127 && !wcschr(kReserved, c);
        escaped += keep ? c : L'_';
    }
}

void TagNameStrToTagNameList(wchar_t *text, std::vector<std::wstring> &names)
{
    names.clear();
    if (!text || !*text) {
        return;
    }
    size_t start = 0;
    for (size_t i = 0; text[i]; ++i) {
        if (text[i] == L',' && i > 0 && text[i - 1] != L'\\') {
            text[i] = 0;
            names.push_back(UnescapeAndSubstitute(text + start));
            start = i + 1;
        }
    }
    names.push_back(UnescapeAndSubstitute(text + start));
}

std::wstring UnescapeAndSubstitute(const std::wstring &text)
{
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'\\') {
            out += text[i];
            continue;
        }
        if (++i >= text.size()) {
            break;
        }
        // A comma cannot stand in a tag's local name.
        out += text[i] == L',' ? L'|' : text[i];
    }
    return out;
}

std::wstring FormatElapsedTime(DWORD milliseconds)
{
    DWORD days = milliseconds / 86400000;
    DWORD rest = milliseconds % 86400000;
    DWORD hours = rest / 3600000;
    rest %= 3600000;
    DWORD minutes = rest / 60000;
    rest %= 60000;
    float seconds = static_cast<float>(rest) / 1000.0f;

    std::wostringstream out;
    out.precision(5);
    if (days) {
        out << days << L"d ";
    }
    if (days || hours) {
        out << hours << L"h ";
    }
    if (days || hours || minutes) {
        out << minutes << L"m ";
    }
    if (days || hours || minutes || seconds >= 1.0f) {
        out << seconds << L"s";
    } else {
        out << milliseconds << L"ms";
    }
    return out.str();
}

std::wstring FormatByteCountStr(DWORD bytes)
{
    std::wostringstream out;
    out.precision(10);
    if (bytes >= 1073741824UL) {
        out << Truncated3(bytes, 1ULL << 30) << L"GB";
    } else if (bytes >= 1048576UL) {
        out << Truncated3(bytes, 1ULL << 20) << L"MB";
    } else if (bytes >= 1024UL) {
        out << Truncated3(bytes, 1ULL << 10) << L"KB";
    } else {
        out << bytes << L"B";
    }
    return out.str();
}

bool IsKorvexStoreEntryId(ULONG size, const BYTE *entryId)
{
    // The provider's file name that MAPI writes into a wrapped store entry ID, at offset 22.
    static const char kProvider[] = "KVXSTORE.DLL";
    constexpr size_t kOffset = 22;
    constexpr size_t kLength = sizeof(kProvider) - 1;
    return entryId && size > 32 && size >= kOffset + kLength && memcmp(entryId + kOffset, kProvider, kLength) == 0;
}

}  // namespace Korvex::Util

const char *memmem(const char *haystack, size_t haystackLength, const char *needle, size_t needleLength)
{
    if (needleLength == 0) {
        return haystack;
    }
    if (!haystack || !needle || needleLength > haystackLength) {
        return nullptr;
    }
    for (size_t at = 0; at + needleLength <= haystackLength; ++at) {
        if (haystack[at] == needle[0] && memcmp(haystack + at, needle, needleLength) == 0) {
            return haystack + at;
        }
    }
    return nullptr;
}
