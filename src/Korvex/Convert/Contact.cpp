#include "Convert/Contact.h"

#include <climits>
#include <cwchar>
#include <cwctype>
#include <memory>

#include "Base/StringUtil.h"
#include "Base/TimeUtil.h"
#include "KorvexTrace.h"
#include "Xml/XmlUtil.h"

namespace Korvex::Mail {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Convert\\Contact.cpp";

using Util::LogBits::AreaSync;
using Util::LogBits::Detailed;
using Util::LogBits::General;

// An owned text from the XML helpers.
struct XmlText {
    wchar_t *p = nullptr;
    ~XmlText() { Util::XmlUtil::Free(p); }
    bool NonEmpty() const { return p && *p; }
};

template <class T>
struct ComRef {
    T *p = nullptr;
    ~ComRef()
    {
        if (p) {
            p->Release();
        }
    }
};

bool EqualsNoCase(const wchar_t *text, size_t length, const wchar_t *word)
{
    size_t wordLength = wcslen(word);
    return length == wordLength && _wcsnicmp(text, word, length) == 0;
}

FILETIME Now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return now;
}

// Unix seconds of a decimal text, a leading '-' allowed; saturates instead of wrapping.
long long UnixSeconds(const wchar_t *text)
{
    bool negative = *text == L'-';
    if (negative) {
        ++text;
    }
    long long value = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text) {
        if (value > (LLONG_MAX - 9) / 10) {
            value = LLONG_MAX;
            break;
        }
        value = value * 10 + (*text - L'0');
    }
    return negative ? -value : value;
}

}  // namespace

const wchar_t *const Contact::A_callbackPhone = L"callbackPhone";
const wchar_t *const Contact::A_carPhone = L"carPhone";
const wchar_t *const Contact::A_company = L"company";
const wchar_t *const Contact::A_companyPhone = L"companyPhone";
const wchar_t *const Contact::A_department = L"department";
const wchar_t *const Contact::A_email = L"email";
const wchar_t *const Contact::A_email2 = L"email2";
const wchar_t *const Contact::A_email3 = L"email3";
const wchar_t *const Contact::A_fileAs = L"fileAs";
const wchar_t *const Contact::A_firstName = L"firstName";
const wchar_t *const Contact::A_fullName = L"fullName";
const wchar_t *const Contact::A_homeCity = L"homeCity";
const wchar_t *const Contact::A_homeCountry = L"homeCountry";
const wchar_t *const Contact::A_homeFax = L"homeFax";
const wchar_t *const Contact::A_homePhone = L"homePhone";
const wchar_t *const Contact::A_homePhone2 = L"homePhone2";
const wchar_t *const Contact::A_homePostalCode = L"homePostalCode";
const wchar_t *const Contact::A_homeState = L"homeState";
const wchar_t *const Contact::A_homeStreet = L"homeStreet";
const wchar_t *const Contact::A_homeURL = L"homeURL";
const wchar_t *const Contact::A_image = L"image";
const wchar_t *const Contact::A_jobTitle = L"jobTitle";
const wchar_t *const Contact::A_lastName = L"lastName";
const wchar_t *const Contact::A_middleName = L"middleName";
const wchar_t *const Contact::A_mobilePhone = L"mobilePhone";
const wchar_t *const Contact::A_namePrefix = L"namePrefix";
const wchar_t *const Contact::A_nameSuffix = L"nameSuffix";
const wchar_t *const Contact::A_notes = L"notes";
const wchar_t *const Contact::A_notesHtml = L"notesHtml";
const wchar_t *const Contact::A_office = L"office";
const wchar_t *const Contact::A_otherCity = L"otherCity";
const wchar_t *const Contact::A_otherCountry = L"otherCountry";
const wchar_t *const Contact::A_otherFax = L"otherFax";
const wchar_t *const Contact::A_otherPhone = L"otherPhone";
const wchar_t *const Contact::A_otherPostalCode = L"otherPostalCode";
const wchar_t *const Contact::A_otherState = L"otherState";
const wchar_t *const Contact::A_otherStreet = L"otherStreet";
const wchar_t *const Contact::A_otherURL = L"otherURL";
const wchar_t *const Contact::A_outlookFileAs = L"outlookFileAs";
const wchar_t *const Contact::A_pager = L"pager";
const wchar_t *const Contact::A_workCity = L"workCity";
const wchar_t *const Contact::A_workCountry = L"workCountry";
const wchar_t *const Contact::A_workFax = L"workFax";
const wchar_t *const Contact::A_workPhone = L"workPhone";
const wchar_t *const Contact::A_workPhone2 = L"workPhone2";
const wchar_t *const Contact::A_workPostalCode = L"workPostalCode";
const wchar_t *const Contact::A_workState = L"workState";
const wchar_t *const Contact::A_workStreet = L"workStreet";
const wchar_t *const Contact::A_workURL = L"workURL";
const wchar_t *const Contact::A_imAddress1 = L"imAddress1";
const wchar_t *const Contact::A_birthday = L"birthday";
const wchar_t *const Contact::A_anniversary = L"anniversary";
const wchar_t *const Contact::A_nickname = L"nickname";
const wchar_t *const Contact::A_radio = L"Radio";
const wchar_t *const Contact::A_assistantPhone = L"assistantPhone";
const wchar_t *const Contact::A_blackberryPIN = L"PIN";
const wchar_t *const Contact::A_outlookUserField1 = L"outlookUserField1";
const wchar_t *const Contact::A_outlookUserField2 = L"outlookUserField2";
const wchar_t *const Contact::A_outlookUserField3 = L"outlookUserField3";
const wchar_t *const Contact::A_outlookUserField4 = L"outlookUserField4";
const wchar_t *const Contact::A_userCertificate = L"userCertificate";
const wchar_t *const Contact::A_userSMIMECertificate = L"userSMIMECertificate";
const wchar_t *const Contact::A_objectClass = L"objectClass";
const wchar_t *const Contact::A_korvexId = L"korvexId";
const wchar_t *const Contact::A_korvexMailForwardingAddress = L"korvexMailForwardingAddress";
const wchar_t *const Contact::A_member = L"member";
const wchar_t *const Contact::A_uid = L"uid";
const wchar_t *const Contact::A_resType = L"korvexCalResType";
const wchar_t *const Contact::A_dn = L"dn";

