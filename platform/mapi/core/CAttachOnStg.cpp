#include "CAttachOnStg.h"

#include "CMsgOnStg.h"
#include "CommitStream.h"
#include "common/ComPtr.h"
#include "common/HResultError.h"

#include <mapitags.h>

#include <new>

namespace KvxMapi {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;

IStorage *CAttachOnStg::NewMemoryStorage()
{
    ILockBytes *bytes = nullptr;
    HResultError::Check(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes));
    IStorage *storage = nullptr;
    const HRESULT hr = StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                                    &storage);
    bytes->Release();
    HResultError::Check(hr);
    return storage;
}

STDMETHODIMP CAttachOnStg::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                        LPUNKNOWN *lppUnk)
{
    if (!lppUnk || !lpiid) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppUnk = nullptr;
    if (ulFlags & ~(MAPI_CREATE | MAPI_MODIFY | MAPI_DEFERRED_ERRORS | MAPI_BEST_ACCESS)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (ulPropTag == PR_ATTACH_DATA_BIN && (*lpiid == IID_IStream || *lpiid == IID_ISequentialStream)) {
        return OpenData(ulInterfaceOptions, ulFlags, lppUnk);
    }
    if (ulPropTag == PR_ATTACH_DATA_OBJ && *lpiid == IID_IMessage) {
        return OpenEmbedded(ulFlags, lppUnk);
    }
    return PROP_ID(ulPropTag) == PROP_ID(PR_ATTACH_DATA_BIN) ? MAPI_E_INTERFACE_NOT_SUPPORTED : MAPI_E_NO_SUPPORT;
}

HRESULT CAttachOnStg::OpenData(ULONG ulInterfaceOptions, ULONG ulFlags, LPUNKNOWN *lppUnk)
{
    return HResultError::Guard([&]() -> HRESULT {
        std::lock_guard guard(m_lock);
        const bool create = (ulFlags & MAPI_CREATE) != 0;
        const bool write = create || (ulFlags & MAPI_MODIFY) || (ulInterfaceOptions & (STGM_WRITE | STGM_READWRITE));
        std::span<const BYTE> current;
        if (const SPropValue *value = m_store->Find(PR_ATTACH_DATA_BIN)) {
            current = {value->Value.bin.lpb, value->Value.bin.cb};
        } else if (!create) {
            return MAPI_E_NOT_FOUND;
        }
        if (create) {
            current = {};
        }
        if (!write) {
            IStream *stream = Streams::MemoryStream::New(current);
            *lppUnk = stream;
            return S_OK;
        }
        std::shared_ptr<PropStore> store = m_store;
        auto sink = [store](std::span<const BYTE> bytes) -> HRESULT {
            SPropValue v{};
            v.ulPropTag = PR_ATTACH_DATA_BIN;
            v.Value.bin = {static_cast<ULONG>(bytes.size()), const_cast<BYTE *>(bytes.data())};
            return store->Load(1, &v);
        };
        IStream *stream = new CommitStream(current, sink);
        *lppUnk = stream;
        return S_OK;
    });
}

HRESULT CAttachOnStg::OpenEmbedded(ULONG ulFlags, LPUNKNOWN *lppUnk)
{
    return HResultError::Guard([&]() -> HRESULT {
        std::lock_guard guard(m_lock);
        if (ulFlags & MAPI_CREATE) {
            // A new, empty embedded message replaces any there was.
            IStorage *storage = NewMemoryStorage();
            if (m_record->embedded) {
                m_record->embedded->Release();
            }
            m_record->embedded = storage;
        } else if (!m_record->embedded) {
            return MAPI_E_NOT_FOUND;
        }
        ComPtr<CMsgOnStg> message(new CMsgOnStg(m_store->Alloc(), m_record->embedded, nullptr, 0,
                                                m_messageFlags & MAPI_UNICODE));
        HResultError::Check(message->Load());
        *lppUnk = static_cast<IMessage *>(message.Detach());
        return S_OK;
    });
}

HRESULT CAttachOnStg::CopyEmbeddedTo(IMAPIProp *dest)
{
    ComPtr<IAttach> target;
    if (!m_record->embedded ||
        FAILED(dest->QueryInterface(IID_IAttachment, reinterpret_cast<void **>(target.Put()))) || !target) {
        return S_OK;
    }
    ComPtr<IMessage> from, to;
    HRESULT hr = OpenEmbedded(0, reinterpret_cast<LPUNKNOWN *>(from.Put()));
    if (SUCCEEDED(hr)) {
        hr = target->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                  reinterpret_cast<LPUNKNOWN *>(to.Put()));
    }
    if (SUCCEEDED(hr)) {
        hr = from->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, to.Get(), 0, nullptr);
    }
    if (SUCCEEDED(hr)) {
        hr = to->SaveChanges(KEEP_OPEN_READWRITE);
    }
    return hr;
}

STDMETHODIMP CAttachOnStg::CopyTo(ULONG, LPCIID, LPSPropTagArray lpExcludeProps, ULONG, LPMAPIPROGRESS,
                                  LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    IMAPIProp *target = nullptr;
    HRESULT hr = PropCopier::DestinationProp(lpInterface, lpDestObj, &target);
    if (FAILED(hr)) {
        return hr;
    }
    std::vector<ULONG> tags;
    hr = PropCopier::SelectTags(this, nullptr, lpExcludeProps, tags, nullptr, m_store->Alloc());
    if (SUCCEEDED(hr)) {
        hr = PropCopier::Copy(this, tags, target, ulFlags, m_store->Alloc(), lppProblems);
    }
    bool excluded = false;
    for (ULONG i = 0; lpExcludeProps && i < lpExcludeProps->cValues; ++i) {
        excluded = excluded || PROP_ID(lpExcludeProps->aulPropTag[i]) == PROP_ID(PR_ATTACH_DATA_OBJ);
    }
    if (SUCCEEDED(hr) && !excluded) {
        hr = CopyEmbeddedTo(target);
    }
    target->Release();
    return hr;
}

}  // namespace KvxMapi
