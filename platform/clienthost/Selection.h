// Selection: the items selected in an explorer, as entry ids of the folder's store (or one
// occurrence); each Item is made when asked for, its message opened on first use.
#pragma once

#include "DispatchObject.h"

namespace KvxClient {

class ClientItem;
class Explorer;

class Selection final : public DispatchObject<Selection> {
public:
    static bool AnswersId(REFIID riid) { return riid == IID_OlkSelection; }
    static const MemberList<Selection> &Members();

    static ComPtr<Selection> Make(std::shared_ptr<ClientHost> host, Explorer *explorer, ComPtr<IMsgStore> store,
                                  Bytes storeId, std::vector<Bytes> entryIds, ComPtr<ClientItem> occurrence);

    long ClassId() const { return 74; }  // olSelection
    IDispatch *ParentObject() const;
    const wchar_t *Kind() const { return L"Selection"; }

private:
    explicit Selection(std::shared_ptr<ClientHost> host) : DispatchObject(std::move(host)) {}

    void Count(DispCall &call);
    void Item(DispCall &call);

    ComPtr<IDispatch> m_explorer;
    ComPtr<IMsgStore> m_store;
    Bytes m_storeId;
    std::vector<Bytes> m_entryIds;
    ComPtr<ClientItem> m_occurrence;
};

}  // namespace KvxClient
