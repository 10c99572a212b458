#include "ItemList.h"

#include "ClientItem.h"
#include "MapiProps.h"

namespace KvxClient {

using KvxPlatform::HResultError;

const MemberList<ItemList> &ItemList::Members()
{
    static const MemberList<ItemList> members = {
        {L"Count", 0, 0, 0, &ItemList::Count},
        {L"Item", 0, 1, 1, &ItemList::Item},
    };
    return members;
}

ComPtr<ItemList> ItemList::Of(std::shared_ptr<ClientHost> host, ClientFolder *folder)
{
    ComPtr<ItemList> list(new ItemList(std::move(host)));
    list->m_folder = ComPtr<ClientFolder>::Share(folder);
    return list;
}

IMAPITable *ItemList::Table()
{
    if (!m_table) {
        HResultError::Check(m_folder->Folder()->GetContentsTable(0, m_table.Put()));
        SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
        HResultError::Check(m_table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0));
    }
    return m_table.Get();
}

void ItemList::Count(DispCall &call)
{
    ULONG count = 0;
    HResultError::Check(Table()->GetRowCount(0, &count));
    call.ReturnLong(static_cast<long>(count));
}

void ItemList::Item(DispCall &call)
{
    const long at = call.Long(0);
    ULONG count = 0;
    HResultError::Check(Table()->GetRowCount(0, &count));
    if (at < 1 || static_cast<ULONG>(at) > count) {
        throw HResultError(DISP_E_BADINDEX);
    }
    HResultError::Check(m_table->SeekRow(BOOKMARK_BEGINNING, at - 1, nullptr));
    LPSRowSet rows = nullptr;
    HResultError::Check(m_table->QueryRows(1, 0, &rows));
    Bytes entryId;
    if (rows->cRows == 1 && rows->aRow[0].lpProps[0].ulPropTag == PR_ENTRYID) {
        const SBinary &bin = rows->aRow[0].lpProps[0].Value.bin;
        entryId.assign(bin.lpb, bin.lpb + bin.cb);
    }
    FreeProws(rows);
    if (entryId.empty()) {
        throw HResultError(DISP_E_BADINDEX);
    }
    call.ReturnObject(ClientItem::Make(Host(), ComPtr<IMsgStore>::Share(m_folder->Store()), m_folder->StoreId(),
                                       std::move(entryId))
                          .Detach());
}

}  // namespace KvxClient
