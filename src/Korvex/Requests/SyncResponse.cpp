#include "Requests/SyncResponse.h"

#include "Requests/AnswerValues.h"

namespace Korvex::Rpc {

SyncResponse::SyncResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

wchar_t *SyncResponse::SyncToken() const
{
    return AnswerValues::MapiString(GetDocument(), L"//mail:SyncResponse", L"token");
}

}  // namespace Korvex::Rpc
