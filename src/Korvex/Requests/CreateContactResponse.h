// The answer to CreateContactRequest: the new contact's id.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API CreateContactResponse : public Response {
public:
    explicit CreateContactResponse(IXMLDOMDocument2 *document);

    // 0 when the answer lacks it or it is not a number.
    long Id() const { return m_lId; }

private:
    long m_lId = 0;
};

}  // namespace Korvex::Rpc
