// Two repairs around the MIME conversion of a downloaded mail: the share notification's XML part
// turned into the share properties, and anchors whose name is a single blank emptied before the
// converter session reads the HTML.
#include <comdef.h>
#include <mapiutil.h>
#include <msxml2.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Convert/MimeText.h"
#include "Convert/MimeToMapiConverter.h"
#include "KorvexTrace.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Rpc/Dom.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "mimepp/mimepp.h"

namespace Korvex::Mail {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::LogBits::AreaMAPI;
using Util::LogBits::General;

const wchar_t kSource[] = L"Convert/MimeShareAndHtml";

const char kSharePartType[] = "xml/x-korvex-share";
const char kHtmlType[] = "Content-Type: text/html";
const char kAnchor[] = "<a ";
const char kBlankName[] = "name=\" \"";
const char kEmptyName[] = "name=\"\" ";
constexpr size_t kHtmlTypeLength = sizeof(kHtmlType) - 1;
constexpr size_t kNameLength = sizeof(kBlankName) - 1;
constexpr size_t kMaxLoggedTag = 511;

size_t Find(const char *text, size_t length, const char *needle, size_t from)
{
    const size_t needleLength = std::strlen(needle);
    if (from > length || length - from < needleLength) {
        return std::string::npos;
    }
    const char *end = text + length;
    const char *at = std::search(text + from, end, needle, needle + needleLength);
    return at == end ? std::string::npos : static_cast<size_t>(at - text);
}

void LogTag(const char *tag, size_t length)
{
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Tag to fix: %hs", std::string(tag, std::min(length, kMaxLoggedTag)).c_str());
}

// The text of a DOM node selected by the query, empty when there is none.
bool SelectText(IXMLDOMNode *root, const wchar_t *query, std::wstring &text)
{
    ScopedInterface<IXMLDOMNode> node;
    if (Rpc::Dom::SelectSingle(root, query, node.Out()) != S_OK || !node) {
        return false;
    }
    BSTR value = nullptr;
    if (FAILED(node->get_text(&value))) {
        return false;
    }
    text = value ? value : L"";
    SysFreeString(value);
    return true;
}

std::wstring ReadText(IMAPIProp *object, ULONG tag)
{
    SPropValue *value = nullptr;
    if (FAILED(HrGetOneProp(object, tag, &value)) || !value) {
        return std::wstring();
    }
    ScopedBuffer<SPropValue> holder(value);
    return value->Value.lpszW ? value->Value.lpszW : L"";
}

}  // namespace

int MimeToMapiConverter::ExtractShareXML(IMessage *message)
{
    const wchar_t *function = L"MimeToMapiConverter::ExtractShareXML";
    mimepp::Message parsed;
    parsed.setString(mimepp::String(m_text.data(), m_length));
    parsed.parse();
    mimepp::Body &body = parsed.body();
    if (body.numBodyParts() == 0) {
        KVX_RPC_ERROR(function)(L"No parts found.");
        return 0;
    }
    for (size_t i = 0; i < body.numBodyParts(); ++i) {
        mimepp::Headers &headers = body.bodyPartAt(i).headers();
        const mimepp::Field *type = headers.findField("Content-Type");
        if (!type) {
            KVX_RPC_ERROR(function)(L"Part has no Content-Type.");
            return 0;
        }
        if (mimepp::Strncasecmp(type->fieldBody().getString(), kSharePartType, sizeof(kSharePartType) - 1) != 0) {
            continue;
        }
        if (!headers.hasField("Content-Transfer-Encoding")) {
            KVX_RPC_ERROR(function)(L"No encoding field on xml/x-korvex-share part.");
            return 0;
        }
        const mimepp::String &text = body.bodyPartAt(i).body().getString();
        mimepp::String xml;
        switch (headers.contentTransferEncoding().asEnum()) {
        case mimepp::TransferEncodingType::kBase64:
            KVX_RPC_COMMENT(AreaMAPI, General)(L"Decoding xml/x-korvex-share part with base64 encoding.");
            xml = mimepp::Base64Decoder().decode(text);
            break;
        case mimepp::TransferEncodingType::kQuotedPrintable:
            KVX_RPC_COMMENT(AreaMAPI, General)(L"Decoding xml/x-korvex-share part with quoted-printable encoding.");
            xml = mimepp::QuotedPrintableDecoder().decode(text);
            break;
        default:
            KVX_RPC_COMMENT(AreaMAPI, General)(L"Got xml/x-korvex-share part with %hs encoding.",
                                               headers.contentTransferEncoding().getString().c_str());
            xml = text;
            break;
        }
        return ParseShareXML(message, xml);
    }
    KVX_RPC_ERROR(function)(L"No xml/x-korvex-share part found.");
    return 0;
}

