#include "Rpc/Request.h"

#include <comdef.h>

#include <cwchar>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Base/Guid.h"
#include "Locale/KorvexLocale.h"
#include "KorvexTrace.h"
#include "Logging/LogRedactor.h"
#include "Mapi/ClientSwitches.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"
#include "Base/StringUtil.h"

namespace Korvex::Rpc {

using Util::ScopedInterface;

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\Request.cpp";

#define KVX_ENVELOPE(context)                                                                                          \
    L"<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header>" context                    \
    L"</soap:Header><soap:Body/></soap:Envelope>"
const wchar_t kStandardEnvelope[] = KVX_ENVELOPE(L"<context xmlns=\"urn:korvex\"><nonotify/><noqualify/></context>");
const wchar_t kNoQualifyEnvelope[] = KVX_ENVELOPE(L"<context xmlns=\"urn:korvex\"><nonotify/></context>");
const wchar_t kEmptyContextEnvelope[] = KVX_ENVELOPE(L"<context xmlns=\"urn:korvex\"/>");
#undef KVX_ENVELOPE

const wchar_t kAllUsersId[] = L"00000000-0000-0000-0000-000000000000";
const wchar_t kPublicId[] = L"99999999-9999-9999-9999-999999999999";

struct RightLetter {
    ULONG bit;
    wchar_t letter;
};
const RightLetter kRightLetters[] = {
    {0x1, L'r'}, {0x2, L'w'}, {0x4, L'i'}, {0x8, L'd'}, {0x10, L'a'}, {0x20, L'x'}, {0x80, L'p'},
};

std::wstring RightsLetters(ULONG rights)
{
    std::wstring letters;
    for (const RightLetter &right : kRightLetters) {
        if (rights & right.bit) {
            letters += right.letter;
        }
    }
    return letters;
}

bool Equals(const wchar_t *name, const wchar_t *other)
{
    return name && wcscmp(name, other) == 0;
}

[[noreturn]] void ThrowDomCreationFailed()
{
    char *text = Util::UnicodeToAnsii(Util::GetLocalizedString(L"MBOX_DOM_CREATION_FAILED"), CP_ACP);
    std::string message = text ? text : "";
    Util::FreeConvertedString(text);
    throw std::runtime_error(message);
}

}  // namespace

const wchar_t *const Request::_pRequestTemplate = kStandardEnvelope;
const wchar_t *const Request::_pRequestTemplateBES = kStandardEnvelope;
const wchar_t *const Request::_pRequestTemplateMinusNoQualify = kNoQualifyEnvelope;
const wchar_t *const Request::_pRequestTemplateBESMinusNoQualify = kNoQualifyEnvelope;
const wchar_t *const Request::_pRequestTemplateSyncGal = kEmptyContextEnvelope;
const wchar_t *const Request::_pRequestTemplateSyncGalBES = kEmptyContextEnvelope;

Request::Request() : Request(nullptr, 0)
{
}

Request::Request(const wchar_t *callName, int templateFlag)
{
    InitCallName(callName);
    try {
        init(templateFlag);
    } catch (...) {
        Free();
        throw;
    }
}

Request::Request(const Request &other) : m_pDoc(other.m_pDoc)
{
    if (m_pDoc) {
        m_pDoc->AddRef();
    }
    Util::CopyString(m_pszCallName, other.m_pszCallName);
}

Request &Request::operator=(const Request &other)
{
    if (this != &other) {
        if (other.m_pDoc) {
            other.m_pDoc->AddRef();
        }
        if (m_pDoc) {
            m_pDoc->Release();
        }
        m_pDoc = other.m_pDoc;
        Util::SafeDelete(m_pszCallName);
        m_pszCallName = nullptr;
        Util::CopyString(m_pszCallName, other.m_pszCallName);
    }
    return *this;
}

Request::~Request()
{
    Free();
}

void Request::Free()
{
    if (m_pDoc) {
        m_pDoc->Release();
        m_pDoc = nullptr;
    }
    Util::SafeDelete(m_pszCallName);
    m_pszCallName = nullptr;
}

const wchar_t *Request::CallName() const
{
    return m_pszCallName;
}

void Request::InitCallName(const wchar_t *name)
{
    if (!name) {
        return;
    }
    Util::SafeDelete(m_pszCallName);
    m_pszCallName = nullptr;
    size_t length = wcslen(name);
    m_pszCallName = new (std::nothrow) wchar_t[length + 1];
    if (m_pszCallName) {
        wmemcpy(m_pszCallName, name, length + 1);
    }
}

