#include "CRootContainer.h"

#include "common/HResultError.h"
#include "profile/TableRows.h"

#include <mapiguid.h>
#include <mapitags.h>

namespace KvxMapi::AddrBook {

using KvxPlatform::HResultError;


namespace {

std::vector<SPropValue> RootValues()
{
    static wchar_t name[] = L"";
    std::vector<SPropValue> values(4);
    values[0].ulPropTag = PR_OBJECT_TYPE;
    values[0].Value.l = MAPI_ABCONT;
    values[1].ulPropTag = PR_DISPLAY_NAME_W;
    values[1].Value.lpszW = name;
    values[2].ulPropTag = PR_CONTAINER_FLAGS;
    values[2].Value.l = AB_SUBCONTAINERS | AB_UNMODIFIABLE;
    values[3].ulPropTag = PR_DISPLAY_TYPE;
    values[3].Value.l = DT_NOT_SPECIFIC;
    return values;
}

}  // namespace

CRootContainer::CRootContainer(std::shared_ptr<AddressBook> book)
    : PropOnData(RootValues()), m_book(std::move(book))
{
}

bool CRootContainer::Answers(REFIID riid)
{
    return riid == IID_IMAPIProp || riid == IID_IMAPIContainer || riid == IID_IABContainer;
}

STDMETHODIMP CRootContainer::GetContentsTable(ULONG, LPMAPITABLE *lppTable)
{
    if (lppTable) {
        *lppTable = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CRootContainer::GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    if (!lppTable) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppTable = nullptr;
    if (ulFlags & ~(MAPI_UNICODE | CONVENIENT_DEPTH | MAPI_DEFERRED_ERRORS)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (m_book->Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    return HResultError::Guard([&] {
        std::vector<Profiles::TableRow> rows = m_book->RootRows();
        return Profiles::MakeTableView(PR_INSTANCE_KEY,
                                       {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_DEPTH, PR_CONTAINER_FLAGS, PR_DISPLAY_TYPE,
                                        PR_OBJECT_TYPE, PR_AB_PROVIDER_ID, PR_INSTANCE_KEY},
                                       ulFlags & MAPI_UNICODE, rows, lppTable, PR_ROWID);
    });
}

STDMETHODIMP CRootContainer::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                       ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    return HResultError::Guard(
        [&] { return m_book->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk); });
}

STDMETHODIMP CRootContainer::SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CRootContainer::GetSearchCriteria(ULONG, LPSRestriction *, LPENTRYLIST *, ULONG *)
{
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CRootContainer::CreateEntry(ULONG, LPENTRYID, ULONG, LPMAPIPROP *lppMAPIPropEntry)
{
    if (lppMAPIPropEntry) {
        *lppMAPIPropEntry = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CRootContainer::CopyEntries(LPENTRYLIST, ULONG, LPMAPIPROGRESS, ULONG) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CRootContainer::DeleteEntries(LPENTRYLIST, ULONG) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CRootContainer::ResolveNames(LPSPropTagArray, ULONG, LPADRLIST, LPFlagList) { return MAPI_E_NO_SUPPORT; }

}  // namespace KvxMapi::AddrBook
