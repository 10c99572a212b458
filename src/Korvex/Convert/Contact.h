// One server contact, contact group or GAL entry: its named text attributes, the group's members
// and the item's bookkeeping (ids, folder, modified time, tags, photo part, GAL reference).
//   std::unique_ptr<Util::InternalFreeList<Contact *>> list(Contact::CreateContactList(doc, true));
//   Contact entry(newStyleGalIds, saxAttributes);     // one GAL-sync "cn" element
//   entry.SetAttribute(L"email", L"ann@x.test");
//   entry.SetGalRef(); entry.SetDefaultFileAs(); entry.SetDefaultFullName();
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <string>
#include <vector>

#include "Base/InternalFreeList.h"
#include "Convert/ContactAttributes.h"
#include "Convert/ContactGroupMembers.h"
#include "KvxExports.h"

namespace Korvex::Mail {

class KVXRPC_API Contact {
public:
    // The contact's photo part.
    class KVXRPC_API AttachmentInfo {
    public:
        AttachmentInfo() = default;
        AttachmentInfo(const AttachmentInfo &other);
        AttachmentInfo &operator=(const AttachmentInfo &other);
        ~AttachmentInfo();

        int PartIndex() const { return m_partIndex; }  // -1: no photo
        void SetPartIndex(int index) { m_partIndex = index; }
        int Size() const { return m_size; }
        void SetSize(int size) { m_size = size; }
        const wchar_t *FileName() const { return m_fileName; }
        const wchar_t *ContentType() const { return m_contentType; }
        // Each stores a copy (null stores null) and frees the old text.
        void SetFileName(const wchar_t *name);
        void SetContentType(const wchar_t *type);

    private:
        int m_partIndex = -1;
        int m_size = 0;
        wchar_t *m_fileName = nullptr;
        wchar_t *m_contentType = nullptr;
    };

    Contact();
    // One "cn" start element of a GAL sync: its attributes only, child elements are not seen.
    Contact(int newStyleGalIdMapper, ISAXAttributes *attributes);
    Contact(const Contact &other) = default;
    Contact &operator=(const Contact &other) = default;
    virtual ~Contact() = default;

    // Every "cn" element of a GetContactsResponse, in document order; never null. The document's
    // selection namespaces bind "mail" and "account".
    static Util::InternalFreeList<Contact *> *CreateContactList(IXMLDOMDocument2 *document, bool mailNamespace);

    ContactAttributes &Attributes() { return m_attributes; }
    const ContactAttributes &Attributes() const { return m_attributes; }
    ContactGroupMembers &GroupMembers() { return m_groupMembers; }
    const ContactGroupMembers &GroupMembers() const { return m_groupMembers; }
    long GetContId() const { return m_contactId; }
    void SetContId(long id) { m_contactId = id; }
    int ParentFolderId() const { return m_parentFolderId; }
    FILETIME &Modified() { return m_modified; }
    const FILETIME &Modified() const { return m_modified; }
    int HasAttachments() const { return m_hasAttachments; }
    const AttachmentInfo &GetImageAttachmentInfo() const { return m_imageInfo; }
    int TooManyMembers() const { return m_tooManyMembers; }
    int IsNewStyleGalIdMapper() const { return m_newStyleGalIdMapper; }
    const std::wstring &GetUniqueId() const { return m_uniqueId; }
    void SetUniqueId(const std::wstring &id) { m_uniqueId = id; }
    const std::wstring &GalRef() const { return m_galRef; }
    void GalRef(const std::wstring &ref) { m_galRef = ref; }
    const std::vector<long> &TagIds() const { return m_tagIds; }
    std::vector<std::wstring> &TagNames() { return m_tagNames; }
    const std::vector<std::wstring> &TagNames() const { return m_tagNames; }
    void SetAttribute(const wchar_t *name, const wchar_t *value) { m_attributes.put(name, value); }

    // Fix-ups after the attributes are in: "fullName" from the first and last names, "outlookFileAs"
    // from the "fileAs" code, the GAL reference (and, new-style, the unique id) from "dn".
    void SetDefaultFullName();
    void SetDefaultFileAs();
    void SetGalRef();

    // The id rules: the numeric id of an id text, or the hash of a GAL key.
    static long HashId(const wchar_t *text, size_t length);
    static long LeadingDecimal(const wchar_t *text, size_t length);

    static const wchar_t *const A_callbackPhone, *const A_carPhone, *const A_company, *const A_companyPhone,
        *const A_department, *const A_email, *const A_email2, *const A_email3, *const A_fileAs, *const A_firstName,
        *const A_fullName, *const A_homeCity, *const A_homeCountry, *const A_homeFax, *const A_homePhone,
        *const A_homePhone2, *const A_homePostalCode, *const A_homeState, *const A_homeStreet, *const A_homeURL,
        *const A_image, *const A_jobTitle, *const A_lastName, *const A_middleName, *const A_mobilePhone,
        *const A_namePrefix, *const A_nameSuffix, *const A_notes, *const A_notesHtml, *const A_office,
        *const A_otherCity, *const A_otherCountry, *const A_otherFax, *const A_otherPhone,
        *const A_otherPostalCode, *const A_otherState, *const A_otherStreet, *const A_otherURL,
        *const A_outlookFileAs, *const A_pager, *const A_workCity, *const A_workCountry, *const A_workFax,
        *const A_workPhone, *const A_workPhone2, *const A_workPostalCode, *const A_workState, *const A_workStreet,
        *const A_workURL, *const A_imAddress1, *const A_birthday, *const A_anniversary, *const A_nickname,
        *const A_radio, *const A_assistantPhone, *const A_blackberryPIN, *const A_outlookUserField1,
        *const A_outlookUserField2, *const A_outlookUserField3, *const A_outlookUserField4, *const A_userCertificate,
        *const A_userSMIMECertificate, *const A_objectClass, *const A_korvexId, *const A_korvexMailForwardingAddress,
        *const A_member, *const A_uid, *const A_resType, *const A_dn;

protected:
    // One "cn" element of a GetContactsResponse.
    Contact(int newStyleGalIdMapper, IXMLDOMNode *node, bool mailNamespace);

private:
    void InitDefaults(int newStyleGalIdMapper);
    // The contact id of an id text; colonForm tries the "key:number" form first.
    void SetIdFromText(const wchar_t *text, size_t length, bool colonForm);
    void SetModified(const wchar_t *text);
    void SetFlag(const wchar_t *text);
    void SetTagIds(const wchar_t *text);
    void SetTagNames(const wchar_t *text);
    void ReadImagePart(IXMLDOMNode *element);

    ContactAttributes m_attributes;
    ContactGroupMembers m_groupMembers;
    long m_contactId;
    int m_parentFolderId;
    FILETIME m_modified;
    int m_hasAttachments;
    AttachmentInfo m_imageInfo;
    int m_tooManyMembers;
    int m_newStyleGalIdMapper;
    std::wstring m_uniqueId;
    std::vector<long> m_tagIds;
    std::vector<std::wstring> m_tagNames;
    std::wstring m_galRef;
};

}  // namespace Korvex::Mail
