#include "FolderList.h"

#include "MapiProps.h"

namespace KvxClient {

using KvxPlatform::HResultError;

namespace {

struct RowsFree {
    void operator()(LPSRowSet rows) const { FreeProws(rows); }
};
using Rows = std::unique_ptr<SRowSet, RowsFree>;

Rows AllRows(IMAPITable *table, const std::vector<ULONG> &tags)
{
    std::vector<ULONG> columns(tags.size() + 1);
    columns[0] = static_cast<ULONG>(tags.size());
    std::copy(tags.begin(), tags.end(), columns.begin() + 1);
    LPSRowSet rows = nullptr;
    HResultError::Check(
        HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(columns.data()), nullptr, nullptr, 0, &rows));
    return Rows(rows);
}

Bytes Binary(const SPropValue &value, ULONG tag)
{
    return value.ulPropTag == tag ? Bytes(value.Value.bin.lpb, value.Value.bin.lpb + value.Value.bin.cb) : Bytes();
}

}  // namespace

const MemberList<FolderList> &FolderList::Members()
{
    static const MemberList<FolderList> members = {
        {L"Count", 0, 0, 0, &FolderList::Count},
        {L"Item", 0, 1, 1, &FolderList::Item},
    };
    return members;
}

ComPtr<FolderList> FolderList::Roots(std::shared_ptr<ClientHost> host)
{
    return ComPtr<FolderList>(new FolderList(std::move(host)));
}

ComPtr<FolderList> FolderList::Children(std::shared_ptr<ClientHost> host, ClientFolder *parent)
{
    ComPtr<FolderList> list(new FolderList(std::move(host)));
    list->m_parent = ComPtr<ClientFolder>::Share(parent);
    return list;
}

IDispatch *FolderList::ParentObject() const
{
    return m_parent ? ComPtr<ClientFolder>(m_parent).Detach() : Host()->NameSpaceObject();
}

std::vector<std::pair<Bytes, Bytes>> FolderList::Entries() const
{
    std::vector<std::pair<Bytes, Bytes>> entries;
    if (m_parent) {
        ComPtr<IMAPITable> table;
        HResultError::Check(m_parent->Folder()->GetHierarchyTable(0, table.Put()));
        Rows rows = AllRows(table.Get(), {PR_ENTRYID});
        for (ULONG i = 0; i < rows->cRows; ++i) {
            entries.emplace_back(m_parent->StoreId(), Binary(rows->aRow[i].lpProps[0], PR_ENTRYID));
        }
        return entries;
    }
    ComPtr<IMAPITable> stores;
    HResultError::Check(Host()->Session()->GetMsgStoresTable(0, stores.Put()));
    Rows rows = AllRows(stores.Get(), {PR_ENTRYID});
    for (ULONG i = 0; i < rows->cRows; ++i) {
        Bytes storeId = Binary(rows->aRow[i].lpProps[0], PR_ENTRYID);
        ComPtr<IMsgStore> store = Host()->Store(storeId);
        entries.emplace_back(std::move(storeId), BinaryProp(store.Get(), PR_IPM_SUBTREE_ENTRYID));
    }
    return entries;
}

void FolderList::Count(DispCall &call) { call.ReturnLong(static_cast<long>(Entries().size())); }

void FolderList::Item(DispCall &call)
{
    const auto entries = Entries();
    const auto make = [&](const std::pair<Bytes, Bytes> &entry) {
        return ClientFolder::Make(Host(), Host()->Store(entry.first), entry.first, entry.second);
    };
    if (call.Type(0) != VT_BSTR) {
        const long at = call.Long(0);
        if (at < 1 || static_cast<size_t>(at) > entries.size()) {
            throw HResultError(DISP_E_BADINDEX);
        }
        call.ReturnObject(make(entries[static_cast<size_t>(at - 1)]).Detach());
        return;
    }
    const std::wstring text = call.Text(0);
    for (const auto &entry : entries) {
        ComPtr<ClientFolder> folder = make(entry);
        if (CompareStringOrdinal(folder->Name().c_str(), -1, text.c_str(), -1, TRUE) == CSTR_EQUAL) {
            call.ReturnObject(folder.Detach());
            return;
        }
    }
    throw HResultError(DISP_E_BADINDEX);
}

}  // namespace KvxClient
