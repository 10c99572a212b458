#include "CABLogon.h"

#include "CContabStatus.h"
#include "common/HResultError.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapiutil.h>

#include <cstring>

namespace KvxContab {

using KvxPlatform::HResultError;

namespace {

struct Buffer {
    void *p = nullptr;
    ~Buffer() { MAPIFreeBuffer(p); }
};

bool Ours(const BYTE *id, ULONG cb)
{
    return ContabIds::HasUid(id, cb, ContabIds::ProviderUid()) || ContabIds::HasUid(id, cb, ContabIds::WrappedUid());
}

// Puts the asked values first (an error value keeps what the entry had), then the entry's others.
void Merge(ADRENTRY &entry, const SPropValue *asked, ULONG count)
{
    std::vector<SPropValue> merged;
    auto find = [](const SPropValue *values, ULONG n, ULONG id) -> const SPropValue * {
        for (ULONG i = 0; i < n; ++i) {
            if (PROP_ID(values[i].ulPropTag) == id) {
                return &values[i];
            }
        }
        return nullptr;
    };
    for (ULONG i = 0; i < count; ++i) {
        const SPropValue *old = PROP_TYPE(asked[i].ulPropTag) == PT_ERROR
                                    ? find(entry.rgPropVals, entry.cValues, PROP_ID(asked[i].ulPropTag))
                                    : nullptr;
        merged.push_back(old ? *old : asked[i]);
    }
    for (ULONG i = 0; i < entry.cValues; ++i) {
        if (!find(merged.data(), static_cast<ULONG>(merged.size()), PROP_ID(entry.rgPropVals[i].ulPropTag))) {
            merged.push_back(entry.rgPropVals[i]);
        }
    }
    const int n = static_cast<int>(merged.size());
    ULONG cb = 0;
    HResultError::Check(ScCountProps(n, merged.data(), &cb));
    void *fresh = nullptr;
    HResultError::Check(MAPIAllocateBuffer(cb ? cb : 1, &fresh));
    ULONG copied = 0;
    const SCODE sc = ScCopyProps(n, merged.data(), fresh, &copied);
    if (FAILED(sc)) {
        MAPIFreeBuffer(fresh);
        throw HResultError(sc);
    }
    MAPIFreeBuffer(entry.rgPropVals);
    entry.rgPropVals = static_cast<LPSPropValue>(fresh);
    entry.cValues = static_cast<ULONG>(n);
}

}  // namespace

CABLogon::~CABLogon() { m_session->End(); }

STDMETHODIMP CABLogon::GetLastError(HRESULT, ULONG, LPMAPIERROR *lppMAPIError)
{
    if (!lppMAPIError) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMAPIError = nullptr;
    return S_OK;
}

STDMETHODIMP CABLogon::Logoff(ULONG)
{
    m_session->End();
    return S_OK;
}

STDMETHODIMP CABLogon::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                 ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    return m_session->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
}

