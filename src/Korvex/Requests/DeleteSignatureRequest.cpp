#include "Requests/DeleteSignatureRequest.h"

namespace Korvex::Rpc {

DeleteSignatureRequest::DeleteSignatureRequest(const wchar_t *value, int byName)
    : SignatureRequestBase(L"DeleteSignatureRequest")
{
    WriteCall(byName ? L"name" : L"id", value, nullptr, Contents::ByType);
}

}  // namespace Korvex::Rpc
