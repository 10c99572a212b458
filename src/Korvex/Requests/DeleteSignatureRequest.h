// Deletes one signature, selected by name (byName nonzero) or by id.
#pragma once

#include "Requests/SignatureRequestBase.h"

namespace Korvex::Rpc {

class KVXRPC_API DeleteSignatureRequest : public SignatureRequestBase {
public:
    DeleteSignatureRequest(const wchar_t *value, int byName);
};

}  // namespace Korvex::Rpc
