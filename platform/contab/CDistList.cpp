#include "CDistList.h"

#include "EntryValues.h"
#include "MemberRowSource.h"
#include "common/HResultError.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapiutil.h>

namespace KvxContab {

using KvxPlatform::HResultError;

bool CDistList::Answers(REFIID riid)
{
    return riid == IID_IMAPIProp || riid == IID_IMAPIContainer || riid == IID_IDistList;
}

CDistList::CDistList(IMAPIProp *props, std::shared_ptr<ContabSession> session,
                     std::vector<std::vector<BYTE>> members)
    : PropForwarder(props), m_session(std::move(session)), m_members(std::move(members))
{
}

ComPtr<IDistList> CDistList::Open(std::shared_ptr<ContabSession> session, IMessage *list, const Key &container)
{
    ComPtr<IMAPIProp> props = EntryValues::FromItem(list, 0, container);
    std::vector<std::vector<BYTE>> members;
    const ULONG tag = ContactSchema::Resolve(list).members;
    LPSPropValue value = nullptr;
    if (tag != PR_NULL && SUCCEEDED(HrGetOneProp(list, tag, &value))) {
        for (ULONG i = 0; i < value->Value.MVbin.cValues; ++i) {
            const SBinary &id = value->Value.MVbin.lpbin[i];
            members.emplace_back(id.lpb, id.lpb + id.cb);
        }
    }
    MAPIFreeBuffer(value);
    return ComPtr<IDistList>(new CDistList(props.Detach(), std::move(session), std::move(members)));
}

STDMETHODIMP CDistList::GetContentsTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    if (!lppTable) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppTable = nullptr;
    if (ulFlags & ~(MAPI_UNICODE | MAPI_DEFERRED_ERRORS)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (m_session->Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    return MemberRowSource::CreateTable(m_session, m_members, ulFlags, lppTable);
}

STDMETHODIMP CDistList::GetHierarchyTable(ULONG, LPMAPITABLE *lppTable)
{
    if (lppTable) {
        *lppTable = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CDistList::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                  ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    return m_session->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
}

STDMETHODIMP CDistList::SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CDistList::GetSearchCriteria(ULONG, LPSRestriction *, LPENTRYLIST *, ULONG *)
{
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CDistList::CreateEntry(ULONG, LPENTRYID, ULONG, LPMAPIPROP *lppMAPIPropEntry)
{
    if (lppMAPIPropEntry) {
        *lppMAPIPropEntry = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CDistList::CopyEntries(LPENTRYLIST, ULONG, LPMAPIPROGRESS, ULONG) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CDistList::DeleteEntries(LPENTRYLIST, ULONG) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CDistList::ResolveNames(LPSPropTagArray, ULONG, LPADRLIST, LPFlagList) { return MAPI_E_NO_SUPPORT; }

}  // namespace KvxContab
