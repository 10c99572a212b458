// MAPI32's WrapStoreEntryID: a provider's store id wrapped with its module's name.
#include <windows.h>
#include <mapiutil.h>

#include "StoreEntryId.h"
#include "common/HResultError.h"

#include <cstring>

// The module name is 8-bit whatever the header's TCHAR says, as in every MAPI32.
extern "C" HRESULT STDAPICALLTYPE WrapStoreEntryID(ULONG ulFlags, LPTSTR lpszDLLName, ULONG cbOrigEntry,
                                                   LPENTRYID lpOrigEntry, ULONG *lpcbWrappedEntry,
                                                   LPENTRYID *lppWrappedEntry)
{
    if (ulFlags != 0) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (!lpszDLLName) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return KvxPlatform::HResultError::Guard([&] {
        return KvxMapi::Support::StoreEntryId::WrapToBuffer(reinterpret_cast<LPCSTR>(lpszDLLName), cbOrigEntry,
                                                            lpOrigEntry, lpcbWrappedEntry, lppWrappedEntry);
    });
}