STDMETHODIMP CABLogon::CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                       ULONG, ULONG *lpulResult)
{
    if (!lpulResult || (cbEntryID1 && !lpEntryID1) || (cbEntryID2 && !lpEntryID2)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lpulResult = FALSE;
    auto a = ContabIds::Identify(reinterpret_cast<const BYTE *>(lpEntryID1), cbEntryID1);
    auto b = ContabIds::Identify(reinterpret_cast<const BYTE *>(lpEntryID2), cbEntryID2);
    if (!a || !b) {
        return MAPI_E_INVALID_ENTRYID;
    }
    if (a->kind != b->kind) {
        return S_OK;
    }
    if (a->kind != IdIdentity::Kind::Item) {
        *lpulResult = a->object == b->object;
        return S_OK;
    }
    if (a->slot != b->slot && a->slot != ContabIds::kFirstPresentSlot && b->slot != ContabIds::kFirstPresentSlot) {
        return S_OK;
    }
    // Two ids of one item in its store: the store says whether they name the same item.
    ULONG same = FALSE;
    if (SUCCEEDED(m_session->Support()->CompareEntryIDs(
            static_cast<ULONG>(a->object.size()), reinterpret_cast<LPENTRYID>(a->object.data()),
            static_cast<ULONG>(b->object.size()), reinterpret_cast<LPENTRYID>(b->object.data()), 0, &same))) {
        *lpulResult = same;
    } else {
        *lpulResult = a->object == b->object;
    }
    return S_OK;
}

STDMETHODIMP CABLogon::Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                              ULONG *lpulConnection)
{
    if (!lpEntryID || !cbEntryID || !lpAdviseSink || !lpulConnection || ulEventMask == 0) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lpulConnection = 0;
    if (!ContabIds::Identify(reinterpret_cast<const BYTE *>(lpEntryID), cbEntryID)) {
        return MAPI_E_INVALID_ENTRYID;
    }
    return HResultError::Guard([&] {
        std::vector<BYTE> key(sizeof(ULONG) + cbEntryID);
        auto *notifKey = reinterpret_cast<NOTIFKEY *>(key.data());
        notifKey->cb = cbEntryID;
        std::memcpy(notifKey->ab, lpEntryID, cbEntryID);
        return m_session->Support()->Subscribe(notifKey, ulEventMask, 0, lpAdviseSink, lpulConnection);
    });
}

STDMETHODIMP CABLogon::Unadvise(ULONG ulConnection) { return m_session->Support()->Unsubscribe(ulConnection); }

STDMETHODIMP CABLogon::OpenStatusEntry(LPCIID lpInterface, ULONG, ULONG *lpulObjType, LPMAPISTATUS *lppEntry)
{
    if (!lpulObjType || !lppEntry) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppEntry = nullptr;
    return HResultError::Guard([&] {
        ComPtr<IMAPIStatus> status = CContabStatus::Open();
        if (FAILED(status->QueryInterface(lpInterface ? *lpInterface : IID_IMAPIStatus,
                                          reinterpret_cast<void **>(lppEntry)))) {
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        }
        *lpulObjType = MAPI_STATUS;
        return S_OK;
    });
}

STDMETHODIMP CABLogon::OpenTemplateID(ULONG, LPENTRYID, ULONG, LPMAPIPROP, LPCIID, LPMAPIPROP *lppMAPIPropNew,
                                      LPMAPIPROP)
{
    if (lppMAPIPropNew) {
        *lppMAPIPropNew = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CABLogon::GetOneOffTable(ULONG, LPMAPITABLE *lppTable)
{
    if (lppTable) {
        *lppTable = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CABLogon::PrepareRecips(ULONG, LPSPropTagArray lpPropTagArray, LPADRLIST lpRecipList)
{
    if (!lpRecipList) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (!lpPropTagArray || lpPropTagArray->cValues == 0) {
        return S_OK;
    }
    return HResultError::Guard([&] {
        for (ULONG i = 0; i < lpRecipList->cEntries; ++i) {
            ADRENTRY &entry = lpRecipList->aEntries[i];
            const SPropValue *id =
                entry.rgPropVals ? PpropFindProp(entry.rgPropVals, entry.cValues, PR_ENTRYID) : nullptr;
            if (!id || !Ours(id->Value.bin.lpb, id->Value.bin.cb)) {
                continue;
            }
            std::vector<BYTE> bytes(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
            ULONG type = 0;
            ComPtr<IUnknown> unknown;
            ComPtr<IMAPIProp> entryProps;
            if (FAILED(m_session->OpenEntry(static_cast<ULONG>(bytes.size()), reinterpret_cast<LPENTRYID>(bytes.data()),
                                            nullptr, 0, &type, unknown.Put())) ||
                FAILED(unknown->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(entryProps.Put())))) {
                // An entry whose item is gone keeps what it has.
                continue;
            }
            ULONG count = 0;
            Buffer values;
            HResultError::Check(entryProps->GetProps(lpPropTagArray, 0, &count, reinterpret_cast<LPSPropValue *>(&values.p)));
            Merge(entry, static_cast<LPSPropValue>(values.p), count);
        }
        return S_OK;
    });
}

}  // namespace KvxContab