int MimeToMapiConverter::ParseShareXML(IMessage *message, const mimepp::String &xml)
{
    const wchar_t *function = L"MimeToMapiConverter::ParseShareXML";
    const std::wstring text = ToWide(std::string(xml.data(), xml.length()));
    if (text.empty()) {
        KVX_RPC_ERROR(function)(L"Conversion to wide chars failed");
        return 0;
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Share XML to parse:\n%s", text.c_str());

    ScopedInterface<IXMLDOMDocument2> document;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (FAILED(Rpc::Dom::CreateDocument(document.Out())) || !document) {
        KVX_RPC_ERROR(function)(L"Not a share message");
        return 0;
    }
    document->put_async(VARIANT_FALSE);
    document->put_resolveExternals(VARIANT_FALSE);
    document->put_validateOnParse(VARIANT_FALSE);
    document->setProperty(_bstr_t(L"SelectionLanguage"), _variant_t(L"XPath"));
    std::wstring root;
    if (FAILED(document->loadXML(_bstr_t(text.c_str()), &loaded)) || loaded != VARIANT_TRUE ||
        !SelectText(document.Get(), L"/*[translate(local-name(), 'SHARE', 'share')='share']", root)) {
        KVX_RPC_ERROR(function)(L"Not a share message");
        return 0;
    }
    ScopedInterface<IXMLDOMNode> grantor;
    if (Rpc::Dom::SelectSingle(document.Get(), L"/*/*[local-name()='grantor']", grantor.Out()) != S_OK) {
        KVX_RPC_ERROR(function)(L"Grantor not found");
        return 0;
    }
    std::wstring grantorEmail;
    if (!SelectText(grantor.Get(), L"@email", grantorEmail) || grantorEmail.empty()) {
        KVX_RPC_ERROR(function)(L"Grantor email not found");
        return 0;
    }
    std::wstring owner;
    SPropValue *value = nullptr;
    if (!m_store ||
        FAILED(HrGetOneProp(m_store, Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_OWNER_EMAIL, PT_UNICODE, m_namedProps),
                            &value)) ||
        !value) {
        KVX_RPC_ERROR(function)(L"Couldn't read store owner");
        return 0;
    }
    owner = value->Value.lpszW ? value->Value.lpszW : L"";
    Mapi::Memory::FreeBuffer(value);
    if (_wcsicmp(grantorEmail.c_str(), owner.c_str()) == 0) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Ignoring - grantor is store owner");
        return 0;
    }
    std::wstring action;
    if (!SelectText(document.Get(), L"/*/@action", action)) {
        KVX_RPC_ERROR(function)(L"Action not found");
        return 0;
    }
    // Only the grantor may announce a share in its own name.
    std::wstring from = ReadText(message, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W);
    if (from.empty()) {
        from = ReadText(message, PR_SENDER_EMAIL_ADDRESS_W);
    }
    if (_wcsicmp(grantorEmail.c_str(), from.c_str()) != 0) {
        KVX_RPC_WARNING(function)(L"Share grantor '%s' is not the sender '%s', message left as it is",
                                  grantorEmail.c_str(), from.c_str());
        return 0;
    }
    LONG code = 0;
    if (action.compare(0, 3, L"new") == 0) {
        code = 1;
    } else if (action.compare(0, 4, L"edit") == 0) {
        code = 2;
    } else if (action.compare(0, 6, L"delete") == 0) {
        code = 3;
    }
    SPropValue props[2] = {};
    props[0].ulPropTag = Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_SHARE_ACTION, PT_LONG, m_namedProps);
    props[0].Value.l = code;
    props[1].ulPropTag = Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_SHARE_XML, PT_UNICODE, m_namedProps);
    props[1].Value.lpszW = const_cast<wchar_t *>(text.c_str());
    HRESULT hr = message->SetProps(2, props, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"Couldn't set custom properties on share message hr=%x", static_cast<unsigned>(hr));
        return 0;
    }
    if (code == 1) {
        SPropValue messageClass{};
        messageClass.ulPropTag = PR_MESSAGE_CLASS_W;
        messageClass.Value.lpszW = const_cast<wchar_t *>(L"IPM.Sharing");
        hr = message->SetProps(1, &messageClass, nullptr);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"Couldn't set IPM.Sharing on share message hr=%x", static_cast<unsigned>(hr));
            return 0;
        }
    }
    return 1;
}