Contact::AttachmentInfo::AttachmentInfo(const AttachmentInfo &other)
    : m_partIndex(other.m_partIndex), m_size(other.m_size)
{
    Util::CopyString(m_fileName, other.m_fileName);
    Util::CopyString(m_contentType, other.m_contentType);
}

Contact::AttachmentInfo &Contact::AttachmentInfo::operator=(const AttachmentInfo &other)
{
    if (this != &other) {
        m_partIndex = other.m_partIndex;
        m_size = other.m_size;
        SetFileName(other.m_fileName);
        SetContentType(other.m_contentType);
    }
    return *this;
}

Contact::AttachmentInfo::~AttachmentInfo()
{
    Util::SafeDelete(m_fileName);
    Util::SafeDelete(m_contentType);
}

void Contact::AttachmentInfo::SetFileName(const wchar_t *name)
{
    wchar_t *copy = nullptr;
    Util::CopyString(copy, name);
    Util::SafeDelete(m_fileName);
    m_fileName = copy;
}

void Contact::AttachmentInfo::SetContentType(const wchar_t *type)
{
    wchar_t *copy = nullptr;
    Util::CopyString(copy, type);
    Util::SafeDelete(m_contentType);
    m_contentType = copy;
}

void Contact::InitDefaults(int newStyleGalIdMapper)
{
    m_contactId = -1;
    m_parentFolderId = -1;
    m_modified = Now();
    m_hasAttachments = 0;
    m_tooManyMembers = 0;
    m_newStyleGalIdMapper = newStyleGalIdMapper;
}

Contact::Contact()
{
    InitDefaults(0);
}

long Contact::HashId(const wchar_t *text, size_t length)
{
    unsigned long hash = 5381;
    for (size_t i = 0; i < length; ++i) {
        hash = (hash * 33 + static_cast<unsigned short>(text[i])) & 0xFFFFFFFFUL;
    }
    return static_cast<long>(hash & 0x7FFFFFFFUL);
}

long Contact::LeadingDecimal(const wchar_t *text, size_t length)
{
    long long value = 0;
    for (size_t i = 0; i < length && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        if (value > LONG_MAX) {
            return LONG_MAX;
        }
    }
    return static_cast<long>(value);
}

