// What the user session's sources share: the answer object of one exchange, freed with its
// factory, and small readers of answer values that keep secrets out of stray copies.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <memory>

#include "Mapi/Memory.h"
#include "Rpc/Response.h"
#include "Xml/XmlUtil.h"

namespace Korvex::Rpc {

struct DeleteMadeResponse {
    void operator()(Response *response) const { Response::Manager::DeleteResponse(response); }
};
using OwnedResponse = std::unique_ptr<Response, DeleteMadeResponse>;

// Overwrites the characters, then empties the text.
inline void WipeHeld(Mapi::MapiWString &text)
{
    if (!text.empty()) {
        SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
    }
    text.clear();
}

// The first selected node's text replaces the value when the answer has one; true then.
inline bool ReadInto(IXMLDOMNode *root, const wchar_t *query, Mapi::MapiWString &value)
{
    wchar_t *found = nullptr;
    if (!Util::XmlUtil::FindNodeValue(root, query, found) || !found) {
        return false;
    }
    WipeHeld(value);
    value.assign(found);
    SecureZeroMemory(found, wcslen(found) * sizeof(wchar_t));
    Util::XmlUtil::Free(found);
    return true;
}

}  // namespace Korvex::Rpc
