// Items: the messages of a folder through its contents table; Item by position from 1.
#pragma once

#include "ClientFolder.h"

namespace KvxClient {

class ItemList final : public DispatchObject<ItemList> {
public:
    static bool AnswersId(REFIID riid) { return riid == IID_OlkItems; }
    static const MemberList<ItemList> &Members();

    static ComPtr<ItemList> Of(std::shared_ptr<ClientHost> host, ClientFolder *folder);

    long ClassId() const { return 16; }  // olItems
    IDispatch *ParentObject() const { return ComPtr<ClientFolder>(m_folder).Detach(); }
    const wchar_t *Kind() const { return L"Items"; }

private:
    explicit ItemList(std::shared_ptr<ClientHost> host) : DispatchObject(std::move(host)) {}
    IMAPITable *Table();

    void Count(DispCall &call);
    void Item(DispCall &call);

    ComPtr<ClientFolder> m_folder;
    ComPtr<IMAPITable> m_table;
};

}  // namespace KvxClient
