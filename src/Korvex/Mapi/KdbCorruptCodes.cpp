// The HRESULTs that mean the local store file is corrupt: HKLM\Software\Korvex
// "KDBCorruptErrorCodes" (a multi-string of "0x..." or decimal numbers), else five MAPI codes.
#include <cstdio>
#include <set>

#include "Holders/RegKey.h"
#include "KorvexTrace.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/SwitchLocks.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\KdbCorruptCodes.cpp";

const ULONG kDefaultCodes[] = {
    0x80040116,  // MAPI_E_DISK_ERROR
    0x80040119,  // MAPI_E_EXTENDED_ERROR
    0x8004011B,  // MAPI_E_CORRUPT_DATA
    0x80040600,  // MAPI_E_CORRUPT_STORE
    0x8004011D,  // MAPI_E_FAILONEPROVIDER
};

bool g_built = false;
std::set<ULONG> g_codes;

bool ParseCode(const wchar_t *text, ULONG &code)
{
    unsigned int hex = 0;
    int decimal = 0;
    if (swscanf(text, L"0x%x", &hex) == 1) {
        code = hex;
        return true;
    }
    if (swscanf(text, L"%d", &decimal) == 1) {
        code = static_cast<ULONG>(decimal);
        return true;
    }
    return false;
}

// The configured set; false when there is none to read.
bool ReadConfigured(std::set<ULONG> &codes)
{
    Util::RegKey key(HKEY_LOCAL_MACHINE);
    Util::RegValue value;
    if (key.Open(L"Software\\Korvex", KEY_QUERY_VALUE) != ERROR_SUCCESS ||
        key.QueryValue(L"KDBCorruptErrorCodes", value) != ERROR_SUCCESS) {
        return false;
    }
    if (value.GetType() != REG_MULTI_SZ) {
        KVX_RPC_WARNING(L"Korvex::Mapi::IsKDBCorruptErrorCode")(
            L"KDBCorruptErrorCodes is not a multi-string (type %u); the built-in codes are used", value.GetType());
        return false;
    }
    for (size_t i = 0;; ++i) {
        const wchar_t *text = value.GetString(i);
        if (!text) {
            break;
        }
        ULONG code = 0;
        if (ParseCode(text, code)) {
            codes.insert(code);
        }
    }
    return true;
}

}  // namespace

BOOL IsKDBCorruptErrorCode(HRESULT hr)
{
    Util::AutoCriticalSection guard(SwitchLocks::Switches());
    if (!g_built) {
        g_built = true;
        if (!ReadConfigured(g_codes)) {
            g_codes.clear();
            g_codes.insert(std::begin(kDefaultCodes), std::end(kDefaultCodes));
        }
    }
    return g_codes.count(static_cast<ULONG>(hr)) ? TRUE : FALSE;
}

}  // namespace Korvex::Mapi
