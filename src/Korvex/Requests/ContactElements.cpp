#include "Requests/ContactElements.h"

#include <string>

#include "Requests/AttachmentDetails.h"
#include "Rpc/Dom.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc::ContactElements {

namespace {

std::wstring FromAnsi(const char *text)
{
    const int chars = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (chars <= 1) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(chars), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), chars);
    wide.resize(static_cast<size_t>(chars - 1));
    return wide;
}

bool HasAnsiText(const wchar_t *token)
{
    if (!token || !*token) {
        return false;
    }
    const int bytes = WideCharToMultiByte(CP_ACP, 0, token, -1, nullptr, 0, nullptr, nullptr);
    return bytes > 1;
}

}  // namespace

void AppendAttribute(IXMLDOMDocument *document, IXMLDOMElement *contact, const wchar_t *name, const wchar_t *value,
                     const wchar_t *op)
{
    Util::ScopedInterface<IXMLDOMElement> a;
    if (FAILED(Dom::CreateElement(document, L"a", &a.m_pHeld))) {
        return;
    }
    Dom::SetAttribute(a.Get(), L"n", name);
    if (op) {
        Dom::SetAttribute(a.Get(), L"op", op);
    }
    if (value) {
        Dom::SetText(a.Get(), value);
    }
    Dom::AppendChild(contact, a.Get());
}

void AppendMember(IXMLDOMDocument *document, IXMLDOMElement *contact, const wchar_t *op, wchar_t type,
                  const wchar_t *value)
{
    Util::ScopedInterface<IXMLDOMElement> m;
    if (FAILED(Dom::CreateElement(document, L"m", &m.m_pHeld))) {
        return;
    }
    if (op) {
        Dom::SetAttribute(m.Get(), L"op", op);
    }
    if (type) {
        const wchar_t typeText[2] = {type, L'\0'};
        Dom::SetAttribute(m.Get(), L"type", typeText);
        Dom::SetAttribute(m.Get(), L"value", value);
    }
    Dom::AppendChild(contact, m.Get());
}

void AppendPhoto(IXMLDOMDocument *document, IXMLDOMElement *contact, const AttachmentDetails *photo)
{
    if (!photo || !HasAnsiText(photo->GetUploadToken())) {
        return;
    }
    Util::ScopedInterface<IXMLDOMElement> a;
    if (FAILED(Dom::CreateElement(document, L"a", &a.m_pHeld))) {
        return;
    }
    Dom::SetAttribute(a.Get(), L"n", L"image");
    Dom::SetAttribute(a.Get(), L"aid", photo->GetUploadToken());
    if (photo->GetFileName()) {
        Dom::SetAttribute(a.Get(), L"filename", FromAnsi(photo->GetFileName()).c_str());
    }
    if (photo->GetContentType()) {
        Dom::SetAttribute(a.Get(), L"ct", FromAnsi(photo->GetContentType()).c_str());
    }
    Dom::AppendChild(contact, a.Get());
}

}  // namespace Korvex::Rpc::ContactElements
