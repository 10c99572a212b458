// Folders: the root folder of each store (NameSpace.Folders, in the stores table's order) or the
// subfolders of a folder (its hierarchy table); Item by position from 1 or by name without case.
#pragma once

#include "ClientFolder.h"

namespace KvxClient {

class FolderList final : public DispatchObject<FolderList> {
public:
    static bool AnswersId(REFIID riid) { return riid == IID_OlkFolders; }
    static const MemberList<FolderList> &Members();

    static ComPtr<FolderList> Roots(std::shared_ptr<ClientHost> host);
    static ComPtr<FolderList> Children(std::shared_ptr<ClientHost> host, ClientFolder *parent);

    long ClassId() const { return 15; }  // olFolders
    IDispatch *ParentObject() const;
    const wchar_t *Kind() const { return L"Folders"; }

private:
    explicit FolderList(std::shared_ptr<ClientHost> host) : DispatchObject(std::move(host)) {}
    // The folders now: (store id, folder id) pairs.
    std::vector<std::pair<Bytes, Bytes>> Entries() const;

    void Count(DispCall &call);
    void Item(DispCall &call);

    ComPtr<ClientFolder> m_parent;  // null: the stores' roots
};

}  // namespace KvxClient
