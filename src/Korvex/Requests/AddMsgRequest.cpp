#include "Requests/AddMsgRequest.h"

#include "Requests/RequestTexts.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

namespace {

constexpr long kSentFolder = 5;

}  // namespace

AddMsgRequest::AddMsgRequest(const wchar_t *uploadToken, const wchar_t *date, long folderId,
                             const Mail::TagIdList *ids, const Mail::TagNameList *names, Mail::MessageFlags flags,
                             int noTagIds, int noFilterSent)
    : Request(L"AddMsgRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"AddMsgRequest", SoapNames::kMailNs, &call.m_pHeld))) {
        return;
    }
    if (!noFilterSent && !flags.IsPost() && folderId == kSentFolder) {
        Dom::SetAttribute(call.Get(), L"filterSent", L"1");
    }
    Util::ScopedInterface<IXMLDOMElement> m;
    if (SUCCEEDED(Dom::CreateElement(GetDocument(), L"m", &m.m_pHeld))) {
        Dom::SetAttribute(m.Get(), L"aid", uploadToken);
        Dom::SetAttribute(m.Get(), L"l", RequestTexts::Decimal(folderId).c_str());
        RequestTexts::SetTags(m.Get(), RequestTexts::SessionCapabilities(), RequestTexts::JoinNames(names),
                              RequestTexts::JoinIds(ids), !noTagIds);
        if (date) {
            Dom::SetAttribute(m.Get(), L"d", date);
        }
        const wchar_t *letters = flags.AsString();
        if (letters && *letters) {
            Dom::SetAttribute(m.Get(), L"f", letters);
        }
        Dom::SetAttribute(m.Get(), L"noICal", L"1");
        Dom::AppendChild(call.Get(), m.Get());
    }
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
