#include "Requests/GetWhiteBlackListResponse.h"

namespace Korvex::Rpc {

GetWhiteBlackListResponse::GetWhiteBlackListResponse(IXMLDOMDocument2 *document) : WhiteBlackListResponseBase(document)
{
}

int GetWhiteBlackListResponse::Consume(WhiteBlackListConsumer *consumer)
{
    return WhiteBlackListResponseBase::Consume(consumer, L"GetWhiteBlackListResponse");
}

}  // namespace Korvex::Rpc
