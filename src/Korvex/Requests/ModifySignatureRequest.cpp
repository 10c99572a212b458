#include "Requests/ModifySignatureRequest.h"

#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"

namespace Korvex::Rpc {

ModifySignatureRequest::ModifySignatureRequest(SignatureProvider *provider, const wchar_t *name)
    : SignatureRequestBase(L"ModifySignatureRequest")
{
    CLogBlock block(Util::LogBits::AreaGeneral, Util::LogBits::FnInternal,
                    L"Korvex::Rpc::ModifySignatureRequest::ModifySignatureRequest", L"");
    WriteCall(L"name", name, provider, Contents::PlainOnly);
}

}  // namespace Korvex::Rpc
