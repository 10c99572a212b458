// The mailbox's changes since a sync token, limited to one folder and, for calendars, to items
// after a cut-off some days back.
//   SyncRequest request(L"4711", 2, 30);   // <SyncRequest token="4711" l="2" calCutoff="..."/>
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API SyncRequest : public Request {
public:
    // A null token writes no token, folder 0 or less no l, 0 days no calCutoff.
    explicit SyncRequest(const wchar_t *token = nullptr, long folderId = 0, unsigned long calendarCutoffDays = 0);

    // Now in whole seconds times 1000, less the days in milliseconds (an unsigned product).
    static long long CalendarCutoff(unsigned long days);

private:
    void InitSyncRequest(const wchar_t *token, long folderId, unsigned long calendarCutoffDays);
};

}  // namespace Korvex::Rpc
