#include "Requests/GetItemResponse.h"

#include <initializer_list>

#include "Base/TimeUtil.h"
#include "Requests/AnswerValues.h"
#include "Xml/XmlUtil.h"

namespace Korvex::Rpc {

using Util::XmlUtil;

namespace {

const wchar_t kDoc[] = L"/soap:Envelope/soap:Body/mail:GetItemResponse/mail:doc";

}  // namespace

GetItemResponse::GetItemResponse(IXMLDOMDocument2 *document) : Response(document)
{
    Read();
}

GetItemResponse::GetItemResponse(const GetItemResponse &other) : Response(other)
{
    Read();
}

GetItemResponse &GetItemResponse::operator=(const GetItemResponse &other)
{
    if (this != &other) {
        Response::operator=(other);
        Free();
        Read();
    }
    return *this;
}

GetItemResponse::~GetItemResponse()
{
    Free();
}

void GetItemResponse::Read()
{
    IXMLDOMDocument2 *document = GetDocument();
    Util::UnixTimeToFileTime(0, m_ftTime);
    if (!document) {
        return;
    }
    m_ulVersion = AnswerValues::ULong(document, kDoc, L"ver", 1);
    XmlUtil::FindNodeAttributeValue(document, kDoc, L"name", m_pszName);
    XmlUtil::FindNodeAttributeValue(document, kDoc, L"f", m_pszFlags);
    XmlUtil::FindNodeAttributeValue(document, kDoc, L"t", m_pszTagIds);
    XmlUtil::FindNodeAttributeValue(document, kDoc, L"tn", m_pszTagNames);
    long long seconds = 0;
    if (!AnswerValues::Seconds(document, kDoc, L"md", seconds)) {
        AnswerValues::Seconds(document, kDoc, L"cd", seconds);
    }
    Util::UnixTimeToFileTime(seconds, m_ftTime);
}

void GetItemResponse::Free()
{
    for (wchar_t **text : {&m_pszName, &m_pszFlags, &m_pszTagIds, &m_pszTagNames}) {
        XmlUtil::Free(*text);
        *text = nullptr;
    }
    m_ulVersion = 1;
}

}  // namespace Korvex::Rpc
