// The conversation-index and IPM-subtree utilities of MAPI32.DLL, thin over their classes.
#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include "ConversationIndex.h"
#include "IpmSubtree.h"
#include "common/HResultError.h"

#include <cstring>
#include <new>

STDAPI_(SCODE) ScCreateConversationIndex(ULONG cbParent, LPBYTE lpbParent, ULONG *lpcbConvIndex,
                                         LPBYTE *lppbConvIndex)
{
    using KvxMapi::ConversationIndex;
    if (lppbConvIndex) {
        *lppbConvIndex = nullptr;
    }
    if (lpcbConvIndex) {
        *lpcbConvIndex = 0;
    }
    if (!lpcbConvIndex || !lppbConvIndex || (cbParent && !lpbParent)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (cbParent && cbParent < ConversationIndex::kHeaderSize) {
        return MAPI_E_INVALID_PARAMETER;
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    std::vector<BYTE> index;
    try {
        if (cbParent == 0) {
            GUID guid{};
            if (FAILED(CoCreateGuid(&guid))) {
                return MAPI_E_CALL_FAILED;
            }
            index = ConversationIndex::Header(now, guid);
        } else {
            index = ConversationIndex::Child({lpbParent, cbParent}, now, static_cast<BYTE>(GetTickCount() ^ now.dwLowDateTime));
        }
    } catch (const std::bad_alloc &) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    LPBYTE out = nullptr;
    if (FAILED(MAPIAllocateBuffer(static_cast<ULONG>(index.size()), reinterpret_cast<void **>(&out)))) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    std::memcpy(out, index.data(), index.size());
    *lppbConvIndex = out;
    *lpcbConvIndex = static_cast<ULONG>(index.size());
    return S_OK;
}

STDAPI HrValidateIPMSubtree(LPMDB lpMDB, ULONG ulFlags, ULONG *lpcValues, LPSPropValue *lppValues,
                            LPMAPIERROR *lpperr)
{
    if (lpperr) {
        *lpperr = nullptr;
    }
    if (lppValues) {
        *lppValues = nullptr;
    }
    if (lpcValues) {
        *lpcValues = 0;
    }
    if (!lpMDB || (!lpcValues) != (!lppValues)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (ulFlags & ~(MAPI_FORCE_CREATE | MAPI_FULL_IPM_TREE)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    return KvxPlatform::HResultError::Guard([&]() -> HRESULT {
        // Every folder is checked whether or not the valid-folder mask says it is there, so
        // MAPI_FORCE_CREATE changes nothing.
        const auto folders = KvxMapi::IpmSubtree(lpMDB).Validate((ulFlags & MAPI_FULL_IPM_TREE) != 0);
        if (!lppValues) {
            return S_OK;
        }
        ULONG cb = static_cast<ULONG>(sizeof(SPropValue) * folders.size());
        LPSPropValue values = nullptr;
        KvxPlatform::HResultError::Check(MAPIAllocateBuffer(cb, reinterpret_cast<void **>(&values)));
        for (size_t i = 0; i < folders.size(); ++i) {
            const auto &[tag, id] = folders[i];
            values[i].ulPropTag = tag;
            values[i].dwAlignPad = 0;
            values[i].Value.bin.cb = static_cast<ULONG>(id.size());
            if (FAILED(MAPIAllocateMore(static_cast<ULONG>(id.size()), values,
                                        reinterpret_cast<void **>(&values[i].Value.bin.lpb)))) {
                MAPIFreeBuffer(values);
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
            std::memcpy(values[i].Value.bin.lpb, id.data(), id.size());
        }
        *lpcValues = static_cast<ULONG>(folders.size());
        *lppValues = values;
        return S_OK;
    });
}
