// The answer to SetAppointmentRequest and SetTaskRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API SetAppointmentResponse : public Response {
public:
    explicit SetAppointmentResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
