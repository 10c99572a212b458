// The store owner's rights on a folder of a delegate store, as the delegate folder and message
// read them: the mask the last sync stored with the local folder. They only steer what the user
// interface offers; the server enforces the rights itself, so a folder whose rights were never
// stored (or hold a value of another type) counts as having all of them.
//   Mapi::Folder folder(inner, store);
//   if (DelegateRights::IsSynchronised(folder) && !(DelegateRights::Of(folder) & DelegateRights::kWrite)) ...
#pragma once

#include <windows.h>

namespace Korvex::Mapi {
class Folder;
}

namespace Korvex::Store::DelegateRights {

constexpr ULONG kWrite = 0x2;
constexpr ULONG kInsert = 0x4;
constexpr ULONG kDelete = 0x8;
// Administer on folders, act on meeting workflow on messages.
constexpr ULONG kAdminister = 0x20;
constexpr ULONG kActOnWorkflow = 0x20;
constexpr ULONG kCreateSubFolders = 0x40;
constexpr ULONG kPrivate = 0x80;
constexpr ULONG kAll = 0xFF;

// The stored mask; kAll when none is stored as a long; 0 when the folder cannot be read.
ULONG Of(Mapi::Folder &folder);

// A folder the rights apply to: not a root folder, the IPM subtree or below it, with a server id.
bool IsSynchronised(Mapi::Folder &folder);

// "Korvex Owner id has effective rights 0x%x. No <word> ACCESS" at the detail level.
void LogRefusal(const wchar_t *word, ULONG rights);

}  // namespace Korvex::Store::DelegateRights
