#include "Requests/AddMsgResponse.h"

#include "Requests/AnswerValues.h"

namespace Korvex::Rpc {

AddMsgResponse::AddMsgResponse(IXMLDOMDocument2 *document)
    : Response(document), m_lId(AnswerValues::Long(document, L"//mail:m", L"id", 0))
{
}

}  // namespace Korvex::Rpc
