#include "Requests/GetAppointmentResponse.h"

namespace Korvex::Rpc {

GetAppointmentResponse::GetAppointmentResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
