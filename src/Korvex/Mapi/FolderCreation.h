// Folders made for the server's folders, with the collision rule: a name under one parent belongs
// to one folder. A local-only folder gives way to the server's folder of its name and takes the
// name followed by the first free number; of two server folders wanting one name, the newcomer
// takes the numbered name. Numbers run from 1 to 65534. Also the store's root folder and the
// system's own folders under it ("Tags", "Conversations").
//   int renamed = 0;
//   IMAPIFolder *folder = CreateOrOpenFolderWithCollisionRename(store, parent, name, serverId, renamed);
// Folders handed out are the caller's to release. Names are only ever values: of restrictions, of
// CreateFolder and of SetProps.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>

#include "KvxExports.h"

namespace Korvex::Mapi {

// The root folder, wrapped by the client's MAPI library when it can; null on failure.
KVXRPC_API IMAPIFolder *GetRootFolder(IMsgStore *store);
// The root's sub-folder of that name, created when missing; null on failure.
KVXRPC_API IMAPIFolder *GetKorvexFolder(IMsgStore *store, wchar_t *name);
KVXRPC_API IMAPIFolder *GetTagFolder(IMsgStore *store);
KVXRPC_API IMAPIFolder *GetConversationFolder(IMsgStore *store);

// Writes the server id and, when there is one, the display name (unsaved): a special folder takes
// its own name, outside the BES edition after the account name and " - ". resultName gets the name.
KVXRPC_API HRESULT AddKorvexFolderId(IMAPIFolder *folder, long serverId, wchar_t *name, const wchar_t *accountName,
                                     std::wstring &resultName);
KVXRPC_API HRESULT AddKorvexFolderId(IMAPIFolder *folder, long serverId);

// The folder of the server folder under the parent, created (or reused: the sub-folder of the name
// with that server id or none) and stamped with the id; renamed is 1 when it took a numbered name.
KVXRPC_API IMAPIFolder *CreateOrOpenFolderWithCollisionRename(IMsgStore *store, IMAPIFolder *parent, wchar_t *name,
                                                              long serverId, int &renamed);
// Resolves a collision on name under the parent: a local-only folder there is renamed and the
// server's folder created in *out; one without a server id or with this one is handed out;
// another server folder sets collision to 1 and gives MAPI_E_COLLISION. MAPI_E_COLLISION with
// collision 0 (and nothing changed) when no number is free for the local folder.
KVXRPC_API HRESULT CreateNonlocalFolder(IMsgStore *store, IMAPIFolder *parent, wchar_t *name, long serverId,
                                        int &collision, IMAPIFolder **out);
// Renames the sub-folder called name to the first free numbered name and hands it out; wasLocal
// is 1 for a local-only folder or one without a server id. MAPI_E_COLLISION, nothing renamed,
// when no number is free.
KVXRPC_API HRESULT RenameFolder(IMsgStore *store, IMAPIFolder *parent, wchar_t *name, int &wasLocal,
                                IMAPIFolder **out);

}  // namespace Korvex::Mapi
