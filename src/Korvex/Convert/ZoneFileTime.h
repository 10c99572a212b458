// FILETIME conversions between UTC and the local time of a zone (null: the machine's current
// zone), in place. A time that cannot be converted is left as it was.
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Mail {
class TimeZone;
}

namespace Korvex::Mapi {

KVXRPC_API void UTCFileTimeToTzLocal(FILETIME *time, const TIME_ZONE_INFORMATION *zone);
KVXRPC_API void TzLocalFileTimeToUTC(FILETIME *time, const TIME_ZONE_INFORMATION *zone);
// The same for a zone of an item (null: the machine's current zone).
KVXRPC_API void UTCFileTimeToZoneLocal(FILETIME *time, const Mail::TimeZone *zone);

}  // namespace Korvex::Mapi
