#include "Requests/GetSignaturesRequest.h"

namespace Korvex::Rpc {

GetSignaturesRequest::GetSignaturesRequest() : SignatureRequestBase(L"GetSignaturesRequest")
{
    WriteCall(nullptr, nullptr, nullptr, Contents::ByType);
}

}  // namespace Korvex::Rpc
