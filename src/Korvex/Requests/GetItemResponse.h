// The answer to GetItemRequest: a document's version, name, flags, tags and change time. Strings
// the answer lacks stay null, the version is 1 and the time 1970-01-01 without them.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API GetItemResponse : public Response {
public:
    explicit GetItemResponse(IXMLDOMDocument2 *document);
    // A copy shares the document and holds its own copies of the texts.
    GetItemResponse(const GetItemResponse &other);
    GetItemResponse &operator=(const GetItemResponse &other);
    ~GetItemResponse() override;

    unsigned long DocVersion() const { return m_ulVersion; }
    wchar_t *&DocName() { return m_pszName; }
    wchar_t *&DocFlags() { return m_pszFlags; }
    wchar_t *&DocTagIds() { return m_pszTagIds; }
    wchar_t *&DocTagNames() { return m_pszTagNames; }
    FILETIME &DocTime() { return m_ftTime; }

private:
    void Read();
    void Free();

    unsigned long m_ulVersion = 1;
    wchar_t *m_pszName = nullptr;
    wchar_t *m_pszFlags = nullptr;
    wchar_t *m_pszTagIds = nullptr;
    wchar_t *m_pszTagNames = nullptr;
    FILETIME m_ftTime = {};
};

}  // namespace Korvex::Rpc
