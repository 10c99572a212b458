#include "StoreBrowser.h"

#include <mapiutil.h>

#include <algorithm>
#include <cwctype>
#include <functional>

#include "ClientError.h"
#include "Output.h"

namespace KvxClient {

using KvxPlatform::ComPtr;

namespace {

bool SameText(const std::wstring &a, const std::wstring &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(x) == std::towlower(y);
           });
}

std::vector<std::wstring> SplitPath(const std::wstring &path)
{
    std::vector<std::wstring> parts;
    std::wstring part;
    for (wchar_t c : path + L"/") {
        if (c == L'/' || c == L'\\') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += c;
        }
    }
    return parts;
}

const SPropValue *Column(const SRow &row, ULONG tag)
{
    for (ULONG i = 0; i < row.cValues; ++i) {
        if (row.lpProps[i].ulPropTag == tag) {
            return &row.lpProps[i];
        }
    }
    return nullptr;
}

std::wstring TextColumn(const SRow &row, ULONG tag)
{
    const SPropValue *v = Column(row, tag);
    return v && v->Value.lpszW ? v->Value.lpszW : L"";
}

ULONG LongColumn(const SRow &row, ULONG tag)
{
    const SPropValue *v = Column(row, tag);
    return v ? v->Value.ul : 0;
}

struct Child {
    std::wstring name;
    std::wstring containerClass;
    std::vector<BYTE> entryId;
    ULONG count = 0;
    ULONG unread = 0;
};

// The folder's subfolders by name.
std::vector<Child> Children(IMAPIFolder *folder)
{
    ComPtr<IMAPITable> table;
    Check(folder->GetHierarchyTable(MAPI_UNICODE, table.Put()), L"IMAPIFolder::GetHierarchyTable");
    SizedSPropTagArray(5, columns) = {5, {PR_DISPLAY_NAME_W, PR_ENTRYID, PR_CONTENT_COUNT, PR_CONTENT_UNREAD,
                                          PR_CONTAINER_CLASS_W}};
    LPSRowSet rows = nullptr;
    Check(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows),
          L"HrQueryAllRows");
    std::vector<Child> children;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SRow &row = rows->aRow[i];
        const SPropValue *eid = Column(row, PR_ENTRYID);
        if (!eid) {
            continue;
        }
        children.push_back({TextColumn(row, PR_DISPLAY_NAME_W), TextColumn(row, PR_CONTAINER_CLASS_W),
                            std::vector<BYTE>(eid->Value.bin.lpb, eid->Value.bin.lpb + eid->Value.bin.cb),
                            LongColumn(row, PR_CONTENT_COUNT), LongColumn(row, PR_CONTENT_UNREAD)});
    }
    FreeProws(rows);
    std::sort(children.begin(), children.end(), [](const Child &a, const Child &b) { return a.name < b.name; });
    return children;
}

ComPtr<IMAPIFolder> OpenChild(IMAPIFolder *parent, const std::vector<BYTE> &entryId)
{
    ULONG type = 0;
    ComPtr<IUnknown> opened;
    Check(parent->OpenEntry(static_cast<ULONG>(entryId.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(entryId.data())),
                            &IID_IMAPIFolder, MAPI_BEST_ACCESS, &type, opened.Put()),
          L"IMAPIFolder::OpenEntry");
    return ComPtr<IMAPIFolder>(static_cast<IMAPIFolder *>(opened.Detach()));
}

ComPtr<IMAPIFolder> StoreFolder(IMsgStore *store, ULONG tag, const wchar_t *what)
{
    LPSPropValue value = nullptr;
    HRESULT hr = HrGetOneProp(store, tag, &value);
    if (FAILED(hr)) {
        throw ClientError(std::wstring(L"IMsgStore::GetProps(") + what + L")", hr);
    }
    ComPtr<IMAPIFolder> folder;
    try {
        folder = OpenFolder(store, value->Value.bin);
    } catch (...) {
        MAPIFreeBuffer(value);
        throw;
    }
    MAPIFreeBuffer(value);
    return folder;
}

}  // namespace

