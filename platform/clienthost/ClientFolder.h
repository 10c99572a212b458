// MAPIFolder: a folder of a store by entry id, its MAPI folder opened on first use (best access).
#pragma once

#include "DispatchObject.h"

namespace KvxClient {

// Answered by this host's folders only (as their IDispatch), so that a folder handed to a member
// is known to be one.
extern const IID IID_IKvxClientFolder;

class ClientFolder final : public DispatchObject<ClientFolder> {
public:
    static bool AnswersId(REFIID riid) { return riid == IID_OlkMAPIFolder || riid == IID_IKvxClientFolder; }
    static const MemberList<ClientFolder> &Members();

    static ComPtr<ClientFolder> Make(std::shared_ptr<ClientHost> host, ComPtr<IMsgStore> store, Bytes storeId,
                                     Bytes entryId);
    // The entry id of a default folder (olFolderInbox 6, olFolderCalendar 9, ...) of the store;
    // E_INVALIDARG for a kind it does not know.
    static Bytes DefaultFolderId(IMsgStore *store, long kind);

    long ClassId() const { return 2; }  // olFolder
    IDispatch *ParentObject();
    const wchar_t *Kind() const { return L"MAPIFolder"; }

    IMAPIFolder *Folder();
    IMsgStore *Store() const { return m_store.Get(); }
    const Bytes &StoreId() const { return m_storeId; }
    const Bytes &EntryId() const { return m_entryId; }
    std::wstring Name();
    std::wstring Path();

private:
    ClientFolder(std::shared_ptr<ClientHost> host, ComPtr<IMsgStore> store, Bytes storeId, Bytes entryId);
    bool IsSubtreeRoot();

    void GetName(DispCall &call);
    void GetEntryId(DispCall &call);
    void GetStoreId(DispCall &call);
    void FolderPath(DispCall &call);
    void DefaultItemType(DispCall &call);
    void Folders(DispCall &call);
    void Items(DispCall &call);
    void MapiObject(DispCall &call);

    ComPtr<IMsgStore> m_store;
    Bytes m_storeId;
    Bytes m_entryId;
    ComPtr<IMAPIFolder> m_folder;
};

}  // namespace KvxClient
