// The answer to SetAppointmentRequest and SetTaskRequest: the id of the stored item (apptId of a
// SetAppointmentResponse, calItemId of a SetTaskResponse).
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API SetAppointmentResponse : public Response {
public:
    explicit SetAppointmentResponse(IXMLDOMDocument2 *document);

    // 0 when the answer lacks the id.
    long ApptDefaultId() const { return m_lApptDefaultId; }

private:
    long m_lApptDefaultId = 0;
};

}  // namespace Korvex::Rpc
