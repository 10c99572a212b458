#include "Requests/CreateContactResponse.h"

#include "Requests/AnswerValues.h"

namespace Korvex::Rpc {

CreateContactResponse::CreateContactResponse(IXMLDOMDocument2 *document)
    : Response(document), m_lId(AnswerValues::Long(document, L"//mail:cn", L"id", 0))
{
}

}  // namespace Korvex::Rpc
