// Sends an uploaded message without keeping a copy in Sent.
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API SendMsgRequest : public Request {
public:
    SendMsgRequest(const wchar_t *uploadId, unsigned long suid, int calendarSentByFixup, int calendarForward);
};

}  // namespace Korvex::Rpc
