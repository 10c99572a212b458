// Several calls in one envelope: AppendRequest moves a built request's call element into the
// "BatchRequest" element of this envelope with the attribute requestId, by which the caller finds
// its answer (or its soap:Fault) in the batch answer.
//   BatchRequest batch;
//   batch.AppendRequest(action, 0);
//   batch.AppendRequest(addMessage, 1);
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API BatchRequest : public Request {
public:
    BatchRequest();
    // A copy holds its own reference to the batch element of the shared document.
    BatchRequest(const BatchRequest &other);
    BatchRequest &operator=(const BatchRequest &other);
    ~BatchRequest() override;

    // Moves the request's call element here (its body is empty afterwards; its header is not
    // carried over) and returns the HRESULT of the move; failures are logged.
    HRESULT AppendRequest(const Request &request, LONGLONG id);

    // The batch element's XML text as a BSTR the caller frees.
    HRESULT GetRequestXML(BSTR *xml) const;

private:
    IXMLDOMElement *m_pBatch = nullptr;
};

}  // namespace Korvex::Rpc
