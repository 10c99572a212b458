// The access object of one folder of the local store: its name, kind and state, the server ids of
// its messages and sub-folders, moves, copies and deletes of its items, its grants and the user's
// own rights, the local-only mark, and the reserved-name markers that keep a sub-folder name from
// being reused. Every write goes through the guarded writes; a change to the folder's contents
// refreshes its modification time.
//   Folder folder(&entryId, store);
//   Folder::IdList *ids = nullptr;
//   if (folder.MessageIds(&ids)) { ... }
//   folder.FreeIds(ids);
// Operations on an empty object log "invalid inner pointer" and answer their "empty" value; none
// throws. The virtual operations keep their order: derived classes rely on it.
#pragma once

#include <vector>

#include "Mapi/ACL.h"
#include "Mapi/KorvexMailItem.h"

namespace Korvex::Mapi {

class KVXRPC_API Folder : public KorvexMailItem {
public:
    // Server ids, owned by the caller until given back to FreeIds.
    using IdList = std::vector<long>;

    // The message class of the hidden messages that reserve a sub-folder name.
    static constexpr const wchar_t *kReservedNameClass = L"IPM.Korvex.Reserved.Folder.Name";

    // Opens the folder through the store.
    Folder(SBinary *entryId, IMsgStore *store);
    // Over an open folder (one reference is added).
    Folder(IMAPIFolder *folder, IMsgStore *store);
    // A second access object over the same folder and store.
    Folder(const Folder &other);
    Folder &operator=(const Folder &) = delete;

    // PR_DISPLAY_NAME_W, saved when the write succeeds; MAPI_E_COLLISION when a sibling has it.
    virtual HRESULT Update(wchar_t *name);
    // TRUE only when MAPI answers S_OK (a warning counts as failure).
    virtual BOOL MoveMessage(ULONG cb, BYTE *entryId, Folder &target);
    virtual BOOL MoveFolder(ULONG cb, BYTE *entryId, Folder &target);
    // A saved copy of the message in this folder, owned by the caller; null on failure.
    virtual IMessage *CopyMessage(ULONG cb, BYTE *entryId);
    virtual void DeleteMessage(ULONG cb, BYTE *entryId);
    // The sub-folder with everything it holds.
    virtual HRESULT DeleteFolder(ULONG cb, BYTE *entryId);
    // A copy the caller frees with Memory::FreeBuffer; "(null)" when there is no name.
    virtual HRESULT FolderName(wchar_t **out);
    virtual HRESULT IsSearchFolder(int *out);
    virtual HRESULT IsHiddenFolder(int *out);
    // "contact", "appointment", "task" or "document" (any case); anything else is mail.
    virtual void SetContainerClass(wchar_t *kind);
    // The grants; guest passwords come back in clear (one that does not unprotect reads empty).
    virtual ACL Acl();
    // Keeps the grants; passwords are stored protected for the user.
    virtual void Acl(const ACL &acl);
    virtual void Ace(ULONG rights);
    // The user's rights: 255 on a folder the server does not know and no rights are kept for.
    virtual ULONG Ace();
    // The server ids of the messages (private ones only), in table order.
    virtual BOOL MessageIds(IdList **out);
    virtual BOOL PrivateMessageIds(IdList **out);
    // The server ids of the sub-folders, depth first when recursive; sub-trees without a server id
    // are left out.
    virtual BOOL SubFolderIds(IdList **out, BOOL recursive);
    virtual void FreeIds(IdList *ids);
    // S_OK when a sub-folder has the name (any case), its entry id in out when given (the caller
    // frees it with Memory::FreeBuffer); E_FAIL when none has.
    virtual HRESULT GetSubFolderByName(wchar_t *name, SBinary *out);
    virtual bool IsRootFolder();
    virtual bool IsIpmRootFolder();
    virtual BOOL IsLocalFolder();
    // Marking local always works down the tree; unmarking only when recursive.
    virtual void SetLocalFolder(BOOL local, BOOL recursive);
    // A hidden marker reserving the name for the server item; TRUE when one exists or was made
    // (a new one is handed out in *out, owned by the caller).
    virtual BOOL CreateReservedSubFoldNameAssocMsg(wchar_t *name, long serverId, IMessage **out);
    virtual BOOL ExistsReservedSubFoldNameAssocMsg(wchar_t *name);
    // The IPM subtree or a folder below it.
    virtual BOOL IsIPMSubtreeFolderDescendent();
    // Drops the number a collision rename appended, when no sibling has the name without it.
    virtual void RestoreOriginalName();
    virtual bool IsDraftsFolder();
    virtual bool IsTrashFolder();

    Mail::MailItemType GetContainerClass();

protected:
    virtual BOOL SubFolderIdsInternal(IdList *ids, BOOL recursive);

private:
    // The inner object is a folder (the constructors see to it).
    IMAPIFolder *MapiFolder() const { return static_cast<IMAPIFolder *>(m_pInner); }
    // Reads the server ids of the contents table, restricted when asked.
    BOOL ContentIds(IdList **out, SRestriction *restriction, const wchar_t *function);
    // The write of one property with WrapSetProps, then a save.
    HRESULT WriteAndSave(ULONG count, SPropValue *values, const wchar_t *function, const wchar_t *writeFailure,
                         const wchar_t *saveFailure);
    void Touch();
};

}  // namespace Korvex::Mapi
