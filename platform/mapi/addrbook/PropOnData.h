// The IMAPIProp part of the address book's own objects (the address book, and the property object
// of its root container): read-only values kept in a property data object, which answers the reads.
// Derived names the ids it answers as a ComObject does.
#pragma once

#include "common/ComPtr.h"
#include "common/HResultError.h"
#include "common/PropForwarder.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <vector>

namespace KvxMapi::AddrBook {

// A read-only property data object holding the values (a new reference).
inline IMAPIProp *ReadOnlyProps(const std::vector<SPropValue> &values)
{
    using KvxPlatform::HResultError;
    KvxPlatform::ComPtr<IPropData> props;
    HResultError::Check(CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                                    props.Put()));
    HResultError::Check(
        props->SetProps(static_cast<ULONG>(values.size()), const_cast<SPropValue *>(values.data()), nullptr));
    HResultError::Check(props->HrSetObjAccess(IPROP_READONLY));
    return props.Detach();
}

template <class Derived, class I>
class PropOnData : public KvxPlatform::PropForwarder<Derived, I> {
public:
    static constexpr bool kFreeThreaded = true;
    explicit PropOnData(const std::vector<SPropValue> &values)
        : KvxPlatform::PropForwarder<Derived, I>(ReadOnlyProps(values))
    {
    }

    STDMETHODIMP SaveChanges(ULONG) override { return MAPI_E_NO_ACCESS; }
    STDMETHODIMP OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN *unk) override
    {
        if (unk) {
            *unk = nullptr;
        }
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP SetProps(ULONG, LPSPropValue, LPSPropProblemArray *problems) override
    {
        if (problems) {
            *problems = nullptr;
        }
        return MAPI_E_NO_ACCESS;
    }
    STDMETHODIMP DeleteProps(LPSPropTagArray, LPSPropProblemArray *problems) override
    {
        if (problems) {
            *problems = nullptr;
        }
        return MAPI_E_NO_ACCESS;
    }
    STDMETHODIMP CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                        LPSPropProblemArray *) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP CopyProps(LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                           LPSPropProblemArray *) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP GetNamesFromIDs(LPSPropTagArray *, LPGUID, ULONG, ULONG *, LPMAPINAMEID **) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP GetIDsFromNames(ULONG, LPMAPINAMEID *, ULONG, LPSPropTagArray *) override { return MAPI_E_NO_SUPPORT; }
};

}  // namespace KvxMapi::AddrBook
