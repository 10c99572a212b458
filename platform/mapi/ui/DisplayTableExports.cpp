// MAPI32's BuildDisplayTable (DisplayTableBuilder says what the table holds).
#include "DisplayTableBuilder.h"

#include "common/HResultError.h"

#include <mapicode.h>

STDAPI BuildDisplayTable(LPALLOCATEBUFFER lpAllocateBuffer, LPALLOCATEMORE lpAllocateMore, LPFREEBUFFER lpFreeBuffer,
                         LPMALLOC, HINSTANCE hInstance, UINT cPages, LPDTPAGE lpPage, ULONG ulFlags,
                         LPMAPITABLE *lppTable, LPTABLEDATA *lppTblData)
{
    if (!lppTable) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppTable = nullptr;
    if (lppTblData) {
        *lppTblData = nullptr;
    }
    if (ulFlags & ~MAPI_UNICODE) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (!lpAllocateBuffer || !lpAllocateMore || !lpFreeBuffer) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return KvxPlatform::HResultError::Guard([&]() -> HRESULT {
        using KvxMapi::Ui::DisplayTableBuilder;
        const auto rows = DisplayTableBuilder::Rows(hInstance, cPages, lpPage, (ulFlags & MAPI_UNICODE) != 0);
        DisplayTableBuilder::Store({lpAllocateBuffer, lpAllocateMore, lpFreeBuffer}, rows, lppTable, lppTblData);
        return S_OK;
    });
}
