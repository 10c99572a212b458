#include "Pool/PoolSettings.h"

#include <algorithm>

#include "Pool/ExecutorPolicies.h"
#include "Settings/RegUtil.h"

namespace Korvex::Store {

int ReadConcurrencyValue()
{
    DWORD value = 0;
    if (!Util::RegUtil::ReadMachineDword(L"ConcurrencyValue", value, KEY_ALL_ACCESS)) {
        return kDefaultConcurrency;
    }
    // 0 would leave the pool without an executor.
    return static_cast<int>(std::clamp<DWORD>(value, 1, kMaxConcurrency));
}

bool IsBESThreadPoolDisabled()
{
    DWORD value = 0;
    return Util::RegUtil::ReadMachineDword(L"BESThreadPoolDisabled", value) && value != 0;
}

}  // namespace Korvex::Store

int CBasicAllocationPolicy::MaxExecutors()
{
    return Korvex::Store::ReadConcurrencyValue();
}
