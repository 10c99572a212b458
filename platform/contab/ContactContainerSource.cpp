#include "ContactContainerSource.h"

#include "ContactRowSource.h"
#include "PropList.h"
#include "TopContainerSource.h"
#include "profile/TableRows.h"

#include <mapitags.h>

namespace KvxContab {

using KvxPlatform::HResultError;

ContactContainerSource::ContactContainerSource(std::shared_ptr<ContabSession> session, const ContainerRecord &record,
                                               ComPtr<IMAPIFolder> folder)
    : ContainerSourceBase(std::move(session)),
      m_key(record.key),
      m_folder(std::move(folder)),
      m_schema(ContactSchema::Resolve(m_folder.Get()))
{
}

ComPtr<IABContainer> ContactContainerSource::Open(std::shared_ptr<ContabSession> session,
                                                  const ContainerRecord &record)
{
    ComPtr<IMAPIFolder> folder = session->Folder(record);
    const std::vector<BYTE> id = ContabIds::Container(record.key);
    const MAPIUID &provider = ContabIds::ProviderUid();
    PropList values;
    values.Bytes(PROP_ID(PR_ENTRYID), id)
        .Bytes(PROP_ID(PR_RECORD_KEY), id)
        .Long(PROP_ID(PR_OBJECT_TYPE), MAPI_ABCONT)
        .Text(PROP_ID(PR_DISPLAY_NAME_W), record.displayName)
        .Bool(PROP_ID(kMultiAddressFlag), true)
        .Long(PROP_ID(PR_DISPLAY_TYPE), DT_NOT_SPECIFIC)
        .Long(PROP_ID(PR_CONTAINER_FLAGS), AB_RECIPIENTS | AB_MODIFIABLE)
        .Bytes(PROP_ID(PR_AB_PROVIDER_ID), provider.ab, sizeof provider.ab)
        .Bytes(PROP_ID(TopContainerSource::kFolderId), record.folderId)
        .Long(PROP_ID(TopContainerSource::kSupportMask), record.supportMask)
        .Text(PROP_ID(TopContainerSource::kStoreName), record.storeName)
        .Text(PROP_ID(TopContainerSource::kFolderName), record.folderName)
        .Bytes(PROP_ID(PR_STORE_ENTRYID), record.storeId);
    return Container(new ContactContainerSource(std::move(session), record, std::move(folder)),
                     values.ReadOnly().Get());
}

STDMETHODIMP ContactContainerSource::GetContentsTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    if (m_session->Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    return ContactRowSource::CreateTable(m_folder.Get(), m_schema, m_key, ulFlags, lppTable);
}

STDMETHODIMP ContactContainerSource::GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    // A contact folder's address book has no containers below it.
    return HResultError::Guard([&] {
        std::vector<KvxMapi::Profiles::TableRow> none;
        return KvxMapi::Profiles::MakeTableView(PR_INSTANCE_KEY,
                                                {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_DEPTH, PR_CONTAINER_FLAGS,
                                                 PR_DISPLAY_TYPE, PR_OBJECT_TYPE, PR_INSTANCE_KEY},
                                                ulFlags, none, lppTable);
    });
}

}  // namespace KvxContab
