// Reads an Outlook contact or distribution list of the local store into a new server contact
// whose attributes and members the contact requests upload.
//   M2LContactConverter converter(message, store, support, profileName);
//   Contact *contact = converter.Convert();          // null on failure
//   ... request built from contact->Attributes() and contact->GroupMembers() ...
//   M2LContactConverter::FreeContact(contact);
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>

#include <string>

#include "Convert/Contact.h"
#include "KvxExports.h"
#include "Logging/KorObj.h"
#include "Mapi/NamedProps.h"

namespace Korvex::Mail {

class KVXRPC_API M2LContactConverter : public Util::KorObj {
public:
    M2LContactConverter(IMessage *message, IMsgStore *store, IMAPISupport *support, const wchar_t *profileName);
    M2LContactConverter(const M2LContactConverter &) = delete;
    M2LContactConverter &operator=(const M2LContactConverter &) = delete;
    virtual ~M2LContactConverter();

    // A new contact the caller frees with FreeContact, or null.
    Contact *Convert();
    static void FreeContact(Contact *contact);
    // The attribute name of an upload-table position; a position past the table leaves the text.
    static void GetContactAttr(ULONG position, std::wstring &name);

    static constexpr ULONG cFirstTags = 18;
    static constexpr ULONG cUploadTags = 47;

protected:
    void AddContactEmail(Contact *contact, const SPropValue *values, ULONG base, const wchar_t *attribute);
    void AddContactNotes(Contact *contact, const SPropValue &body);
    void AddContactNotesHtml(Contact *contact, const SPropValue &html, const SPropValue &codePage);
    void AddContactDate(Contact *contact, bool anniversary);
    void AddContactMembers(Contact *contact);
    void AddContactCertificates(Contact *contact);
    void AddContactUDFs(Contact *contact);

    IMessage *m_pMessage;
    IMsgStore *m_pStore;
    BOOL m_bSupportSMIME;
    Mapi::NamedProps *m_pNamedProps;
    SPropTagArray *m_pFirstTags = nullptr;
    SPropTagArray *m_pUploadTags = nullptr;
    IMAPISupport *m_pSupport;

private:
    void SetNamedProps();
    ULONG Tag(Mapi::NamedProps::PropIdx index, ULONG type) const;
    void AddTypedMembers(Contact *contact);
    void AddDListText(Contact *contact);
    // The PR_KORVEX_ID of a contact of another store of the profile, with that store's account.
    std::wstring ContactRecord(IMAPIProp *contact);
    // The bytes of a property read as a stream; false when it does not open or read whole.
    bool ReadWholeStream(ULONG tag, std::string &bytes);
};

}  // namespace Korvex::Mail
