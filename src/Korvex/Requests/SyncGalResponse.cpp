#include "Requests/SyncGalResponse.h"

#include "Requests/AnswerValues.h"

namespace Korvex::Rpc {

SyncGalResponse::SyncGalResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

wchar_t *SyncGalResponse::SyncToken() const
{
    return AnswerValues::MapiString(GetDocument(), L"//account:SyncGalResponse", L"token");
}

}  // namespace Korvex::Rpc
