// The answer to SaveDocumentRequest: the stored document's id, version and name (0, 0 and null
// when the answer lacks them).
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API SaveDocumentResponse : public Response {
public:
    explicit SaveDocumentResponse(IXMLDOMDocument2 *document);
    // A copy shares the document and holds its own copy of the name.
    SaveDocumentResponse(const SaveDocumentResponse &other);
    SaveDocumentResponse &operator=(const SaveDocumentResponse &other);
    ~SaveDocumentResponse() override;

    long DocId() const { return m_lId; }
    unsigned long DocVersion() const { return m_ulVersion; }
    wchar_t *&DocName() { return m_pszName; }

private:
    void Read();
    void Free();

    long m_lId = 0;
    unsigned long m_ulVersion = 0;
    wchar_t *m_pszName = nullptr;
};

}  // namespace Korvex::Rpc
