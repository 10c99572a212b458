#include "Pool/PoolSettings.h"

#include <algorithm>

#include "Pool/ExecutorPolicies.h"

namespace Korvex::Store {

namespace {

constexpr const wchar_t *kKey = L"Software\\Korvex";

// The DWORD value, or false when the key cannot be opened with the access or the value is
// missing or of another type.
bool ReadMachineDword(const wchar_t *name, REGSAM access, DWORD &value)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, access, &key) != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&data), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(data)) {
        return false;
    }
    value = data;
    return true;
}

}  // namespace

int ReadConcurrencyValue()
{
    DWORD value = 0;
    if (!ReadMachineDword(L"ConcurrencyValue", KEY_ALL_ACCESS, value)) {
        return kDefaultConcurrency;
    }
    // 0 would leave the pool without an executor.
    return static_cast<int>(std::clamp<DWORD>(value, 1, kMaxConcurrency));
}

bool IsBESThreadPoolDisabled()
{
    DWORD value = 0;
    return ReadMachineDword(L"BESThreadPoolDisabled", KEY_READ, value) && value != 0;
}

}  // namespace Korvex::Store

int CBasicAllocationPolicy::MaxExecutors()
{
    return Korvex::Store::ReadConcurrencyValue();
}
