// One appointment, or with the task flag one task, in full (sync form).
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API GetAppointmentRequest : public Request {
public:
    GetAppointmentRequest(long itemId, int task);
};

}  // namespace Korvex::Rpc
