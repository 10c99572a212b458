// Whether a batch of notifications holds the completion of the search in one search folder; the
// entry ids are compared by the object given (a store or a support object).
#pragma once

#include <mapidefs.h>

#include "Mapi/CEntryID.h"

namespace Korvex::Mapi {

template <typename Comparer>
bool NamesSearchComplete(Comparer *comparer, ULONG count, const NOTIFICATION *notifications, const CEntryID &folder)
{
    if (!comparer || !notifications || folder.IsEmpty()) {
        return false;
    }
    for (ULONG i = 0; i < count; ++i) {
        const NOTIFICATION &notification = notifications[i];
        if (notification.ulEventType != fnevSearchComplete) {
            continue;
        }
        ULONG same = FALSE;
        if (SUCCEEDED(comparer->CompareEntryIDs(notification.info.obj.cbEntryID, notification.info.obj.lpEntryID,
                                                folder, folder, 0, &same)) &&
            same) {
            return true;
        }
    }
    return false;
}

}  // namespace Korvex::Mapi
