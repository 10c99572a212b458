// The service entry of the contacts address book (ServiceEntry). The service keeps its state in its
// provider's profile section, the one whose PR_PROVIDER_DLL_NAME names "contab.dll": the sort flag
// (kSortFlag, FALSE when the service is created; ConfigureMsgService may set it) and the list of
// registered containers (ContainerList), which goes with the section when the service is deleted.
// There is no configuration sheet: configuring without values changes nothing.
#pragma once

#include <windows.h>
#include <mapispi.h>

namespace KvxContab {

class ContabService {
public:
    static constexpr ULONG kSortFlag = PROP_TAG(PT_BOOLEAN, 0x6602);

    static HRESULT Run(LPMAPISUP support, ULONG context, ULONG cValues, LPSPropValue props, LPPROVIDERADMIN admin,
                       LPMAPIERROR *error);
};

}  // namespace KvxContab
