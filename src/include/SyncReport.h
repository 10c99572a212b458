// What a store reports of its last sync run, for any MAPI client to read from the message store:
// two string-named properties in the system's property set.
//   "LastSyncResult" (PT_LONG)    the run's result: S_OK; E_SYNC_ABORTED (0x8F0C0001) when it was
//                                 stopped; else why it failed (a failed sign-in as the user
//                                 session names it: MAPI_E_LOGON_FAILED, a certificate fault, ...)
//   "LastSyncEnd"    (PT_SYSTIME) when the run ended (UTC)
// Beside them PR_KORVEX_SYNC_INPROGRESS (LID 0x8002) is TRUE while a run is under way and
// PR_KORVEX_LAST_SYNC_STATUS (LID 0x8000) is 2 once the initial sync is complete.
#pragma once

#include <windows.h>

namespace Korvex::SyncReport {

// PSETID_Korvex, {20022104-6842-430D-B19C-8739BFDB9188}.
inline constexpr GUID kPropertySet = {0x20022104, 0x6842, 0x430D, {0xB1, 0x9C, 0x87, 0x39, 0xBF, 0xDB, 0x91, 0x88}};
inline constexpr const wchar_t kResultName[] = L"LastSyncResult";
inline constexpr const wchar_t kEndName[] = L"LastSyncEnd";

}  // namespace Korvex::SyncReport
