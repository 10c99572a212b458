#include "Requests/CreateFolderResponse.h"

#include "Requests/AnswerValues.h"
#include "Xml/XmlUtil.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kFolder[] = L"/soap:Envelope/soap:Body/mail:CreateFolderResponse/mail:folder";

}  // namespace

CreateFolderResponse::CreateFolderResponse(IXMLDOMDocument2 *document) : Response(document)
{
    Read();
}

CreateFolderResponse::CreateFolderResponse(const CreateFolderResponse &other) : Response(other)
{
    Read();
}

CreateFolderResponse &CreateFolderResponse::operator=(const CreateFolderResponse &other)
{
    if (this != &other) {
        Response::operator=(other);
        Free();
        Read();
    }
    return *this;
}

CreateFolderResponse::~CreateFolderResponse()
{
    Free();
}

void CreateFolderResponse::Read()
{
    IXMLDOMDocument2 *document = GetDocument();
    if (!document) {
        return;
    }
    m_lId = AnswerValues::Long(document, kFolder, L"id", 0);
    m_lParentId = AnswerValues::Long(document, kFolder, L"l", 0);
    Util::XmlUtil::FindNodeAttributeValue(document, kFolder, L"name", m_pszName);
}

void CreateFolderResponse::Free()
{
    Util::XmlUtil::Free(m_pszName);
    m_pszName = nullptr;
    m_lId = 0;
    m_lParentId = 0;
}

}  // namespace Korvex::Rpc
