// Response::Manager: the response factory.
#include <windows.h>
#include <winhttp.h>

#include <comdef.h>

#include "KorvexTrace.h"
#include "Requests/ActionResponse.h"
#include "Requests/AddMsgResponse.h"
#include "Requests/AuthResponse.h"
#include "Requests/CreateContactResponse.h"
#include "Requests/CreateFolderResponse.h"
#include "Requests/CreateIdentityResponse.h"
#include "Requests/CreateMountpointResponse.h"
#include "Requests/CreateTagResponse.h"
#include "Requests/DiscoverRightsResponse.h"
#include "Requests/GetAccountInfoResponse.h"
#include "Requests/GetAppointmentResponse.h"
#include "Requests/GetContactsResponse.h"
#include "Requests/GetIdentitiesResponse.h"
#include "Requests/GetInfoResponse.h"
#include "Requests/GetItemResponse.h"
#include "Requests/GetPrefsResponse.h"
#include "Requests/GetRightsResponse.h"
#include "Requests/GetShareInfoResponse.h"
#include "Requests/GetSignaturesResponse.h"
#include "Requests/GetWhiteBlackListResponse.h"
#include "Requests/GrantRightsResponse.h"
#include "Requests/ModifyContactResponse.h"
#include "Requests/ModifyWhiteBlackListResponse.h"
#include "Requests/RevokeRightsResponse.h"
#include "Requests/SaveDocumentResponse.h"
#include "Requests/SaveDraftResponse.h"
#include "Requests/SearchGalResponse.h"
#include "Requests/SendMsgResponse.h"
#include "Requests/SetAppointmentResponse.h"
#include "Requests/SetMailboxMetadataResponse.h"
#include "Requests/SyncGalResponse.h"
#include "Requests/SyncResponse.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/Dom.h"
#include "Rpc/MailServiceException.h"
#include "Rpc/Response.h"
#include "Rpc/ServiceException.h"
#include "Rpc/WinHttpException.h"
#include "ScopedInterface.h"
#include "Xml/XmlUtil.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\ResponseManager.cpp";
const wchar_t kNewResponse[] = L"Korvex::Rpc::Response::Manager::NewResponse";

using Make = Response *(*)(IXMLDOMDocument2 *document);

template <class T>
Response *New(IXMLDOMDocument2 *document)
{
    return new T(document);
}

struct Row {
    const wchar_t *name;  // a body element's local name, or a fault code
    Make make;
};

// The body's first element, compared ignoring case; the first match decides.
const Row kAnswers[] = {
    {L"AuthResponse", New<AuthResponse>},
    {L"CreateFolderResponse", New<CreateFolderResponse>},
    {L"CreateContactResponse", New<CreateContactResponse>},
    {L"ContactActionResponse", New<ActionResponse>},
    {L"FolderActionResponse", New<ActionResponse>},
    {L"MsgActionResponse", New<ActionResponse>},
    {L"ItemActionResponse", New<ActionResponse>},
    {L"GetContactsResponse", New<GetContactsResponse>},
    {L"SyncResponse", New<SyncResponse>},
    {L"SyncGalResponse", New<SyncGalResponse>},
    {L"SearchGalResponse", New<SearchGalResponse>},
    {L"ModifyContactResponse", New<ModifyContactResponse>},
    {L"SendMsgResponse", New<SendMsgResponse>},
    {L"AddMsgResponse", New<AddMsgResponse>},
    {L"SaveDraftResponse", New<SaveDraftResponse>},
    {L"CreateTagResponse", New<CreateTagResponse>},
    {L"SetAppointmentResponse", New<SetAppointmentResponse>},
    {L"SetTaskResponse", New<SetAppointmentResponse>},
    {L"GetAppointmentResponse", New<GetAppointmentResponse>},
    {L"GetTaskResponse", New<GetAppointmentResponse>},
    {L"GetInfoResponse", New<GetInfoResponse>},
    {L"GetPrefsResponse", New<GetPrefsResponse>},
    {L"GetAccountInfoResponse", New<GetAccountInfoResponse>},
    {L"CreateIdentityResponse", New<CreateIdentityResponse>},
    {L"GetIdentitiesResponse", New<GetIdentitiesResponse>},
    {L"GetWhiteBlackListResponse", New<GetWhiteBlackListResponse>},
    {L"ModifyWhiteBlackListResponse", New<ModifyWhiteBlackListResponse>},
    {L"GetSignaturesResponse", New<GetSignaturesResponse>},
    {L"SaveDocumentResponse", New<SaveDocumentResponse>},
    {L"GetItemResponse", New<GetItemResponse>},
    {L"GetRightsResponse", New<GetRightsResponse>},
    {L"GrantRightsResponse", New<GrantRightsResponse>},
    {L"RevokeRightsResponse", New<RevokeRightsResponse>},
    {L"DiscoverRightsResponse", New<DiscoverRightsResponse>},
    {L"SetMailboxMetadataResponse", New<SetMailboxMetadataResponse>},
    {L"CreateMountpointResponse", New<CreateMountpointResponse>},
    {L"GetShareInfoResponse", New<GetShareInfoResponse>},
};

