// The IMAPIProp part of the objects over a PropStore (property data, messages and attachments on
// storage). Derived classes add their interface's methods and may override CopyTo / SaveChanges;
// Derived names the ids it answers as a ComObject does.
#pragma once

#include "PropCopier.h"
#include "PropStore.h"
#include "common/ComObject.h"

#include <mapicode.h>
#include <mapiguid.h>

#include <memory>
#include <mutex>

namespace KvxMapi {

template <class Derived, class Interface>
class CPropObject : public KvxPlatform::ComObject<Derived, Interface> {
public:
    static constexpr bool kFreeThreaded = true;
    explicit CPropObject(std::shared_ptr<PropStore> store) : m_store(std::move(store)) {}
    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR *lppMAPIError) override
    {
        if (!lppMAPIError) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lppMAPIError = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG *count, LPSPropValue *values) override
    {
        std::lock_guard guard(m_lock);
        return m_store->GetProps(tags, flags, count, values);
    }
    STDMETHODIMP GetPropList(ULONG flags, LPSPropTagArray *tags) override
    {
        std::lock_guard guard(m_lock);
        return m_store->GetPropList(flags, tags);
    }
    STDMETHODIMP OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN *lppUnk) override
    {
        if (lppUnk) {
            *lppUnk = nullptr;
        }
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray *problems) override
    {
        std::lock_guard guard(m_lock);
        return m_store->SetProps(count, values, problems);
    }
    STDMETHODIMP DeleteProps(LPSPropTagArray tags, LPSPropProblemArray *problems) override
    {
        std::lock_guard guard(m_lock);
        return m_store->DeleteProps(tags, problems);
    }
    STDMETHODIMP CopyProps(LPSPropTagArray include, ULONG, LPMAPIPROGRESS, LPCIID iid, LPVOID dest, ULONG flags,
                           LPSPropProblemArray *problems) override
    {
        if (!include) {
            return MAPI_E_INVALID_PARAMETER;
        }
        IMAPIProp *target = nullptr;
        HRESULT hr = PropCopier::DestinationProp(iid, dest, &target);
        if (FAILED(hr)) {
            return hr;
        }
        std::vector<ULONG> tags;
        hr = PropCopier::SelectTags(this, include, nullptr, tags, nullptr, m_store->Alloc());
        if (SUCCEEDED(hr)) {
            hr = PropCopier::Copy(this, tags, target, flags, m_store->Alloc(), problems);
        }
        target->Release();
        return hr;
    }
    STDMETHODIMP GetNamesFromIDs(LPSPropTagArray *tags, LPGUID set, ULONG flags, ULONG *count,
                                 LPMAPINAMEID **names) override
    {
        std::lock_guard guard(m_lock);
        return m_store->GetNamesFromIDs(tags, set, flags, count, names);
    }
    STDMETHODIMP GetIDsFromNames(ULONG count, LPMAPINAMEID *names, ULONG flags, LPSPropTagArray *tags) override
    {
        std::lock_guard guard(m_lock);
        return m_store->GetIDsFromNames(count, names, flags, tags);
    }

protected:
    std::recursive_mutex m_lock;
    std::shared_ptr<PropStore> m_store;
};

}  // namespace KvxMapi