void Request::init(int templateFlag)
{
    if (!m_pDoc) {
        if (FAILED(Dom::CreateDocument(&m_pDoc)) || !m_pDoc) {
            m_pDoc = nullptr;
            ThrowDomCreationFailed();
        }
    }
    // Released by the constructor that called init when anything below throws.
    m_pDoc->put_async(VARIANT_FALSE);
    m_pDoc->put_validateOnParse(VARIANT_FALSE);
    m_pDoc->put_resolveExternals(VARIANT_FALSE);
    Dom::SetSelection(m_pDoc);

    const bool bes = Mapi::IsBESKVX() != FALSE;
    const wchar_t *envelope = bes ? _pRequestTemplateBES : _pRequestTemplate;
    if (Equals(m_pszCallName, L"SyncGalRequest")) {
        envelope = bes ? _pRequestTemplateSyncGalBES : _pRequestTemplateSyncGal;
    } else if (templateFlag && Equals(m_pszCallName, L"GetContactsRequest")) {
        envelope = bes ? _pRequestTemplateBESMinusNoQualify : _pRequestTemplateMinusNoQualify;
    }
    VARIANT_BOOL loaded = VARIANT_FALSE;
    m_pDoc->loadXML(_bstr_t(envelope), &loaded);
}

HRESULT Request::AppendToSoapBody(IXMLDOMElement *element)
{
    return AppendUnder(L"//soap:Body", element);
}

HRESULT Request::AppendToSoapHeader(IXMLDOMElement *element)
{
    return AppendUnder(L"//soap:Header", element);
}

HRESULT Request::AppendUnder(const wchar_t *query, IXMLDOMElement *element)
{
    ScopedInterface<IXMLDOMNode> parent;
    HRESULT hr = Dom::SelectSingle(m_pDoc, query, &parent.m_pHeld);
    if (hr != S_OK) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    return Dom::AppendChild(parent.Get(), element);
}

HRESULT Request::AppendToSoapHeaderContext(IXMLDOMNode *node, int replace)
{
    ScopedInterface<IXMLDOMNode> context;
    HRESULT hr = Dom::SelectSingle(m_pDoc, L"//soap:Header/l:context", &context.m_pHeld);
    if (FAILED(hr)) {
        return hr;
    }
    if (!context) {
        ScopedInterface<IXMLDOMElement> created;
        hr = NewCallElement(L"context", SoapNames::kContextNs, &created.m_pHeld);
        if (SUCCEEDED(hr)) {
            hr = AppendToSoapHeader(created.Get());
        }
        if (FAILED(hr)) {
            return hr;
        }
        context.Reset(created.Get());
        created->AddRef();
    }
    if (replace) {
        BSTR name = nullptr;
        hr = node->get_nodeName(&name);
        if (FAILED(hr)) {
            return hr;
        }
        std::wstring query = std::wstring(L"//soap:Header/l:context/l:") + (name ? name : L"");
        SysFreeString(name);
        ScopedInterface<IXMLDOMNode> old;
        if (Dom::SelectSingle(m_pDoc, query.c_str(), &old.m_pHeld) == S_OK) {
            ScopedInterface<IXMLDOMNode> removed;
            context->removeChild(old.Get(), &removed.m_pHeld);
        }
    }
    return Dom::AppendChild(context.Get(), node);
}

bool Request::HasCallElement() const
{
    ScopedInterface<IXMLDOMNode> call;
    return m_pDoc && Dom::SelectSingle(m_pDoc, L"/soap:Envelope/soap:Body/*", &call.m_pHeld) == S_OK && call;
}

HRESULT Request::NewCallElement(const wchar_t *name, const wchar_t *ns, IXMLDOMElement **element)
{
    HRESULT hr = Dom::CreateElement(m_pDoc, name, element);
    if (SUCCEEDED(hr)) {
        hr = Dom::SetAttribute(*element, L"xmlns", ns);
    }
    if (FAILED(hr) && *element) {
        (*element)->Release();
        *element = nullptr;
    }
    return hr;
}

HRESULT Request::SetContextChild(const wchar_t *name, const wchar_t *text,
                                 std::initializer_list<ContextAttribute> attributes, int replace)
{
    ScopedInterface<IXMLDOMNode> node;
    HRESULT hr = Dom::CreateElementNS(m_pDoc, name, SoapNames::kContextNs, &node.m_pHeld);
    if (SUCCEEDED(hr) && text) {
        hr = Dom::SetText(node.Get(), text);
    }
    if (SUCCEEDED(hr) && attributes.size()) {
        ScopedInterface<IXMLDOMElement> element;
        hr = Dom::AsElement(node.Get(), &element.m_pHeld);
        for (auto at = attributes.begin(); SUCCEEDED(hr) && at != attributes.end(); ++at) {
            hr = Dom::SetAttribute(element.Get(), at->name, at->value);
        }
    }
    return SUCCEEDED(hr) ? AppendToSoapHeaderContext(node.Get(), replace) : hr;
}

