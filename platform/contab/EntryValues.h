// The properties of the entries the provider opens. A mail user or list made from an item has the
// item's own properties, and over them the values of its address-book row (ContactRows); a one-off
// mail user has its display name (its address when it names none), address type and address.
#pragma once

#include "ContabIds.h"
#include "OneOffId.h"
#include "PropList.h"
#include "common/ComPtr.h"

#include <mapidefs.h>

#include <vector>

namespace KvxContab {

class EntryValues {
public:
    // Throws MAPI_E_NOT_FOUND when the item gives no row for the slot.
    static KvxPlatform::ComPtr<IMAPIProp> FromItem(IMessage *item, ULONG slot, const Key &container);
    static KvxPlatform::ComPtr<IMAPIProp> FromOneOff(const std::vector<BYTE> &entryId, const OneOffId &oneOff);
    // A one-off's values, as its mail user and its row in a list's table have them.
    static void OneOff(PropList &values, const std::vector<BYTE> &entryId, const OneOffId &oneOff);
};

}  // namespace KvxContab
