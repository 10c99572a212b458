// Writes of the local store that matter to the server copy or to the client's view. In the BES
// edition every written object gets a fresh change key, so that the BlackBerry server sees the
// change; a folder's property write refreshes its modification time; no folder is deleted or
// emptied unless it is shown not to be the mailbox root or the IPM subtree; failures are logged
// with the MAPI error. Each returns the wrapped call's result unchanged and throws nothing.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxExports.h"

namespace Korvex::Mapi {

class NamedProps;

// What GetSaveChangesFlags adds for an item the client's item pipeline (rules, junk filter) must
// see: ITEMPROC_FORCE and NON_EMS_XP_SAVE.
constexpr ULONG kItemProcSaveFlags = 0x1800;

// The current UTC time (high half, then low half, little-endian) and the object's
// PR_PARENT_ENTRYID, in a new MAPI buffer the caller frees. FALSE leaves out untouched.
KVXRPC_API BOOL GenerateChangeKey(IMAPIProp *object, SBinary &out);
// Writes a fresh PR_CHANGE_KEY (unsaved) in the BES edition; TRUE at once outside it.
KVXRPC_API BOOL UpdateChangeKey(IMAPIProp *object);
// SaveChanges with the flags; the result unchanged. quietOnConflict keeps MAPI_E_OBJECT_CHANGED
// out of the log.
KVXRPC_API HRESULT WrapSaveChanges(IMAPIProp *object, ULONG flags, BOOL quietOnConflict);
// SetProps (nothing saved), then the change key and, on a folder, its modification time. A null
// table is looked up from the object.
KVXRPC_API HRESULT WrapSetProps(IMAPIProp *object, ULONG count, SPropValue *values, SPropProblemArray **problems,
                                NamedProps *namedProps);
// Sets a folder's PR_KORVEX_LAST_MODIFICATION_TIME to now (unsaved); FALSE for anything that is
// not a folder, and when the write fails.
KVXRPC_API BOOL UpdateFolderModificationTime(IMAPIProp *object, NamedProps *namedProps);
// DeleteFolder / EmptyFolder once the folder is shown to be an ordinary one (checked through the
// global profile's support object); E_INVALIDARG, with nothing changed, otherwise.
KVXRPC_API HRESULT WrapDeleteFolder(IMAPIFolder *parent, ULONG cbEntryId, ENTRYID *entryId, ULONG uiParam,
                                    IMAPIProgress *progress, ULONG flags);
KVXRPC_API HRESULT WrapEmptyFolder(IMAPIFolder *folder, ULONG uiParam, IMAPIProgress *progress, ULONG flags);
// The flags, with kItemProcSaveFlags added when the store runs the item pipeline and the item is
// one it must see: a receipt always; outside the initial sync (and, for a delegate store, only
// when rules fire on delegate items) a newly delivered item while local rules are on, unless it
// is read and rules do not fire on read items.
KVXRPC_API ULONG GetSaveChangesFlags(IMAPIProp *object, ULONG flags, BOOL initialSync, BOOL primaryStore,
                                     BOOL existingItem, BOOL delivered);
// The message class begins with "Report.IPM.Note." (case-sensitive).
KVXRPC_API BOOL IsReceipt(IMAPIProp *object);
// Logs the object's last-error details of the failed call.
KVXRPC_API void ProcessLastError(IMAPIProp *object, HRESULT hr, const wchar_t *function, int line);

}  // namespace Korvex::Mapi
