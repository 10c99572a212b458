// The answer to CreateFolderRequest: the folder's id, its parent's id and its name (0, 0 and
// null when the answer lacks them).
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API CreateFolderResponse : public Response {
public:
    explicit CreateFolderResponse(IXMLDOMDocument2 *document);
    // A copy shares the document and holds its own copy of the name.
    CreateFolderResponse(const CreateFolderResponse &other);
    CreateFolderResponse &operator=(const CreateFolderResponse &other);
    ~CreateFolderResponse() override;

    long FolderId() const { return m_lId; }
    long ParentFolderId() const { return m_lParentId; }
    const wchar_t *FolderName() const { return m_pszName; }

private:
    void Read();
    void Free();

    long m_lId = 0;
    long m_lParentId = 0;
    wchar_t *m_pszName = nullptr;
};

}  // namespace Korvex::Rpc
