#include "PropCopier.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapiutil.h>

#include <algorithm>

namespace KvxMapi {

namespace {

bool Listed(const SPropTagArray *list, ULONG tag)
{
    if (!list) {
        return false;
    }
    for (ULONG i = 0; i < list->cValues; ++i) {
        if (PROP_ID(list->aulPropTag[i]) == PROP_ID(tag)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool PropCopier::IsPropInterface(const IID *iid)
{
    return !iid || IsEqualIID(*iid, IID_IMAPIProp) || IsEqualIID(*iid, IID_IMAPIPropData) ||
           IsEqualIID(*iid, IID_IMessage) || IsEqualIID(*iid, IID_IAttachment) || IsEqualIID(*iid, IID_IUnknown);
}

SCODE PropCopier::DestinationProp(const IID *iid, void *dest, IMAPIProp **out)
{
    *out = nullptr;
    if (!dest) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (!IsPropInterface(iid)) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    auto *unknown = static_cast<IUnknown *>(dest);
    HRESULT hr = unknown->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(out));
    return FAILED(hr) ? MAPI_E_INTERFACE_NOT_SUPPORTED : S_OK;
}

SCODE PropCopier::SelectTags(IMAPIProp *source, const SPropTagArray *include, const SPropTagArray *exclude,
                             std::vector<ULONG> &tags, std::vector<ULONG> *objects,
                            const Allocators &alloc)
{
    tags.clear();
    if (include) {
        for (ULONG i = 0; i < include->cValues; ++i) {
            const ULONG t = include->aulPropTag[i];
            if (PROP_TYPE(t) == PT_OBJECT) {
                if (objects) {
                    objects->push_back(t);
                }
            } else {
                tags.push_back(t);
            }
        }
        return S_OK;
    }
    LPSPropTagArray all = nullptr;
    HRESULT hr = source->GetPropList(MAPI_UNICODE, &all);
    if (FAILED(hr)) {
        return hr;
    }
    for (ULONG i = 0; all && i < all->cValues; ++i) {
        const ULONG t = all->aulPropTag[i];
        if (Listed(exclude, t)) {
            continue;
        }
        if (PROP_TYPE(t) == PT_OBJECT) {
            if (objects) {
                objects->push_back(t);
            }
        } else {
            tags.push_back(t);
        }
    }
    alloc.free(all);
    return S_OK;
}

SCODE PropCopier::Copy(IMAPIProp *source, const std::vector<ULONG> &wanted, IMAPIProp *dest, ULONG flags,
                       const Allocators &alloc, LPSPropProblemArray *problems)
{
    if (problems) {
        *problems = nullptr;
    }
    std::vector<ULONG> tags = wanted;
    if ((flags & MAPI_NOREPLACE) && !tags.empty()) {
        LPSPropTagArray existing = nullptr;
        if (SUCCEEDED(dest->GetPropList(MAPI_UNICODE, &existing)) && existing) {
            tags.erase(std::remove_if(tags.begin(), tags.end(), [&](ULONG t) { return Listed(existing, t); }),
                       tags.end());
        }
        MAPIFreeBuffer(existing);
    }
    if (tags.empty()) {
        return S_OK;
    }
    LPSPropTagArray list = nullptr;
    if (FAILED(alloc.Allocate(CbNewSPropTagArray(tags.size()), list)) || !list) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    ScopedMapiBuffer<SPropTagArray> listGuard(alloc, list);
    list->cValues = static_cast<ULONG>(tags.size());
    std::copy(tags.begin(), tags.end(), list->aulPropTag);
    ULONG count = 0;
    LPSPropValue values = nullptr;
    HRESULT hr = source->GetProps(list, MAPI_UNICODE, &count, &values);
    if (FAILED(hr)) {
        return hr;
    }
    // Values that came back as errors are simply not copied.
    std::vector<SPropValue> present;
    for (ULONG i = 0; i < count; ++i) {
        if (PROP_TYPE(values[i].ulPropTag) != PT_ERROR) {
            present.push_back(values[i]);
        }
    }
    if (!present.empty()) {
        hr = dest->SetProps(static_cast<ULONG>(present.size()), present.data(), problems);
    }
    alloc.free(values);
    if (FAILED(hr)) {
        return hr;
    }
    if (flags & MAPI_MOVE) {
        LPSPropProblemArray ignored = nullptr;
        source->DeleteProps(list, &ignored);
        MAPIFreeBuffer(ignored);
    }
    return S_OK;
}

SCODE PropCopier::CheckExcluded(ULONG count, const IID *iids, REFIID own, LPSPropProblemArray *problems)
{
    if (count && !iids) {
        return MAPI_E_INVALID_PARAMETER;
    }
    for (ULONG i = 0; i < count; ++i) {
        if (IsEqualIID(iids[i], IID_IMAPIProp) || IsEqualIID(iids[i], own)) {
            if (problems) {
                *problems = nullptr;
            }
            return S_FALSE;
        }
    }
    return S_OK;
}

}  // namespace KvxMapi