void Contact::SetIdFromText(const wchar_t *text, size_t length, bool colonForm)
{
    if (colonForm) {
        const wchar_t *colon = std::wmemchr(text, L':', length);
        if (colon) {
            size_t after = static_cast<size_t>(colon - text) + 1;
            long id = LeadingDecimal(colon + 1, length - after);
            if (id != 0) {
                m_contactId = id;
                return;
            }
        }
    }
    wchar_t first = length ? text[0] : L'\0';
    if ((first >= L'A' && first <= L'Z') || (first >= L'a' && first <= L'z')) {
        std::wstring key(text, length);
        m_attributes.put(L"id", key);
        if (m_newStyleGalIdMapper) {
            m_contactId = 0;
            KVX_RPC_COMMENT(AreaSync, Detailed)(L"Contact::Contact _contactId zeroed");
        } else {
            m_contactId = HashId(text, length);
            if (colonForm) {
                KVX_RPC_COMMENT(AreaSync, Detailed)(L"Contact::Contact hashed '%s' to %d", key.c_str(), m_contactId);
            } else {
                KVX_RPC_COMMENT(AreaSync, Detailed)(L"Contact::Contact hashed %s to %d", key.c_str(), m_contactId);
            }
        }
        return;
    }
    m_contactId = LeadingDecimal(text, length);
}

Contact::Contact(int newStyleGalIdMapper, IXMLDOMNode *node, bool mailNamespace)
{
    InitDefaults(newStyleGalIdMapper);
    if (!node) {
        return;
    }
    using Util::XmlUtil;
    XmlText id, ref, folder, tags, tagNames, modified, flags;
    if (XmlUtil::GetSingleAttribute(node, L"id", id.p) && id.p) {
        SetIdFromText(id.p, wcslen(id.p), false);
    }
    if (XmlUtil::GetSingleAttribute(node, L"ref", ref.p) && ref.p) {
        m_galRef = ref.p;
    }
    if (XmlUtil::GetSingleAttribute(node, L"l", folder.p) && folder.p) {
        m_parentFolderId = static_cast<int>(LeadingDecimal(folder.p, wcslen(folder.p)));
    }
    if (XmlUtil::GetSingleAttribute(node, L"t", tags.p)) {
        SetTagIds(tags.p);
    }
    if (XmlUtil::GetSingleAttribute(node, L"tn", tagNames.p)) {
        SetTagNames(tagNames.p);
    }
    if (XmlUtil::GetSingleAttribute(node, L"md", modified.p) && modified.p) {
        SetModified(modified.p);
    }
    if (XmlUtil::GetSingleAttribute(node, L"f", flags.p) && flags.p) {
        SetFlag(flags.p);
    }

    ComRef<IXMLDOMNodeList> attrs;
    BSTR attrQuery = SysAllocString(mailNamespace ? L"mail:a" : L"account:a");
    HRESULT hr = node->selectNodes(attrQuery, &attrs.p);
    SysFreeString(attrQuery);
    if (SUCCEEDED(hr) && attrs.p) {
        ComRef<IXMLDOMNode> element;
        while (attrs.p->nextNode(&element.p) == S_OK && element.p) {
            XmlText name;
            if (XmlUtil::GetSingleAttribute(element.p, L"n", name.p) && name.p) {
                if (_wcsicmp(name.p, A_image) == 0) {
                    ReadImagePart(element.p);
                } else {
                    XmlText value;
                    if (XmlUtil::GetNodeValue(element.p, value.p) && value.p) {
                        m_attributes.put(name.p, value.p);
                    }
                }
            }
            element.p->Release();
            element.p = nullptr;
        }
    }

    ComRef<IXMLDOMNodeList> members;
    BSTR memberQuery = SysAllocString(mailNamespace ? L"mail:m" : L"account:m");
    hr = node->selectNodes(memberQuery, &members.p);
    SysFreeString(memberQuery);
    if (SUCCEEDED(hr) && members.p) {
        ComRef<IXMLDOMNode> element;
        while (members.p->nextNode(&element.p) == S_OK && element.p) {
            XmlText value, type;
            XmlUtil::GetSingleAttribute(element.p, L"value", value.p);
            XmlUtil::GetSingleAttribute(element.p, L"type", type.p);
            if (value.NonEmpty() && type.NonEmpty()) {
                m_groupMembers.put(type.p[0], value.p);
            }
            element.p->Release();
            element.p = nullptr;
        }
    }

    SetDefaultFileAs();
    SetDefaultFullName();
}

