/*
 * Builds a SaveDraftRequest call with one m element that carries the upload id, the draft's id and
 * its tags.
 */
#include "Requests/SaveDraftRequest.h"

#include "Mapi/ClientSwitches.h"
#include "Requests/RequestTexts.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

SaveDraftRequest::SaveDraftRequest(const wchar_t *uploadId, long messageId, int noTagIds, const Mail::TagIdList &ids,
                                   const Mail::TagNameList &names)
    : Request(L"SaveDraftRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"SaveDraftRequest", SoapNames::kMailNs, &call.m_pHeld))) {
        return;
    }
    Util::ScopedInterface<IXMLDOMElement> m;
    if (SUCCEEDED(Dom::CreateElement(GetDocument(), L"m", &m.m_pHeld))) {
        Dom::SetAttribute(m.Get(), L"aid", uploadId);
        Dom::SetAttribute(m.Get(), L"id", RequestTexts::Decimal(messageId).c_str());
        // Tag ids are allowed unless noTagIds is set, and IsBESKVX lifts that limit. With noTagIds
        // 1 and IsBESKVX false, a server that takes only ids gets no tags at all, while names are
        // still sent to one that takes them.
        RequestTexts::SetTags(m.Get(), RequestTexts::SessionCapabilities(), RequestTexts::JoinNames(&names),
                              RequestTexts::JoinIds(&ids), !noTagIds || Mapi::IsBESKVX());
        Dom::AppendChild(call.Get(), m.Get());
    }
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
