/*
 * Parses the id attribute of an m element with wcstol, which stops at the first non-digit: "257-3"
 * gives 257.
 */
#include "Requests/SaveDraftResponse.h"

#include <cwchar>

#include "Xml/XmlUtil.h"

namespace Korvex::Rpc {

SaveDraftResponse::SaveDraftResponse(IXMLDOMDocument2 *document) : Response(document)
{
    wchar_t *text = nullptr;
    if (document && Util::XmlUtil::FindNodeAttributeValue(document, L"//mail:m", L"id", text) && text) {
        m_lId = wcstol(text, nullptr, 10);
    }
    Util::XmlUtil::Free(text);
}

}  // namespace Korvex::Rpc
