// Runs a message service's entry (MSGSERVICEENTRY) the way MAPI does during configuration: on the
// calling thread, with a support object whose own section is the service's and an IProviderAdmin for
// the service. Nothing is held while it runs, so the entry may call back into profile administration
// (and so re-enter an entry) on the same thread.
#pragma once

#include "profile/Profile.h"

#include <mapispi.h>

namespace KvxMapi::Support {

struct ServiceEntryResult {
    bool ran = false;  // false: the service has no entry, or its module or entry is missing
    bool missing = false;  // the module or the entry could not be found
    HRESULT hr = S_OK;
};

class ServiceEntryCall {
public:
    static ServiceEntryResult Run(const std::wstring &profile, const Profiles::ServiceRecord &service,
                                  ULONG_PTR uiParam, ULONG flags, ULONG context, ULONG cValues, LPSPropValue props,
                                  LPMAPIERROR *mapiError);
};

}  // namespace KvxMapi::Support
