// The IMAPIProp part of the address book's own objects (the address book and its root container):
// read-only values kept in a property data object, and the reference count.
#pragma once

#include "streams/ComRef.h"
#include "streams/HResultError.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <atomic>
#include <vector>

namespace KvxMapi::AddrBook {

template <class I>
class PropOnData : public I {
public:
    explicit PropOnData(const std::vector<SPropValue> &values)
    {
        Streams::HResultError::Check(CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore,
                                                 MAPIFreeBuffer, nullptr, m_props.Put()));
        Streams::HResultError::Check(
            m_props->SetProps(static_cast<ULONG>(values.size()), const_cast<SPropValue *>(values.data()), nullptr));
        Streams::HResultError::Check(m_props->HrSetObjAccess(IPROP_READONLY));
    }
    virtual ~PropOnData() = default;

    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG n = --m_refs;
        if (n == 0) {
            delete this;
        }
        return n;
    }
    STDMETHODIMP GetLastError(HRESULT hr, ULONG flags, LPMAPIERROR *error) override
    {
        return m_props->GetLastError(hr, flags, error);
    }
    STDMETHODIMP SaveChanges(ULONG) override { return MAPI_E_NO_ACCESS; }
    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG *count, LPSPropValue *values) override
    {
        return m_props->GetProps(tags, flags, count, values);
    }
    STDMETHODIMP GetPropList(ULONG flags, LPSPropTagArray *tags) override { return m_props->GetPropList(flags, tags); }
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

private:
    std::atomic<ULONG> m_refs{1};
    Streams::ComRef<IPropData> m_props;
};

}  // namespace KvxMapi::AddrBook
