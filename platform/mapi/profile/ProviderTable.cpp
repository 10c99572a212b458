#include "ProviderTable.h"

#include "TableRows.h"

#include <mapitags.h>

namespace KvxMapi::Profiles {

HRESULT MakeProviderTable(const std::vector<ProviderRecord> &providers, ULONG flags, LPMAPITABLE *table)
{
    std::vector<TableRow> rows;
    LONG ordinal = 0;
    for (const auto &p : providers) {
        TableRow row;
        row.Bytes(PR_INSTANCE_KEY, &p.uid, sizeof p.uid)
            .Bytes(PR_PROVIDER_UID, &p.uid, sizeof p.uid)
            .Bytes(PR_SERVICE_UID, &p.service, sizeof p.service)
            .Text(PR_SERVICE_NAME_W, p.serviceName)
            .Long(PR_RESOURCE_TYPE, static_cast<LONG>(p.resourceType))
            .Long(PR_RESOURCE_FLAGS, static_cast<LONG>(p.resourceFlags))
            .Text(PR_DISPLAY_NAME_W, p.displayName)
            .Text(PR_PROVIDER_DISPLAY_W, p.providerDisplay)
            .Text(PR_PROVIDER_DLL_NAME_W, p.dllName)
            .Long(PR_PROVIDER_ORDINAL, ordinal++);
        rows.push_back(std::move(row));
    }
    return MakeTableView(PR_INSTANCE_KEY,
                         {PR_INSTANCE_KEY, PR_PROVIDER_UID, PR_SERVICE_UID, PR_SERVICE_NAME_W, PR_RESOURCE_TYPE,
                          PR_RESOURCE_FLAGS, PR_DISPLAY_NAME_W, PR_PROVIDER_DISPLAY_W, PR_PROVIDER_DLL_NAME_W,
                          PR_PROVIDER_ORDINAL},
                         flags, rows, table, PR_PROVIDER_ORDINAL);
}

}  // namespace KvxMapi::Profiles
