/*
 * Reads the stored document's id, version and name out of the answer on construction, copy and
 * assignment. Read fills the fields from the document, and Free releases the name and resets them,
 * so each object owns its own name text.
 */
#include "Requests/SaveDocumentResponse.h"

#include "Requests/AnswerValues.h"
#include "Xml/XmlUtil.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kDoc[] = L"/soap:Envelope/soap:Body/mail:SaveDocumentResponse/mail:doc";

}  // namespace

SaveDocumentResponse::SaveDocumentResponse(IXMLDOMDocument2 *document) : Response(document)
{
    Read();
}

SaveDocumentResponse::SaveDocumentResponse(const SaveDocumentResponse &other) : Response(other)
{
    Read();
}

SaveDocumentResponse &SaveDocumentResponse::operator=(const SaveDocumentResponse &other)
{
    if (this != &other) {
        Response::operator=(other);
        // Free has to run before Read, which would otherwise overwrite the old name pointer, or
        // keep the old values when there is no document.
        Free();
        Read();
    }
    return *this;
}

SaveDocumentResponse::~SaveDocumentResponse()
{
    Free();
}

void SaveDocumentResponse::Read()
{
    IXMLDOMDocument2 *document = GetDocument();
    if (!document) {
        return;
    }
    m_lId = AnswerValues::Long(document, kDoc, L"id", 0);
    m_ulVersion = AnswerValues::ULong(document, kDoc, L"ver", 0);
    Util::XmlUtil::FindNodeAttributeValue(document, kDoc, L"name", m_pszName);
}

void SaveDocumentResponse::Free()
{
    Util::XmlUtil::Free(m_pszName);
    m_pszName = nullptr;
    m_lId = 0;
    m_ulVersion = 0;
}

}  // namespace Korvex::Rpc
