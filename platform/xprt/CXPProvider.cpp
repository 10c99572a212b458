#include "CXPProvider.h"

#include "CXPLogon.h"

#include <new>

namespace KvxXprt {

STDMETHODIMP CXPProvider::Shutdown(ULONG *) { return S_OK; }

STDMETHODIMP CXPProvider::TransportLogon(LPMAPISUP lpMAPISup, ULONG, LPTSTR lpszProfileName, ULONG *lpulFlags,
                                         LPMAPIERROR *lppMAPIError, LPXPLOGON *lppXPLogon)
{
    if (lppMAPIError) {
        *lppMAPIError = nullptr;
    }
    if (lppXPLogon) {
        *lppXPLogon = nullptr;
    }
    if (!lppXPLogon || !lpulFlags || !lpMAPISup) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (*lpulFlags & ~kLogonFlags) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    const bool unicode = (*lpulFlags & MAPI_UNICODE) != 0;
    std::wstring profile;
    if (lpszProfileName && unicode) {
        profile = reinterpret_cast<const wchar_t *>(lpszProfileName);
    } else if (lpszProfileName) {
        const char *narrow = reinterpret_cast<const char *>(lpszProfileName);
        const int n = MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
        if (n > 1) {
            profile.resize(static_cast<size_t>(n - 1));
            MultiByteToWideChar(CP_ACP, 0, narrow, -1, profile.data(), n);
        }
    }
    auto *logon = new (std::nothrow) CXPLogon(lpMAPISup, std::move(profile), unicode);
    if (!logon) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    // This transport polls nothing and resolves nothing: no capabilities to announce.
    *lpulFlags = 0;
    *lppXPLogon = logon;
    return S_OK;
}

}  // namespace KvxXprt