HRESULT Request::SetAuthTokenNode(const wchar_t *token)
{
    return SetContextChild(L"authToken", token ? token : L"", {}, 1);
}

HRESULT Request::SetNoSessionNode()
{
    return SetContextChild(L"nosession", nullptr, {}, 1);
}

HRESULT Request::SetSessionId(const wchar_t *sessionId)
{
    return SetContextChild(L"sessionId", sessionId ? sessionId : L"", {}, 1);
}

HRESULT Request::SetUserAgentNode(const wchar_t *version)
{
    const wchar_t *name = Mapi::IsBESKVX() ? SoapNames::kUserAgentNameBES : SoapNames::kUserAgentName;
    return SetContextChild(L"userAgent", nullptr, {{L"name", name}, {L"version", version}}, 1);
}

HRESULT Request::SetTargetAccount(const wchar_t *accountName)
{
    if (!accountName) {
        return S_FALSE;
    }
    return SetContextChild(L"account", accountName, {{L"by", L"name"}}, 0);
}

HRESULT Request::SetTargetAccount(const GUID &accountId)
{
    wchar_t text[Util::Guid::cchText];
    Util::Guid(accountId).toString(text, Util::Guid::cchText);
    return SetContextChild(L"account", text, {{L"by", L"id"}}, 0);
}

int Request::SetFolderAcl(IXMLDOMElement *parent, const ACL *acl)
{
    if (!acl) {
        KVX_RPC_ERROR(L"Korvex::Rpc::Request::SetFolderAcl")(L"invalid acls");
        return 0;
    }
    for (const ACLEntry &entry : *acl) {
        if (!AppendGrant(parent, entry)) {
            return 0;
        }
    }
    return 1;
}

bool Request::AppendGrant(IXMLDOMElement *parent, const ACLEntry &entry)
{
    const wchar_t *const function = L"Korvex::Rpc::Request::SetFolderAcl";
    ScopedInterface<IXMLDOMElement> grant;
    HRESULT hr = Dom::CreateElement(m_pDoc, L"grant", &grant.m_pHeld);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"createElement(%s) hr(%x)", L"grant", static_cast<unsigned>(hr));
        return false;
    }

    // The attributes in the order the server reads them: pw, d, gt, kvd, perm.
    std::vector<std::pair<const wchar_t *, std::wstring>> attributes;
    const std::wstring &id = entry.granteeId;
    std::wstring type;
    std::wstring kvd;
    bool hasKvd = true;
    if (id == L"all" || id == kAllUsersId) {
        type = L"all";
        kvd = kAllUsersId;
    } else {
        switch (entry.granteeType) {
        case ACLEntry::GranteeUser: {
            type = entry.isGroup ? L"grp" : L"usr";
            kvd = id;
            const std::wstring &name = !entry.granteeEmail.empty() ? entry.granteeEmail : entry.granteeName;
            if (!name.empty()) {
                attributes.emplace_back(L"d", name);
            }
            break;
        }
        case ACLEntry::GranteeGuest:
            type = L"guest";
            kvd = id;
            hasKvd = !id.empty();
            attributes.emplace_back(L"pw", entry.password);
            if (!entry.granteeName.empty()) {
                attributes.emplace_back(L"d", entry.granteeName);
            }
            break;
        case ACLEntry::GranteePublic:
            type = L"pub";
            kvd = kPublicId;
            break;
        case ACLEntry::GranteeAll:
            type = L"all";
            kvd = kAllUsersId;
            break;
        default:
            // A grant the server cannot read is not sent at all.
            KVX_RPC_ERROR(function)(L"invalid grantee type %d", static_cast<int>(entry.granteeType));
            return false;
        }
    }
    attributes.emplace_back(L"gt", type);
    if (hasKvd) {
        attributes.emplace_back(L"kvd", kvd);
    }
    attributes.emplace_back(L"perm", RightsLetters(entry.rights));

    for (const auto &[name, value] : attributes) {
        hr = Dom::SetAttribute(grant.Get(), name, value.c_str());
        if (FAILED(hr)) {
            // A guest's password is a secret: its value never reaches the log.
            const wchar_t *shown = wcscmp(name, L"pw") == 0 ? Util::LogRedactor::Mask() : value.c_str();
            KVX_RPC_ERROR(function)(L"setAttribute(%s, %s) hr(%x)", name, shown, static_cast<unsigned>(hr));
            return false;
        }
    }
    hr = Dom::AppendChild(parent, grant.Get());
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"appendChild(grantElement) hr(%x)", static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

}  // namespace Korvex::Rpc
