#include "Requests/WhiteBlackListResponseBase.h"

namespace Korvex::Rpc {

WhiteBlackListResponseBase::WhiteBlackListResponseBase(IXMLDOMDocument2 *document) : Response(document)
{
}

int WhiteBlackListResponseBase::Consume(WhiteBlackListConsumer *, const wchar_t *)
{
    return 0;
}

}  // namespace Korvex::Rpc
