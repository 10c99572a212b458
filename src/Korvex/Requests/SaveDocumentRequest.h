// Stores an uploaded file as a document (a new one, or a new version of docId). When the server
// answers that the folder already holds the name, the connection renames the document with
// FixUpDocumentName and sends it again.
//   SaveDocumentRequest save(0, 16, L"logo.png", uploadId, 0, L"image/png", FALSE);
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API SaveDocumentRequest : public Request {
public:
    // docId, folderId and version of 0 or less are not written; a null or empty name is
    // "-unnamed-".
    SaveDocumentRequest(long docId, long folderId, const wchar_t *name, const wchar_t *uploadId, long version,
                        const wchar_t *contentType, int overwrite);

    int Overwrite() const { return m_bOverwrite; }

    // Appends one "." to the document's name; false (nothing changed) with the overwrite flag or
    // without a doc element.
    int FixUpDocumentName();

private:
    int m_bOverwrite = 0;
};

}  // namespace Korvex::Rpc
