// One answer of the server: the parsed envelope and the change token of its header. The factory
// turns the first element of the body into the response class of the call, or a fault into the
// fault class of its code; what it makes is freed only with DeleteResponse.
//   Response *response = Response::Manager::NewResponse(document);  // throws WinHttpException 12006
//   if (auto *auth = dynamic_cast<AuthResponse *>(response)) { ... }
//   Response::Manager::DeleteResponse(response);
#pragma once

#include <windows.h>
#include <msxml2.h>

#include "KvxExports.h"

namespace Korvex::Rpc {

class KVXRPC_API Response {
public:
    class KVXRPC_API Manager {
    public:
        Manager() = delete;

        // A null document or one without an element in its body logs an error and throws
        // WinHttpException 12006. A fault comes back as its fault object (its Response part),
        // not thrown. The caller keeps its own reference to the document.
        static Response *NewResponse(IXMLDOMDocument2 *document);
        // Destroys the whole object; null is ignored.
        static void DeleteResponse(Response *response);
    };

    // Takes a reference, binds the XPath prefixes and reads the change token.
    explicit Response(IXMLDOMDocument2 *document);
    // A copy shares the document and reads the token again.
    Response(const Response &other);
    Response &operator=(const Response &other);
    virtual ~Response();

    // The token attribute of the header's change element (not a copy); null when absent.
    virtual const wchar_t *GetChangeToken() const;

    // The answer, without a reference taken.
    IXMLDOMDocument2 *GetDocument() const { return m_pDoc; }

private:
    void Bind(IXMLDOMDocument2 *document);
    void Unbind();

    IXMLDOMDocument2 *m_pDoc = nullptr;
    wchar_t *m_pszChangeToken = nullptr;
};

}  // namespace Korvex::Rpc
