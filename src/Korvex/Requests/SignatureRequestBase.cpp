#include "Requests/SignatureRequestBase.h"

#include <cwchar>

#include "Requests/SignatureProvider.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

namespace {

bool Is(const wchar_t *type, const wchar_t *expected)
{
    return type && wcscmp(type, expected) == 0;  // the server's types are matched exactly
}

}  // namespace

SignatureRequestBase::SignatureRequestBase() = default;

SignatureRequestBase::SignatureRequestBase(const wchar_t *callName) : Request(callName, 0)
{
}

void SignatureRequestBase::WriteCall(const wchar_t *attribute, const wchar_t *value, SignatureProvider *provider,
                                     Contents contents)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (!CallName() || FAILED(NewCallElement(CallName(), SoapNames::kAccountNs, call.Out()))) {
        return;
    }
    if (!attribute) {
        AppendToSoapBody(call.Get());
        return;
    }
    Util::ScopedInterface<IXMLDOMElement> signature(
        Dom::NewTextElement(GetDocument(), L"signature", nullptr, attribute, value));
    if (!signature) {
        return;
    }
    const int count = provider ? provider->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
        Util::ScopedInterface<IXMLDOMElement> content;
        const wchar_t *type = provider->GetContentType(i);
        if (FAILED(Dom::CreateElement(GetDocument(), L"content", content.Out())) ||
            FAILED(Dom::SetAttribute(content.Get(), L"type", type))) {
            continue;
        }
        const wchar_t *text = nullptr;
        if (contents == Contents::PlainOnly || Is(type, L"text/plain")) {
            text = provider->GetPlainText(i);
        } else if (Is(type, L"text/html")) {
            text = provider->GetHtmlText(i);
        }
        if (text && FAILED(Dom::SetText(content.Get(), text))) {
            continue;
        }
        Dom::AppendChild(signature.Get(), content.Get());
    }
    Dom::AppendChild(call.Get(), signature.Get());
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
