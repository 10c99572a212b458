// FILETIME conversions between UTC and the local time of a zone (null: the machine's current
// zone), in place. A time that cannot be converted is left as it was.
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Mapi {

KVXRPC_API void UTCFileTimeToTzLocal(FILETIME *time, const TIME_ZONE_INFORMATION *zone);
KVXRPC_API void TzLocalFileTimeToUTC(FILETIME *time, const TIME_ZONE_INFORMATION *zone);

}  // namespace Korvex::Mapi
