// The provider table of profile administration: PR_INSTANCE_KEY and PR_PROVIDER_UID (the provider's
// section), PR_SERVICE_UID, PR_SERVICE_NAME, PR_RESOURCE_TYPE, PR_RESOURCE_FLAGS, PR_DISPLAY_NAME,
// PR_PROVIDER_DISPLAY, PR_PROVIDER_DLL_NAME, PR_PROVIDER_ORDINAL.
#pragma once

#include "Profile.h"

#include <mapidefs.h>

namespace KvxMapi::Profiles {

HRESULT MakeProviderTable(const std::vector<ProviderRecord> &providers, ULONG flags, LPMAPITABLE *table);

}  // namespace KvxMapi::Profiles
