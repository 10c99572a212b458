// A meeting's two identities: the server's iCalendar UID (a text) and Outlook's global object id
// (binary: a 16-byte class id, the instance date, a creation time and the data). A UID that did
// not come from Outlook travels inside an id as "vCal-Uid" data; an Outlook id travels as its
// upper-case hex text. Ids and texts returned in an SBinary or as char* are MAPI buffers, freed
// with Memory::FreeBuffer.
//   SBinary id{};
//   if (ICalUidToOlkUid("040000008200E00074C5B7101A82E008...", id)) { ...; Memory::FreeBuffer(id.lpb); }
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxExports.h"

namespace Korvex::Mapi {

// A new global object id whose data is the given bytes; the creation time is now (UTC), or 0 when
// zeroTime is set. The size is the data size + 40.
KVXRPC_API HRESULT CreateOutlookUid(ULONG *size, LPBYTE *bytes, const SBinary &data, int zeroTime);

// The global object id of a UID: the UID's own bytes when it is the hex text of an Outlook id,
// otherwise a new id holding the UID as vCal-Uid data. 1 on success, 0 when the UID is null or
// memory runs out.
KVXRPC_API int ICalUidToOlkUid(const char *uid, SBinary &id);
// The same for one occurrence: the year (big-endian), month and day in bytes 16 to 19. An id
// shorter than 21 bytes is left without a date (an error line).
KVXRPC_API int ICalUidToOlkUid(const char *uid, SBinary &id, unsigned short year, unsigned long month,
                               unsigned short day);
// The UID text of a global object id: the vCal-Uid text it carries, or its upper-case hex text.
// Null when memory runs out.
KVXRPC_API char *OlkUidToICalUid(const SBinary &id);

// Pairs of hex digits (either case, high digit first) into the buffer, or into a new array
// (delete[]) of half the text length rounded up when none is given; a last odd digit is a high
// half. Null, and nothing allocated, for a text holding anything but hex digits.
KVXRPC_API LPBYTE HexDecodeA(const char *hex, LPBYTE buffer = nullptr);
// Upper-case hex text with a terminating zero, into the buffer (twice the count plus one) or into
// a new array (delete[]) when none is given.
KVXRPC_API char *HexEncodeA(const BYTE *bytes, ULONG count, char *buffer = nullptr);

}  // namespace Korvex::Mapi