void Contact::ReadImagePart(IXMLDOMNode *element)
{
    using Util::XmlUtil;
    XmlText part, size, fileName, contentType;
    if (XmlUtil::GetSingleAttribute(element, L"part", part.p) && part.p) {
        m_imageInfo.SetPartIndex(static_cast<int>(LeadingDecimal(part.p, wcslen(part.p))) - 1);
    }
    if (XmlUtil::GetSingleAttribute(element, L"s", size.p) && size.p) {
        m_imageInfo.SetSize(static_cast<int>(LeadingDecimal(size.p, wcslen(size.p))));
    }
    if (XmlUtil::GetSingleAttribute(element, L"filename", fileName.p)) {
        m_imageInfo.SetFileName(fileName.p);
    }
    if (XmlUtil::GetSingleAttribute(element, L"ct", contentType.p) && contentType.p) {
        std::wstring type(contentType.p);
        type = type.substr(0, type.find(L';'));
        m_imageInfo.SetContentType(type.c_str());
    }
}

Contact::Contact(int newStyleGalIdMapper, ISAXAttributes *attributes)
{
    InitDefaults(newStyleGalIdMapper);
    std::wstring idText;
    int count = 0;
    if (attributes && SUCCEEDED(attributes->getLength(&count))) {
        for (int i = 0; i < count; ++i) {
            const wchar_t *name = nullptr;
            const wchar_t *rawValue = nullptr;
            int nameLength = 0;
            int valueLength = 0;
            if (FAILED(attributes->getLocalName(i, &name, &nameLength)) || !name || nameLength <= 0 ||
                FAILED(attributes->getValue(i, &rawValue, &valueLength)) || !rawValue || valueLength <= 0) {
                continue;
            }
            // The parser's texts are counted, not terminated.
            std::wstring value(rawValue, static_cast<size_t>(valueLength));
            size_t length = static_cast<size_t>(nameLength);
            if (EqualsNoCase(name, length, L"id")) {
                idText = value;
                SetIdFromText(value.c_str(), value.size(), true);
            } else if (EqualsNoCase(name, length, L"ref")) {
                m_galRef = value;
            } else if (EqualsNoCase(name, length, L"l")) {
                m_parentFolderId = static_cast<int>(LeadingDecimal(value.c_str(), value.size()));
            } else if (EqualsNoCase(name, length, L"t")) {
                SetTagIds(value.c_str());
            } else if (EqualsNoCase(name, length, L"tn")) {
                SetTagNames(value.c_str());
            } else if (EqualsNoCase(name, length, L"md")) {
                SetModified(value.c_str());
            } else if (EqualsNoCase(name, length, L"f")) {
                SetFlag(value.c_str());
            } else if (EqualsNoCase(name, length, L"tooManyMembers")) {
                if (LeadingDecimal(value.c_str(), value.size()) == 1) {
                    m_tooManyMembers = 1;
                    KVX_RPC_COMMENT(AreaSync, General)(L"GetContactsRequest returned tooManyMembers=1");
                }
            }
        }
    }
    if (m_newStyleGalIdMapper) {
        m_uniqueId = m_galRef.empty() ? idText : m_galRef;
    }
    KVX_RPC_COMMENT(AreaSync, Detailed)(L"_contactId:%d _sUniqueID:'%s'", m_contactId, m_uniqueId.c_str());
}

void Contact::SetModified(const wchar_t *text)
{
    if (!text) {
        m_modified = Now();
        return;
    }
    Util::UnixTimeToFileTime(UnixSeconds(text), m_modified);
}

void Contact::SetFlag(const wchar_t *text)
{
    m_hasAttachments = (text && _wcsicmp(text, L"a") == 0) ? 1 : 0;
}