ComPtr<IMAPIFolder> OpenFolder(IMsgStore *store, const SBinary &entryId)
{
    ULONG type = 0;
    ComPtr<IUnknown> opened;
    Check(store->OpenEntry(entryId.cb, reinterpret_cast<LPENTRYID>(entryId.lpb), &IID_IMAPIFolder, MAPI_BEST_ACCESS,
                           &type, opened.Put()),
          L"IMsgStore::OpenEntry");
    if (type != MAPI_FOLDER) {
        throw ClientError(L"IMsgStore::OpenEntry", MAPI_E_INVALID_ENTRYID, L"not a folder");
    }
    return ComPtr<IMAPIFolder>(static_cast<IMAPIFolder *>(opened.Detach()));
}

ComPtr<IMAPIFolder> IpmSubtree(IMsgStore *store)
{
    return StoreFolder(store, PR_IPM_SUBTREE_ENTRYID, L"PR_IPM_SUBTREE_ENTRYID");
}

ComPtr<IMAPIFolder> RootFolder(IMsgStore *store)
{
    ULONG type = 0;
    ComPtr<IUnknown> opened;
    Check(store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_BEST_ACCESS, &type, opened.Put()),
          L"IMsgStore::OpenEntry(root)");
    return ComPtr<IMAPIFolder>(static_cast<IMAPIFolder *>(opened.Detach()));
}

ComPtr<IMAPIFolder> FindFolder(IMsgStore *store, const std::wstring &path)
{
    ComPtr<IMAPIFolder> folder = IpmSubtree(store);
    std::wstring walked;
    for (const std::wstring &part : SplitPath(path)) {
        walked += L"/" + part;
        const std::vector<Child> children = Children(folder.Get());
        auto match = std::find_if(children.begin(), children.end(),
                                  [&](const Child &child) { return SameText(child.name, part); });
        if (match == children.end()) {
            throw ClientError(L"no folder " + walked + L" in the store");
        }
        folder = OpenChild(folder.Get(), match->entryId);
    }
    return folder;
}

std::vector<FolderRow> FolderTree(IMAPIFolder *top)
{
    std::vector<FolderRow> rows;
    std::function<void(IMAPIFolder *, int, const std::wstring &)> walk = [&](IMAPIFolder *folder, int depth,
                                                                            const std::wstring &path) {
        for (const Child &child : Children(folder)) {
            const std::wstring childPath = path + L"/" + child.name;
            rows.push_back({depth, child.name, childPath, child.containerClass, child.count, child.unread});
            ComPtr<IMAPIFolder> opened = OpenChild(folder, child.entryId);
            walk(opened.Get(), depth + 1, childPath);
        }
    };
    walk(top, 0, L"");
    return rows;
}

