#include "ProviderRootSource.h"

#include "PropList.h"
#include "TopContainerSource.h"
#include "profile/TableRows.h"

#include <mapitags.h>

namespace KvxContab {

using KvxPlatform::HResultError;

ComPtr<IABContainer> ProviderRootSource::Open(std::shared_ptr<ContabSession> session)
{
    PropList values;
    values.Long(PROP_ID(PR_OBJECT_TYPE), MAPI_ABCONT)
        .Text(PROP_ID(PR_DISPLAY_NAME_W), L"")
        .Long(PROP_ID(PR_CONTAINER_FLAGS), AB_SUBCONTAINERS | AB_UNMODIFIABLE)
        .Long(PROP_ID(PR_DISPLAY_TYPE), DT_NOT_SPECIFIC);
    return Container(new ProviderRootSource(std::move(session)), values.ReadOnly().Get());
}

STDMETHODIMP ProviderRootSource::GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    return HResultError::Guard([&] {
        const std::vector<BYTE> top = ContabIds::Top();
        const MAPIUID &provider = ContabIds::ProviderUid();
        std::vector<KvxMapi::Profiles::TableRow> rows(1);
        rows[0]
            .Bytes(PR_ENTRYID, top.data(), top.size())
            .Bytes(PR_INSTANCE_KEY, top.data(), top.size())
            .Text(PR_DISPLAY_NAME_W, TopContainerSource::kName)
            .Long(PR_DEPTH, 0)
            .Long(PR_CONTAINER_FLAGS, AB_SUBCONTAINERS | AB_MODIFIABLE)
            .Long(PR_DISPLAY_TYPE, DT_NOT_SPECIFIC)
            .Long(PR_OBJECT_TYPE, MAPI_ABCONT)
            .Bytes(PR_AB_PROVIDER_ID, provider.ab, sizeof provider.ab);
        return KvxMapi::Profiles::MakeTableView(PR_INSTANCE_KEY,
                                                {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_DEPTH, PR_CONTAINER_FLAGS,
                                                 PR_DISPLAY_TYPE, PR_OBJECT_TYPE, PR_AB_PROVIDER_ID, PR_INSTANCE_KEY},
                                                ulFlags, rows, lppTable);
    });
}

}  // namespace KvxContab
