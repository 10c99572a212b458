// The product and server names of this process (GetBrand, GetKXSBrand).
#include <windows.h>

#include <cwchar>

#include "OutlookEnvironment.h"
#include "RegUtil.h"
#include "TraceVarArgs.h"

namespace Korvex::Util {

namespace {

struct Brand {
    wchar_t text[cchBrand] = {};
    int custom = 0;
};

// The default, or the setting when it holds 1 to 30 characters and is not the default itself.
Brand ReadBrand(const wchar_t *setting, const wchar_t *defaultText)
{
    Brand brand;
    wcsncpy(brand.text, defaultText, cchBrand - 1);
    RegUtil reg(setting, KEY_READ, 0);
    if (reg.Status() != ERROR_SUCCESS) {
        return brand;
    }
    wchar_t read[RegLimits::cchMaxText + 1] = {};
    DWORD size = sizeof(read);
    reg.QueryValue(reinterpret_cast<BYTE *>(read), &size);
    read[RegLimits::cchMaxText] = L'\0';
    const size_t length = wcslen(read);
    if (length >= 1 && length < static_cast<size_t>(cchBrand) && wcscmp(read, defaultText) != 0) {
        wcscpy(brand.text, read);
        brand.custom = 1;
        TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(
            L"%s = %s", setting, brand.text);
    }
    return brand;
}

int CopyBrand(const Brand &brand, wchar_t *buffer)
{
    if (buffer) {
        wcscpy(buffer, brand.text);
    }
    return brand.custom;
}

}  // namespace

int GetBrand(wchar_t *buffer)
{
    static const Brand brand = ReadBrand(L"CustomKorvexName", L"Korvex");
    return CopyBrand(brand, buffer);
}

int GetKXSBrand(wchar_t *buffer)
{
    static const Brand brand = ReadBrand(L"CustomKXSName", L"KXS");
    return CopyBrand(brand, buffer);
}

}  // namespace Korvex::Util
