// GetIDsFromNames and GetNamesFromIDs of every object of a store, over the store's named-property
// map. Names of the PS_MAPI set stand for the property ids below 0x8000 themselves.
#pragma once

#include "Session.h"

namespace KvxPst {

class NameLookup {
public:
    static HRESULT IdsFromNames(Session &session, ULONG count, LPMAPINAMEID *names, ULONG flags,
                                LPSPropTagArray *tags);
    static HRESULT NamesFromIds(Session &session, LPSPropTagArray *tags, LPGUID propSet, ULONG *count,
                                LPMAPINAMEID **names);
};

}  // namespace KvxPst
