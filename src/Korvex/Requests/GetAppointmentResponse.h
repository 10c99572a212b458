// The answer to GetAppointmentRequest and GetTaskRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API GetAppointmentResponse : public Response {
public:
    explicit GetAppointmentResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
