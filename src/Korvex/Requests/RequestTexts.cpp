/*
 * Builds the attribute texts that requests share and picks the tag attribute. A request joins its
 * tag lists, takes the capabilities from the session and hands both to SetTags, which writes at
 * most one attribute.
 */
#include "Requests/RequestTexts.h"

#include <cwchar>

#include "Rpc/Dom.h"
#include "Rpc/UserSession.h"

namespace Korvex::Rpc {

std::wstring RequestTexts::JoinIds(const Mail::TagIdList *ids)
{
    std::wstring text;
    if (!ids) {
        return text;
    }
    for (size_t i = 0; i < ids->size(); ++i) {
        if (i) {
            text += L',';
        }
        text += Decimal((*ids)[i]);
    }
    return text;
}

std::wstring RequestTexts::JoinNames(const Mail::TagNameList *names)
{
    std::wstring text;
    if (!names) {
        return text;
    }
    for (size_t i = 0; i < names->size(); ++i) {
        if (i) {
            text += L',';
        }
        // Escaping keeps a comma inside a name apart from the joining comma. The backslash is
        // escaped as well, or a name ending in one would swallow the comma after it.
        for (wchar_t c : (*names)[i]) {
            if (c == L',' || c == L'\\') {
                text += L'\\';
            }
            text += c;
        }
    }
    return text;
}

std::wstring RequestTexts::Decimal(long long value)
{
    return std::to_wstring(value);
}

std::wstring RequestTexts::Rgb(unsigned long color)
{
    // Room for "#", six hex digits and the terminator; the masks keep each part to two digits.
    wchar_t text[8];
    swprintf(text, _countof(text), L"#%02X%02X%02X", static_cast<unsigned>(color & 0xFF),
             static_cast<unsigned>((color >> 8) & 0xFF), static_cast<unsigned>((color >> 16) & 0xFF));
    return text;
}

RequestTexts::Capabilities RequestTexts::SessionCapabilities()
{
    Capabilities caps;
    if (UserSession *session = UserSession::GetInstance()) {
        caps.tagNames = session->SetSupportTagNames();
        caps.tagIds = session->SetSupportTagIds();
        caps.kxs8 = session->SetSupportKXS8();
    }
    return caps;
}

const wchar_t *RequestTexts::SetTags(IXMLDOMElement *element, const Capabilities &caps, const std::wstring &names,
                                     const std::wstring &ids, bool idsAllowed)
{
    // Once the server takes names, ids are not tried, not even when names is empty.
    if (caps.tagNames) {
        if (names.empty()) {
            return nullptr;
        }
        Dom::SetAttribute(element, L"tn", names.c_str());
        return L"tn";
    }
    if (caps.tagIds && idsAllowed && !ids.empty()) {
        Dom::SetAttribute(element, L"t", ids.c_str());
        return L"t";
    }
    return nullptr;
}

}  // namespace Korvex::Rpc
