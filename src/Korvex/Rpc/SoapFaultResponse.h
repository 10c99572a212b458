// A soap:Fault answer: the server's reason text and its fault code. The response factory builds
// the fault class of the code (AccountServiceException_AUTH_FAILED, ...), or this class for any
// other code; the connection decides whether to throw it.
//   catch (const SoapFaultResponse &fault) { log(fault.ErrorCode(), fault.ExcepText()); }
#pragma once

#include "Rpc/Response.h"
#include "Rpc/ServerResponseException.h"

namespace Korvex::Rpc {

class KVXRPC_API SoapFaultResponse : public ServerResponseException, public Response {
public:
    // Reads soap:Reason/soap:Text and soap:Detail/l:Error/l:Code of the body's fault.
    explicit SoapFaultResponse(IXMLDOMDocument2 *document);
    // A copy shares the document and reads the reason and the code again.
    SoapFaultResponse(const SoapFaultResponse &other);
    SoapFaultResponse &operator=(const SoapFaultResponse &other);
    ~SoapFaultResponse() override;

    // The reason text, or "Unknown" when the fault has none.
    const wchar_t *ExcepText() const override;
    // The fault code, or "Unknown" when the fault has none.
    virtual const wchar_t *ErrorCode() const;

private:
    void Read();
    void Free();

    wchar_t *m_pszReason = nullptr;
    wchar_t *m_pszCode = nullptr;
};

}  // namespace Korvex::Rpc
