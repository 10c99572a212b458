#include "Requests/SetAppointmentResponse.h"

namespace Korvex::Rpc {

SetAppointmentResponse::SetAppointmentResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