void Contact::SetTagIds(const wchar_t *text)
{
    if (!text || !*text) {
        return;
    }
    // Splits a copy: the caller's text stays as the server sent it.
    std::wstring copy(text);
    size_t start = 0;
    for (;;) {
        size_t comma = copy.find(L',', start);
        size_t end = comma == std::wstring::npos ? copy.size() : comma;
        m_tagIds.push_back(LeadingDecimal(copy.c_str() + start, end - start));
        if (comma == std::wstring::npos) {
            break;
        }
        start = comma + 1;
    }
}

void Contact::SetTagNames(const wchar_t *text)
{
    if (!text) {
        return;
    }
    std::vector<wchar_t> copy(text, text + wcslen(text) + 1);
    Util::TagNameStrToTagNameList(copy.data(), m_tagNames);
}

void Contact::SetDefaultFullName()
{
    if (m_attributes.contains(A_fullName)) {
        return;
    }
    std::wstring name;
    if (const wchar_t *first = m_attributes.get(A_firstName)) {
        name = first;
    }
    if (const wchar_t *last = m_attributes.get(A_lastName)) {
        if (!name.empty()) {
            name += L' ';
        }
        name += last;
    }
    if (!name.empty()) {
        m_attributes.put(A_fullName, name);
    }
}

void Contact::SetDefaultFileAs()
{
    if (m_attributes.contains(A_outlookFileAs)) {
        return;
    }
    const wchar_t *fileAs = m_attributes.get(A_fileAs);
    if (!fileAs) {
        fileAs = L"1";
    }
    int code = (fileAs[0] >= L'0' && fileAs[0] <= L'9') ? fileAs[0] - L'0' : 0;
    if (code == 0) {
        code = 1;
    }
    const wchar_t *firstText = m_attributes.get(A_firstName);
    const wchar_t *lastText = m_attributes.get(A_lastName);
    const wchar_t *companyText = m_attributes.get(A_company);
    std::wstring first = firstText ? firstText : L"";
    std::wstring last = lastText ? lastText : L"";
    std::wstring company = companyText ? companyText : L"";
    bool both = !first.empty() && !last.empty();
    std::wstring lastFirst = last + (both ? L", " : L"") + first;
    std::wstring firstLast = first + (both ? L" " : L"") + last;

    std::wstring result;
    switch (code) {
    case 1: result = lastFirst; break;
    case 2: result = firstLast; break;
    case 3: result = company; break;
    case 4: result = lastFirst + L"\n" + company; break;
    case 5: result = firstLast + L"\n" + company; break;
    case 6: result = company + L"\n" + lastFirst; break;
    case 7: result = company + L"\n" + firstLast; break;
    case 8: result = wcslen(fileAs) > 2 ? fileAs + 2 : L""; break;
    default: break;  // 9: an empty text
    }
    m_attributes.put(A_outlookFileAs, result);
}

void Contact::SetGalRef()
{
    if (const wchar_t *dn = m_attributes.get(A_dn)) {
        m_galRef = dn;
    }
    // Without a reference the unique id stays the id text: an empty key would be every such entry's.
    if (m_newStyleGalIdMapper && !m_galRef.empty()) {
        if (!m_uniqueId.empty()) {
            KVX_RPC_COMMENT(AreaSync, Detailed)(L"Overriding _sUniqueId with GetContactsResponse 'dn' attr ('%s'->'%s')",
                                                m_uniqueId.c_str(), m_galRef.c_str());
        }
        m_uniqueId = m_galRef;
    }
}

Util::InternalFreeList<Contact *> *Contact::CreateContactList(IXMLDOMDocument2 *document, bool mailNamespace)
{
    std::unique_ptr<Util::InternalFreeList<Contact *>> list(new Util::InternalFreeList<Contact *>());
    if (!document) {
        return list.release();
    }
    ComRef<IXMLDOMNodeList> nodes;
    BSTR query = SysAllocString(mailNamespace ? L"//mail:cn" : L"//account:cn");
    HRESULT hr = document->selectNodes(query, &nodes.p);
    SysFreeString(query);
    if (FAILED(hr) || !nodes.p) {
        return list.release();
    }
    ComRef<IXMLDOMNode> node;
    while (nodes.p->nextNode(&node.p) == S_OK && node.p) {
        std::unique_ptr<Contact> contact(new Contact(0, node.p, mailNamespace));
        list->push_back(contact.get());
        contact.release();
        node.p->Release();
        node.p = nullptr;
    }
    return list.release();
}

}  // namespace Korvex::Mail
