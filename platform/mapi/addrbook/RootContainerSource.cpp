#include "RootContainerSource.h"

#include "PropOnData.h"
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

ComPtr<IABContainer> RootContainerSource::Open(std::shared_ptr<AddressBook> book)
{
    ComPtr<IMAPIProp> props(ReadOnlyProps(RootValues()));
    ComPtr<IKvxABContainerSource> source(new RootContainerSource(std::move(book)));
    ComPtr<IABContainer> root;
    HResultError::Check(KvxCreateABContainer(props.Get(), source.Get(), root.Put()));
    return root;
}

STDMETHODIMP RootContainerSource::GetContentsTable(ULONG, LPMAPITABLE *) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP RootContainerSource::GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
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

STDMETHODIMP RootContainerSource::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                            ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    return HResultError::Guard(
        [&] { return m_book->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk); });
}

STDMETHODIMP RootContainerSource::CreateEntry(ULONG, LPENTRYID, ULONG, LPMAPIPROP *) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP RootContainerSource::DeleteEntries(LPENTRYLIST, ULONG) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP RootContainerSource::ResolveNames(LPSPropTagArray, ULONG, LPADRLIST, LPFlagList)
{
    return MAPI_E_NO_SUPPORT;
}

}  // namespace KvxMapi::AddrBook
