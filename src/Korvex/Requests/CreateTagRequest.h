// Creates a tag, with its colour unless the colour is 0xFFFFFFFF.
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API CreateTagRequest : public Request {
public:
    // color: a COLORREF (red in the lowest byte).
    CreateTagRequest(const wchar_t *name, unsigned long color);
};

}  // namespace Korvex::Rpc
