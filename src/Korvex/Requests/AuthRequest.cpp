#include "Requests/AuthRequest.h"

#include <string>

#include "Requests/KorvexUid.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

using Util::ScopedInterface;

namespace {
bool HasText(const wchar_t *text)
{
    return text && *text;
}
}  // namespace

AuthRequest::AuthRequest(const wchar_t *account, const wchar_t *password, const wchar_t *virtualHost,
                         const wchar_t *twoFactorCode, int trustDevice, const wchar_t *trustedToken)
    : Request(L"AuthRequest", 0)
{
    IXMLDOMDocument2 *document = GetDocument();
    ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"AuthRequest", SoapNames::kAccountNs, &call.m_pHeld))) {
        return;
    }
    Dom::AppendOwned(call.Get(), MakeAccountNode(document, account));
    Dom::AppendOwned(call.Get(), MakePasswordNode(document, password));
    Dom::AppendOwned(call.Get(), MakeVirtualHostNode(document, virtualHost));

    bool sendDeviceId = false;
    if (HasText(trustedToken)) {
        Dom::AppendOwned(call.Get(), Dom::NewTextElement(document, L"trustedToken", trustedToken));
        sendDeviceId = true;
    } else if (HasText(twoFactorCode)) {
        Dom::AppendOwned(call.Get(), Dom::NewTextElement(document, L"twoFactorCode", twoFactorCode));
        if (trustDevice) {
            Dom::SetAttribute(call.Get(), L"deviceTrusted", L"1");
            sendDeviceId = true;
        }
    }
    std::wstring deviceId;
    if (sendDeviceId && GetKorvexUid(deviceId)) {
        Dom::AppendOwned(call.Get(), Dom::NewTextElement(document, L"deviceId", deviceId.c_str()));
    }
    AppendToSoapBody(call.Get());
}

IXMLDOMElement *AuthRequest::MakeAccountNode(IXMLDOMDocument *document, const wchar_t *account)
{
    return Dom::NewTextElement(document, L"account", account, L"by", L"name");
}

IXMLDOMElement *AuthRequest::MakePasswordNode(IXMLDOMDocument *document, const wchar_t *password)
{
    return Dom::NewTextElement(document, L"password", password);
}

IXMLDOMElement *AuthRequest::MakeVirtualHostNode(IXMLDOMDocument *document, const wchar_t *virtualHost)
{
    return Dom::NewTextElement(document, L"virtualHost", virtualHost);
}

}  // namespace Korvex::Rpc
