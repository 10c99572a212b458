#include "Requests/CreateSignatureRequest.h"

#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"

namespace Korvex::Rpc {

CreateSignatureRequest::CreateSignatureRequest(SignatureProvider *provider, const wchar_t *name)
    : SignatureRequestBase(L"CreateSignatureRequest")
{
    CLogBlock block(Util::LogBits::AreaGeneral, Util::LogBits::FnInternal,
                    L"Korvex::Rpc::CreateSignatureRequest::CreateSignatureRequest", L"");
    WriteCall(L"name", name, provider, Contents::ByType);
}

}  // namespace Korvex::Rpc
