#include "CABContainer.h"

#include "common/HResultError.h"

#include <mapicode.h>
#include <mapiguid.h>

namespace KvxMapi::AddrBook {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;

namespace {

constexpr ULONG kTableFlags = MAPI_UNICODE | MAPI_DEFERRED_ERRORS;

}  // namespace

CABContainer::CABContainer(IMAPIProp *props, IKvxABContainerSource *source)
    : PropForwarder(props), m_source(ComPtr<IKvxABContainerSource>::Share(source))
{
}

bool CABContainer::Answers(REFIID riid)
{
    return riid == IID_IMAPIProp || riid == IID_IMAPIContainer || riid == IID_IABContainer;
}

STDMETHODIMP CABContainer::GetContentsTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    if (!lppTable) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppTable = nullptr;
    if (ulFlags & ~kTableFlags) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    return m_source->GetContentsTable(ulFlags, lppTable);
}

STDMETHODIMP CABContainer::GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    if (!lppTable) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppTable = nullptr;
    if (ulFlags & ~(kTableFlags | CONVENIENT_DEPTH)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    return m_source->GetHierarchyTable(ulFlags, lppTable);
}

STDMETHODIMP CABContainer::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                     ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    if (!lpulObjType || !lppUnk || (cbEntryID && !lpEntryID)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppUnk = nullptr;
    *lpulObjType = 0;
    return m_source->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
}

STDMETHODIMP CABContainer::SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CABContainer::GetSearchCriteria(ULONG, LPSRestriction *lppRestriction, LPENTRYLIST *lppContainerList,
                                             ULONG *)
{
    if (lppRestriction) {
        *lppRestriction = nullptr;
    }
    if (lppContainerList) {
        *lppContainerList = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CABContainer::CreateEntry(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulCreateFlags,
                                       LPMAPIPROP *lppMAPIPropEntry)
{
    if (!lppMAPIPropEntry || (cbEntryID && !lpEntryID)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMAPIPropEntry = nullptr;
    if (ulCreateFlags & ~(CREATE_CHECK_DUP_STRICT | CREATE_CHECK_DUP_LOOSE | CREATE_REPLACE)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    return m_source->CreateEntry(cbEntryID, lpEntryID, ulCreateFlags, lppMAPIPropEntry);
}

STDMETHODIMP CABContainer::CopyEntries(LPENTRYLIST, ULONG, LPMAPIPROGRESS, ULONG) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CABContainer::DeleteEntries(LPENTRYLIST lpEntries, ULONG ulFlags)
{
    if (!lpEntries || (lpEntries->cValues && !lpEntries->lpbin)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (ulFlags) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    return m_source->DeleteEntries(lpEntries, ulFlags);
}

STDMETHODIMP CABContainer::ResolveNames(LPSPropTagArray lpPropTagArray, ULONG ulFlags, LPADRLIST lpAdrList,
                                        LPFlagList lpFlagList)
{
    if (!lpAdrList || !lpFlagList || lpFlagList->cFlags != lpAdrList->cEntries) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return m_source->ResolveNames(lpPropTagArray, ulFlags, lpAdrList, lpFlagList);
}

}  // namespace KvxMapi::AddrBook

STDAPI KvxCreateABContainer(LPMAPIPROP lpProps, IKvxABContainerSource *lpSource, LPABCONT *lppContainer)
{
    if (!lppContainer) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppContainer = nullptr;
    if (!lpProps || !lpSource) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return KvxPlatform::HResultError::Guard([&] {
        auto props = KvxPlatform::ComPtr<IMAPIProp>::Share(lpProps);
        *lppContainer = new KvxMapi::AddrBook::CABContainer(props.Detach(), lpSource);
        return S_OK;
    });
}