// The fault's code, compared ignoring case; the first match decides.
const Row kFaults[] = {
    {AccountServiceException::AUTH_FAILED, New<AccountServiceException_AUTH_FAILED>},
    {AccountServiceException::CHANGE_PASSWORD, New<AccountServiceException_CHANGE_PASSWORD>},
    {AccountServiceException::MAINTENANCE_MODE, New<AccountServiceException_MAINTENANCE_MODE>},
    {AccountServiceException::ACCOUNT_INACTIVE, New<AccountServiceException_MAINTENANCE_MODE>},
    {ServiceException::TEMPORARILY_UNAVAILABLE, New<AccountServiceException_MAINTENANCE_MODE>},
    {AccountServiceException::TWO_FACTOR_AUTH_FAILED, New<AccountServiceException_TWO_FACTOR_AUTH_FAILED>},
    {AccountServiceException::TWO_FACTOR_SETUP_REQUIRED, New<AccountServiceException_TWO_FACTOR_SETUP_REQUIRED>},
    {ServiceException::UNKNOWN_DOCUMENT, New<ServiceException_UNKNOWN_DOCUMENT>},
    {ServiceException::AUTH_REQUIRED, New<ServiceException_AUTH_REQUIRED>},
    {ServiceException::AUTH_EXPIRED, New<ServiceException_AUTH_EXPIRED>},
    {ServiceException::INVALID_REQUEST, New<ServiceException_INVALID_REQUEST>},
    {ServiceException::PERM_DENIED, New<ServiceException_PERM_DENIED>},
    {MailServiceException::MAINTENANCE, New<MailServiceException_MAINTENANCE>},
    {MailServiceException::MUST_BE_ORGANIZER, New<MailServiceException_MUST_BE_ORGANIZER>},
    {MailServiceException::ICALENDAR_PARSE_ERROR, New<MailServiceException_ICALENDAR_PARSE_ERROR>},
    {MailServiceException::UPLOAD_REJECTED, New<MailServiceException_UPLOAD_REJECTED>},
    {MailServiceException::ALREADY_EXISTS, New<MailServiceException_ALREADY_EXISTS>},
    {MailServiceException::MUST_RESYNC, New<MailServiceException_MUST_RESYNC>},
};

bool SameIgnoringCase(const wchar_t *a, const wchar_t *b)
{
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

template <size_t N>
Make Find(const Row (&rows)[N], const wchar_t *name, Make otherwise)
{
    if (name) {
        for (const Row &row : rows) {
            if (SameIgnoringCase(row.name, name)) {
                return row.make;
            }
        }
    }
    return otherwise;
}

[[noreturn]] void ThrowNoSoapResponse(const wchar_t *logged)
{
    KVX_RPC_ERROR(kNewResponse)(L"%s", logged);
    throw WinHttpException(ERROR_WINHTTP_UNRECOGNIZED_SCHEME, FALSE);
}

}  // namespace

Response *Response::Manager::NewResponse(IXMLDOMDocument2 *document)
{
    if (!document) {
        ThrowNoSoapResponse(L"NULL response. Throwing ERROR_WINHTTP_UNRECOGNIZED_SCHEME");
    }
    Dom::SetSelection(document);
    Util::ScopedInterface<IXMLDOMNode> first;
    if (Dom::SelectSingle(document, L"/soap:Envelope/soap:Body/*", &first.m_pHeld) != S_OK) {
        ThrowNoSoapResponse(L"No SOAP body in response. Throwing ERROR_WINHTTP_UNRECOGNIZED_SCHEME");
    }
    BSTR localName = nullptr;
    first->get_baseName(&localName);
    const bool fault = localName && SameIgnoringCase(localName, L"Fault");
    Make make = nullptr;
    if (fault) {
        wchar_t *code = nullptr;
        Util::XmlUtil::FindNodeValue(document, L"/soap:Envelope/soap:Body/soap:Fault/soap:Detail/l:Error/l:Code",
                                     code);
        make = Find(kFaults, code, New<SoapFaultResponse>);
        Util::XmlUtil::Free(code);
    } else {
        make = Find(kAnswers, localName, New<Response>);
    }
    SysFreeString(localName);
    return make(document);
}

void Response::Manager::DeleteResponse(Response *response)
{
    delete response;
}

}  // namespace Korvex::Rpc
