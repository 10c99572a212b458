#include "Output.h"

#include <cstdio>

namespace KvxClient {

namespace {

void Write(FILE *stream, const std::wstring &line, bool lineEnd = true)
{
    const std::string bytes = Utf8(line) + (lineEnd ? "\n" : "");
    fwrite(bytes.data(), 1, bytes.size(), stream);
    fflush(stream);
}

}  // namespace

void Print(const std::wstring &line) { Write(stdout, line); }
void PrintError(const std::wstring &line) { Write(stderr, line); }
void Prompt(const std::wstring &text) { Write(stderr, text, false); }

std::string Utf8(const std::wstring &text)
{
    if (text.empty()) {
        return std::string();
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string &utf8)
{
    if (utf8.empty()) {
        return std::wstring();
    }
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::wstring TimeText(const FILETIME &time)
{
    SYSTEMTIME st{};
    if ((time.dwLowDateTime == 0 && time.dwHighDateTime == 0) || !FileTimeToSystemTime(&time, &st)) {
        return L"-";
    }
    wchar_t text[32];
    swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
    return text;
}

std::wstring Hex(const BYTE *bytes, ULONG count)
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring out;
    out.reserve(count * 2);
    for (ULONG i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::vector<BYTE> FromHex(const std::wstring &text)
{
    auto digit = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    };
    std::vector<BYTE> out;
    if (text.empty() || text.size() % 2) {
        return out;
    }
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::vector<BYTE>();
        }
        out.push_back(static_cast<BYTE>(high * 16 + low));
    }
    return out;
}

std::wstring OneLine(const std::wstring &text, size_t width)
{
    std::wstring out;
    for (wchar_t c : text) {
        out += (c == L'\r' || c == L'\n' || c == L'\t') ? L' ' : c;
    }
    if (out.size() > width) {
        out = out.substr(0, width > 3 ? width - 3 : 0) + L"...";
    }
    return out;
}

std::wstring ValueText(const SPropValue &v)
{
    wchar_t number[64];
    switch (PROP_TYPE(v.ulPropTag)) {
    case PT_UNICODE: return L"\"" + OneLine(v.Value.lpszW ? v.Value.lpszW : L"", 200) + L"\"";
    case PT_STRING8: {
        const std::string text = v.Value.lpszA ? v.Value.lpszA : "";
        return L"\"" + OneLine(std::wstring(text.begin(), text.end()), 200) + L"\"";
    }
    case PT_LONG:
        swprintf(number, 64, L"%ld (0x%lx)", static_cast<long>(v.Value.l), static_cast<unsigned long>(v.Value.l));
        return number;
    case PT_I2: swprintf(number, 64, L"%d", v.Value.i); return number;
    case PT_BOOLEAN: return v.Value.b ? L"true" : L"false";
    case PT_I8: swprintf(number, 64, L"%lld", static_cast<long long>(v.Value.li.QuadPart)); return number;
    case PT_DOUBLE: swprintf(number, 64, L"%g", v.Value.dbl); return number;
    case PT_SYSTIME: return TimeText(v.Value.ft);
    case PT_CLSID: {
        wchar_t guid[64] = {};
        if (v.Value.lpguid) {
            StringFromGUID2(*v.Value.lpguid, guid, 64);
        }
        return guid;
    }
    case PT_BINARY: {
        std::wstring hex = Hex(v.Value.bin.lpb, std::min<ULONG>(v.Value.bin.cb, 48));
        swprintf(number, 64, L"%lu bytes ", static_cast<unsigned long>(v.Value.bin.cb));
        return number + hex + (v.Value.bin.cb > 48 ? L"..." : L"");
    }
    case PT_ERROR: return L"error " + std::wstring(number, swprintf(number, 64, L"0x%08lx",
                                                                     static_cast<unsigned long>(v.Value.err)));
    case PT_MV_UNICODE: {
        std::wstring out;
        for (ULONG i = 0; i < v.Value.MVszW.cValues; ++i) {
            out += (i ? L", \"" : L"\"") + OneLine(v.Value.MVszW.lppszW[i] ? v.Value.MVszW.lppszW[i] : L"", 80) + L"\"";
        }
        return L"[" + out + L"]";
    }
    default:
        if (v.ulPropTag & MV_FLAG) {
            swprintf(number, 64, L"%lu values", static_cast<unsigned long>(v.Value.MVl.cValues));
        } else {
            swprintf(number, 64, L"(type 0x%04lx)", static_cast<unsigned long>(PROP_TYPE(v.ulPropTag)));
        }
        return number;
    }
}

}  // namespace KvxClient
