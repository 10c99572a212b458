#include "Requests/GetPrefsRequest.h"

#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "Rpc/UserSession.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

namespace {

const wchar_t *const kDefaultPrefs[] = {
    L"korvexPrefFromDisplay",
    L"korvexPrefFromAddress",
    L"korvexPrefOutOfOfficeFromDate",
    L"korvexPrefOutOfOfficeUntilDate",
    L"korvexPrefOutOfOfficeReply",
    L"korvexPrefOutOfOfficeReplyEnabled",
    L"korvexPrefMailSendReadReceipts",
    L"korvexPrefMailRequestReadReceipts",
    L"korvexPrefCalendarAutoAddInvites",
};

const wchar_t *const kExternalPrefs[] = {
    L"korvexPrefOutOfOfficeExternalReply",
    L"korvexPrefOutOfOfficeExternalReplyEnabled",
    L"korvexPrefExternalSendersType",
};

}  // namespace

GetPrefsRequest::GetPrefsRequest(const wchar_t *name)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"GetPrefsRequest", SoapNames::kAccountNs, call.Out()))) {
        return;
    }
    if (name) {
        AddPref(call.Get(), name);
    } else {
        for (const wchar_t *pref : kDefaultPrefs) {
            AddPref(call.Get(), pref);
        }
        UserSession *session = UserSession::GetInstance();
        if (session && session->SetSupportKXS8()) {
            for (const wchar_t *pref : kExternalPrefs) {
                AddPref(call.Get(), pref);
            }
        }
    }
    AppendToSoapBody(call.Get());
    InitCallName(L"GetPrefsRequest");
}

void GetPrefsRequest::AddPref(IXMLDOMElement *element, const wchar_t *name)
{
    Util::ScopedInterface<IXMLDOMDocument> document;
    if (FAILED(element->get_ownerDocument(document.Out())) || !document) {
        return;
    }
    Dom::AppendOwned(element, Dom::NewTextElement(document.Get(), L"pref", nullptr, L"name", name));
}

}  // namespace Korvex::Rpc
