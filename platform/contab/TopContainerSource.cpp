#include "TopContainerSource.h"

#include "CNewContainer.h"
#include "PropList.h"
#include "profile/TableRows.h"

#include <mapitags.h>

namespace KvxContab {

using KvxPlatform::HResultError;

ComPtr<IABContainer> TopContainerSource::Open(std::shared_ptr<ContabSession> session)
{
    const std::vector<BYTE> top = ContabIds::Top();
    const MAPIUID &provider = ContabIds::ProviderUid();
    PropList values;
    values.Bytes(PROP_ID(PR_ENTRYID), top)
        .Bytes(PROP_ID(PR_RECORD_KEY), top)
        .Long(PROP_ID(PR_OBJECT_TYPE), MAPI_ABCONT)
        .Text(PROP_ID(PR_DISPLAY_NAME_W), kName)
        .Long(PROP_ID(PR_CONTAINER_FLAGS), AB_SUBCONTAINERS | AB_MODIFIABLE)
        .Long(PROP_ID(PR_DISPLAY_TYPE), DT_NOT_SPECIFIC)
        .Bytes(PROP_ID(PR_AB_PROVIDER_ID), provider.ab, sizeof provider.ab);
    return Container(new TopContainerSource(std::move(session)), values.ReadOnly().Get());
}

STDMETHODIMP TopContainerSource::GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    if (m_session->Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    return HResultError::Guard([&] {
        const MAPIUID &provider = ContabIds::ProviderUid();
        std::vector<KvxMapi::Profiles::TableRow> rows;
        LONG ordinal = 0;
        for (const auto &r : m_session->Records()) {
            const std::vector<BYTE> id = ContabIds::Container(r.key);
            rows.emplace_back();
            rows.back()
                .Long(PR_ROWID, ordinal++)
                .Bytes(PR_ENTRYID, id.data(), id.size())
                .Bytes(PR_INSTANCE_KEY, r.key.data(), r.key.size())
                .Bytes(kFolderId, r.folderId.data(), r.folderId.size())
                .Long(kSupportMask, r.supportMask)
                .Text(kStoreName, r.storeName)
                .Text(kFolderName, r.folderName)
                .Text(PR_DISPLAY_NAME_W, r.displayName)
                .Bool(kShown, r.shown)
                .Bytes(PR_STORE_ENTRYID, r.storeId.data(), r.storeId.size())
                .Long(PR_DISPLAY_TYPE, DT_NOT_SPECIFIC)
                .Long(PR_CONTAINER_FLAGS, AB_RECIPIENTS | AB_MODIFIABLE)
                .Long(PR_DEPTH, 0)
                .Long(PR_OBJECT_TYPE, MAPI_ABCONT)
                .Bytes(PR_AB_PROVIDER_ID, provider.ab, sizeof provider.ab);
        }
        return KvxMapi::Profiles::MakeTableView(
            PR_INSTANCE_KEY,
            {PR_ENTRYID, kFolderId, kSupportMask, kStoreName, kFolderName, PR_DISPLAY_NAME_W, kShown, PR_STORE_ENTRYID,
             PR_DISPLAY_TYPE, PR_CONTAINER_FLAGS, PR_DEPTH, PR_OBJECT_TYPE, PR_INSTANCE_KEY},
            ulFlags, rows, lppTable, PR_ROWID);
    });
}

STDMETHODIMP TopContainerSource::CreateEntry(ULONG cbEntryID, LPENTRYID, ULONG, LPMAPIPROP *lppMAPIPropEntry)
{
    // Containers are made from their properties alone: there is no template to copy.
    if (cbEntryID) {
        return MAPI_E_NO_SUPPORT;
    }
    if (m_session->Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    return HResultError::Guard([&] {
        *lppMAPIPropEntry = CNewContainer::Create(m_session).Detach();
        return S_OK;
    });
}

STDMETHODIMP TopContainerSource::DeleteEntries(LPENTRYLIST lpEntries, ULONG)
{
    if (m_session->Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    return HResultError::Guard([&]() -> HRESULT {
        std::vector<Key> keys;
        for (ULONG i = 0; i < lpEntries->cValues; ++i) {
            const SBinary &id = lpEntries->lpbin[i];
            auto parsed = ContabIds::Parse(id.lpb, id.cb);
            if (parsed && parsed->kind == IdKind::Container) {
                Key key{};
                std::copy(parsed->payload.begin(), parsed->payload.end(), key.begin());
                keys.push_back(key);
            }
        }
        const size_t removed = keys.empty() ? 0 : m_session->Remove(keys);
        return removed == lpEntries->cValues ? S_OK : MAPI_W_PARTIAL_COMPLETION;
    });
}

}  // namespace KvxContab
