#include "CCompactControl.h"

#include "store/StoreError.h"
#include "store/StoreRegistry.h"

namespace KvxPst {

HRESULT CCompactControl::GetLastError(HRESULT, ULONG, LPMAPIERROR *lppMAPIError)
{
    if (!lppMAPIError) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMAPIError = nullptr;
    return S_OK;
}

HRESULT CCompactControl::GetState(ULONG, ULONG *lpulState)
{
    if (!lpulState) {
        return MAPI_E_INVALID_PARAMETER;
    }
    std::error_code ec;
    *lpulState = std::filesystem::is_regular_file(m_path, ec) ? MAPI_ENABLED : MAPI_DISABLED;
    return S_OK;
}

HRESULT CCompactControl::Activate(ULONG, ULONG)
{
    return Guard([&]() -> HRESULT {
        // The store open in this process (a logon's) is compacted on its own connection.
        auto store = StoreRegistry::Open(m_path, false, MAPIUID{}, std::wstring());
        store->Compact();
        return S_OK;
    });
}

}  // namespace KvxPst
