// The product and server names of this process (GetBrand, GetKXSBrand).
#include <windows.h>

#include <cwchar>
#include <mutex>

#include "Environment/OutlookEnvironment.h"
#include "Logging/TraceVarArgs.h"
#include "Settings/RegUtil.h"

namespace Korvex::Util {

namespace {

struct BrandText {
    const wchar_t *setting;
    const wchar_t *defaultText;
    std::once_flag decided;
    wchar_t text[cchBrand] = {};
    int custom = 0;
};

BrandText s_brand{L"CustomKorvexName", L"Korvex", {}, {}, 0};
BrandText s_serverBrand{L"CustomKXSName", L"KXS", {}, {}, 0};

void Decide(BrandText &brand)
{
    wcsncpy(brand.text, brand.defaultText, cchBrand - 1);
    RegUtil reg(brand.setting, KEY_READ, 0);
    if (reg.Status() != ERROR_SUCCESS) {
        return;
    }
    wchar_t value[RegLimits::cbTextBuffer / sizeof(wchar_t)] = {};
    DWORD size = sizeof(value);
    reg.QueryValue(reinterpret_cast<BYTE *>(value), &size);
    value[std::size(value) - 1] = L'\0';
    size_t length = wcslen(value);
    if (length >= 1 && length < cchBrand && wcscmp(value, brand.defaultText) != 0) {
        wcsncpy(brand.text, value, cchBrand - 1);
        brand.custom = 1;
        TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(
            L"%s = %s", brand.setting, brand.text);
    }
}

int Get(BrandText &brand, wchar_t *buffer)
{
    std::call_once(brand.decided, Decide, std::ref(brand));
    if (buffer) {
        wcsncpy(buffer, brand.text, cchBrand);
    }
    return brand.custom;
}

}  // namespace

int GetBrand(wchar_t *buffer)
{
    return Get(s_brand, buffer);
}

int GetKXSBrand(wchar_t *buffer)
{
    return Get(s_serverBrand, buffer);
}

}  // namespace Korvex::Util
