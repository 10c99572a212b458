// Folders and items of the store as the client lists them: folders named by their path below the
// IPM subtree ("Inbox/Projects", case not minded), the folder tree with item and unread counts,
// and a folder's items newest first.
#pragma once

#include <windows.h>
#include <mapix.h>

#include <string>
#include <vector>

#include "common/ComPtr.h"

namespace KvxClient {

struct FolderRow {
    int depth = 0;
    std::wstring name;
    std::wstring path;
    std::wstring containerClass;
    ULONG count = 0;
    ULONG unread = 0;
};

struct ItemRow {
    std::vector<BYTE> entryId;
    std::wstring messageClass;
    std::wstring subject;  // the display name where an item has no subject (contacts)
    ULONG flags = 0;
    FILETIME time{};
};

KvxPlatform::ComPtr<IMAPIFolder> OpenFolder(IMsgStore *store, const SBinary &entryId);
KvxPlatform::ComPtr<IMAPIFolder> IpmSubtree(IMsgStore *store);
KvxPlatform::ComPtr<IMAPIFolder> RootFolder(IMsgStore *store);
// The folder at the path below the IPM subtree; ClientError naming the first part not found.
KvxPlatform::ComPtr<IMAPIFolder> FindFolder(IMsgStore *store, const std::wstring &path);
// The folders below the folder, depth first, children by name.
std::vector<FolderRow> FolderTree(IMAPIFolder *top);
// The items of the folder, newest first (contacts by name); limit 0: all.
std::vector<ItemRow> Items(IMAPIFolder *folder, ULONG limit);
// The item count of the folder named so anywhere in the store; -1 when there is none.
long CountOfFolderNamed(IMsgStore *store, const std::wstring &name);

void PrintFolders(IMsgStore *store);
void PrintItems(IMsgStore *store, const std::wstring &path, ULONG limit);

}  // namespace KvxClient
