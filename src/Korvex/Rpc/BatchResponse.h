// The answer to a BatchRequest, held as it came: one answer element, or one soap:Fault, per call,
// each with the requestId of its call.
//   "/soap:Envelope/soap:Body/l:BatchResponse/*[@requestId='1']"
#pragma once

#include <windows.h>
#include <msxml2.h>

#include "KvxExports.h"

namespace Korvex::Rpc {

class KVXRPC_API BatchResponse {
public:
    // Takes a reference to the document when it is not null.
    explicit BatchResponse(IXMLDOMDocument2 *document);
    BatchResponse(const BatchResponse &other);
    BatchResponse &operator=(const BatchResponse &other);
    ~BatchResponse();

    // The document, without a reference taken.
    IXMLDOMDocument2 *GetResponseXML() const { return m_pDoc; }
    // Nothing sets them: null and 0.
    const wchar_t *GetChangeToken() const { return m_pszChangeToken; }
    LONGLONG Id() const { return m_llId; }

private:
    IXMLDOMDocument2 *m_pDoc;
    wchar_t *m_pszChangeToken = nullptr;
    LONGLONG m_llId = 0;
};

}  // namespace Korvex::Rpc