std::vector<ItemRow> Items(IMAPIFolder *folder, ULONG limit)
{
    LPSPropValue kind = nullptr;
    std::wstring containerClass;
    if (SUCCEEDED(HrGetOneProp(folder, PR_CONTAINER_CLASS_W, &kind)) && kind->Value.lpszW) {
        containerClass = kind->Value.lpszW;
    }
    MAPIFreeBuffer(kind);
    ComPtr<IMAPITable> table;
    Check(folder->GetContentsTable(MAPI_UNICODE, table.Put()), L"IMAPIFolder::GetContentsTable");
    SizedSPropTagArray(7, columns) = {7, {PR_ENTRYID, PR_MESSAGE_CLASS_W, PR_SUBJECT_W, PR_DISPLAY_NAME_W,
                                          PR_MESSAGE_FLAGS, PR_MESSAGE_DELIVERY_TIME, PR_LAST_MODIFICATION_TIME}};
    Check(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), L"IMAPITable::SetColumns");
    const bool contacts = containerClass.rfind(L"IPF.Contact", 0) == 0;
    SizedSSortOrderSet(1, order) = {1, 0, 0, {{contacts ? PR_DISPLAY_NAME_W : PR_MESSAGE_DELIVERY_TIME,
                                               static_cast<ULONG>(contacts ? TABLE_SORT_ASCEND : TABLE_SORT_DESCEND)}}};
    Check(table->SortTable(reinterpret_cast<LPSSortOrderSet>(&order), 0), L"IMAPITable::SortTable");
    LPSRowSet rows = nullptr;
    // HrQueryAllRows refuses a table longer than its limit: the first rows are read instead.
    if (limit) {
        Check(table->QueryRows(static_cast<LONG>(limit), 0, &rows), L"IMAPITable::QueryRows");
    } else {
        Check(HrQueryAllRows(table.Get(), nullptr, nullptr, nullptr, 0, &rows), L"HrQueryAllRows");
    }
    std::vector<ItemRow> items;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SRow &row = rows->aRow[i];
        const SPropValue *eid = Column(row, PR_ENTRYID);
        if (!eid) {
            continue;
        }
        ItemRow item;
        item.entryId.assign(eid->Value.bin.lpb, eid->Value.bin.lpb + eid->Value.bin.cb);
        item.messageClass = TextColumn(row, PR_MESSAGE_CLASS_W);
        item.subject = TextColumn(row, PR_SUBJECT_W);
        if (item.subject.empty()) {
            item.subject = TextColumn(row, PR_DISPLAY_NAME_W);
        }
        item.flags = LongColumn(row, PR_MESSAGE_FLAGS);
        if (const SPropValue *time = Column(row, PR_MESSAGE_DELIVERY_TIME)) {
            item.time = time->Value.ft;
        } else if (const SPropValue *modified = Column(row, PR_LAST_MODIFICATION_TIME)) {
            item.time = modified->Value.ft;
        }
        items.push_back(std::move(item));
    }
    FreeProws(rows);
    return items;
}

long CountOfFolderNamed(IMsgStore *store, const std::wstring &name)
{
    ComPtr<IMAPIFolder> root = RootFolder(store);
    for (const FolderRow &row : FolderTree(root.Get())) {
        if (SameText(row.name, name)) {
            return static_cast<long>(row.count);
        }
    }
    return -1;
}

void PrintFolders(IMsgStore *store)
{
    ComPtr<IMAPIFolder> top = IpmSubtree(store);
    const std::vector<FolderRow> rows = FolderTree(top.Get());
    ULONG items = 0;
    for (const FolderRow &row : rows) {
        Print(std::wstring(2 + 2 * row.depth, L' ') + row.name + L"  " + std::to_wstring(row.count) + L" items, " +
              std::to_wstring(row.unread) + L" unread");
        items += row.count;
    }
    Print(L"folders: " + std::to_wstring(rows.size()) + L", items: " + std::to_wstring(items));
    const long gal = CountOfFolderNamed(store, L"Global Address List");
    Print(L"GAL: " + (gal < 0 ? std::wstring(L"no folder") : std::to_wstring(gal) + L" entries"));
}

void PrintItems(IMsgStore *store, const std::wstring &path, ULONG limit)
{
    ComPtr<IMAPIFolder> folder = FindFolder(store, path);
    LPSPropValue count = nullptr;
    ULONG total = 0;
    if (SUCCEEDED(HrGetOneProp(folder.Get(), PR_CONTENT_COUNT, &count))) {
        total = count->Value.ul;
    }
    MAPIFreeBuffer(count);
    const std::vector<ItemRow> items = Items(folder.Get(), limit);
    Print(path + L": " + std::to_wstring(total) + L" items" +
          (limit && total > items.size() ? L", the newest " + std::to_wstring(items.size()) : std::wstring()));
    for (const ItemRow &item : items) {
        Print(L"  " + Hex(item.entryId.data(), static_cast<ULONG>(item.entryId.size())) + L"  " +
              ((item.flags & MSGFLAG_READ) ? L"R" : L"U") + L"  " + TimeText(item.time) + L"  " +
              OneLine(item.subject, 100));
    }
}

}  // namespace KvxClient