void MimeToMapiConverter::CleanUpHTML()
{
    if (m_ownsStream) {
        CleanUpStream();
    } else {
        CleanUpTextBuffer();
    }
}

void MimeToMapiConverter::CleanUpTextBuffer()
{
    const wchar_t *function = L"MimeToMapiConverter::CleanUpHTML";
    char *text = m_text.data();
    size_t pos = Find(text, m_length, kHtmlType, 0);
    if (pos == std::string::npos) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"text/html part not found.");
        return;
    }
    pos += kHtmlTypeLength;
    size_t name = std::string::npos;
    bool haveName = false;
    for (;;) {
        const size_t tag = Find(text, m_length, kAnchor, pos);
        if (tag == std::string::npos) {
            return;
        }
        const size_t end = Find(text, m_length, ">", tag);
        if (end == std::string::npos) {
            KVX_RPC_WARNING(function)(L"Incomplete '<a ...>' tag.");
            return;
        }
        if (!haveName || name < tag) {
            name = Find(text, m_length, kBlankName, tag);
            if (name == std::string::npos) {
                return;
            }
            haveName = true;
        }
        if (name < end) {
            LogTag(text + tag, end + 1 - tag);
            std::memcpy(text + name, kEmptyName, kNameLength);
            KVX_RPC_COMMENT(AreaMAPI, General)(L"Space-only name emptied.");
        }
        pos = end + 1;
    }
}

void MimeToMapiConverter::CleanUpStream()
{
    const wchar_t *function = L"MimeToMapiConverter::CleanUpHTML";
    if (!m_stream) {
        KVX_RPC_ERROR(function)(L"No IStream.");
        return;
    }
    constexpr ULONG kWindow = kCleanUpWindow - 1;
    std::vector<char> buffer(kCleanUpWindow, '\0');
    ULONGLONG start = 0;
    bool inHtml = false;
    for (;;) {
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(start);
        HRESULT hr = m_stream->Seek(at, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"Failed to Seek in stream: %x", static_cast<unsigned>(hr));
            return;
        }
        ULONG got = 0;
        hr = m_stream->Read(buffer.data(), kWindow, &got);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"Failed to read from stream: %x", static_cast<unsigned>(hr));
            return;
        }
        const bool last = got < kWindow;
        size_t pos = 0;
        if (!inHtml) {
            const size_t type = Find(buffer.data(), got, kHtmlType, 0);
            if (type == std::string::npos) {
                if (last) {
                    KVX_RPC_COMMENT(AreaMAPI, General)(L"text/html part not found.");
                    return;
                }
                start += got - kHtmlTypeLength;
                continue;
            }
            inHtml = true;
            pos = type + kHtmlTypeLength;
        }
        ULONGLONG next = start + got - (sizeof(kAnchor) - 1);
        size_t name = std::string::npos;
        bool haveName = false;
        for (;;) {
            const size_t tag = Find(buffer.data(), got, kAnchor, pos);
            if (tag == std::string::npos) {
                break;
            }
            const size_t end = Find(buffer.data(), got, ">", tag);
            if (end == std::string::npos) {
                if (last || tag == 0) {
                    KVX_RPC_WARNING(function)(L"Incomplete '<a ...>' tag.");
                    return;
                }
                next = start + tag;
                break;
            }
            if (!haveName || name < tag) {
                name = Find(buffer.data(), got, kBlankName, tag);
                if (name == std::string::npos) {
                    break;
                }
                haveName = true;
            }
            if (name < end) {
                LogTag(buffer.data() + tag, end + 1 - tag);
                LARGE_INTEGER fixAt{};
                fixAt.QuadPart = static_cast<LONGLONG>(start + name);
                hr = m_stream->Seek(fixAt, STREAM_SEEK_SET, nullptr);
                if (FAILED(hr)) {
                    KVX_RPC_ERROR(function)(L"Failed to Seek in stream: %x", static_cast<unsigned>(hr));
                    return;
                }
                hr = m_stream->Write(kEmptyName, static_cast<ULONG>(kNameLength), nullptr);
                if (FAILED(hr)) {
                    KVX_RPC_ERROR(function)(L"Failed to Write to stream: %x", static_cast<unsigned>(hr));
                    return;
                }
                std::memcpy(buffer.data() + name, kEmptyName, kNameLength);
                KVX_RPC_COMMENT(AreaMAPI, General)(L"Space-only name emptied.");
            }
            pos = end + 1;
        }
        if (last) {
            return;
        }
        start = next;
    }
}

}  // namespace Korvex::Mail
