#include "Selection.h"

#include "ClientItem.h"
#include "Explorer.h"

namespace KvxClient {

using KvxPlatform::HResultError;

const MemberList<Selection> &Selection::Members()
{
    static const MemberList<Selection> members = {
        {L"Count", 0, 0, 0, &Selection::Count},
        {L"Item", 0, 1, 1, &Selection::Item},
    };
    return members;
}

ComPtr<Selection> Selection::Make(std::shared_ptr<ClientHost> host, Explorer *explorer, ComPtr<IMsgStore> store,
                                  Bytes storeId, std::vector<Bytes> entryIds, ComPtr<ClientItem> occurrence)
{
    ComPtr<Selection> selection(new Selection(std::move(host)));
    selection->m_explorer = ComPtr<IDispatch>(explorer->NewRef());
    selection->m_store = std::move(store);
    selection->m_storeId = std::move(storeId);
    selection->m_entryIds = std::move(entryIds);
    selection->m_occurrence = std::move(occurrence);
    return selection;
}

IDispatch *Selection::ParentObject() const { return ComPtr<IDispatch>(m_explorer).Detach(); }

void Selection::Count(DispCall &call)
{
    call.ReturnLong(m_occurrence ? 1 : static_cast<long>(m_entryIds.size()));
}

void Selection::Item(DispCall &call)
{
    const long at = call.Long(0);
    const long count = m_occurrence ? 1 : static_cast<long>(m_entryIds.size());
    if (at < 1 || at > count) {
        throw HResultError(DISP_E_BADINDEX);
    }
    if (m_occurrence) {
        call.ReturnObject(ComPtr<ClientItem>(m_occurrence).Detach());
        return;
    }
    call.ReturnObject(ClientItem::Make(Host(), m_store, m_storeId, m_entryIds[static_cast<size_t>(at - 1)]).Detach());
}

}  // namespace KvxClient
