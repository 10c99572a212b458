// What the provider's container sources share: entries open through the logon's session, and what
// a source does not hold answers MAPI_E_NO_SUPPORT. The container itself is MAPI32's one container
// class (KvxCreateABContainer) over the source and a property object.
#pragma once

#include "ContabSession.h"
#include "common/ComObject.h"
#include "common/HResultError.h"

#include "KvxMapiAddrBook.h"

#include <mapicode.h>

#include <memory>

namespace KvxContab {

template <class Derived>
class ContainerSourceBase : public KvxPlatform::ComObject<Derived, IKvxABContainerSource> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IKvxABContainerSource; }

    STDMETHODIMP GetContentsTable(ULONG, LPMAPITABLE *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetHierarchyTable(ULONG, LPMAPITABLE *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType,
                           LPUNKNOWN *lppUnk) override
    {
        return m_session->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
    }
    STDMETHODIMP CreateEntry(ULONG, LPENTRYID, ULONG, LPMAPIPROP *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP DeleteEntries(LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ResolveNames(LPSPropTagArray, ULONG, LPADRLIST, LPFlagList) override { return MAPI_E_NO_SUPPORT; }

protected:
    explicit ContainerSourceBase(std::shared_ptr<ContabSession> session) : m_session(std::move(session)) {}

    // The container over a source (the new reference of the caller) and its properties.
    static ComPtr<IABContainer> Container(IKvxABContainerSource *source, IMAPIProp *props)
    {
        ComPtr<IKvxABContainerSource> held(source);
        ComPtr<IABContainer> container;
        KvxPlatform::HResultError::Check(KvxCreateABContainer(props, held.Get(), container.Put()));
        return container;
    }

    std::shared_ptr<ContabSession> m_session;
};

}  // namespace KvxContab
