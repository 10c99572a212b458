#include "Convert/M2LContactConverter.h"

#include <mapiutil.h>

#include <cstdio>
#include <cwchar>
#include <memory>

#include "Base/StringUtil.h"
#include "Base/TimeUtil.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Mail {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Convert\\M2LContactConverter.cpp";
const wchar_t kClass[] = L"M2LContactConverter";

using Mapi::NamedProps;
using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::LogBits::AreaSync;
using Util::LogBits::Detailed;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

constexpr ULONG kPrBodyW = 0x1000001F;
constexpr ULONG kPrHtml = 0x10130102;
constexpr ULONG kPrInternetCpid = 0x3FDE0003;
constexpr ULONG kPrBirthday = 0x3A420040;
constexpr ULONG kPrWeddingAnniversary = 0x3A410040;

// Positions of the first read.
enum First : ULONG { kBody = 12, kModifiedToken = 13, kKorvexId = 14, kFileUnderId = 15, kHtml = 16, kCodePage = 17 };
constexpr ULONG kFileUnderPosition = 36;
constexpr LONG kCustomFileAs = 8;

// A first-read tag: a fixed one, or with tag 0 the named property of the index.
struct FirstTag {
    ULONG tag;
    NamedProps::PropIdx index;
    ULONG type;
};
constexpr NamedProps::PropIdx kFixed = NamedProps::PR_KORVEX_ID;  // read only with a fixed tag

const FirstTag kFirstTags[M2LContactConverter::cFirstTags] = {
    {0, NamedProps::PidLidEmail1EmailAddress, PT_UNICODE},   {0, NamedProps::PidLidEmail1OriginalEntryId, PT_BINARY},
    {0, NamedProps::PidLidEmail1AddressType, PT_UNICODE},    {0, NamedProps::PidLidEmail1OriginalDisplayName, PT_UNICODE},
    {0, NamedProps::PidLidEmail2EmailAddress, PT_UNICODE},   {0, NamedProps::PidLidEmail2OriginalEntryId, PT_BINARY},
    {0, NamedProps::PidLidEmail2AddressType, PT_UNICODE},    {0, NamedProps::PidLidEmail2OriginalDisplayName, PT_UNICODE},
    {0, NamedProps::PidLidEmail3EmailAddress, PT_UNICODE},   {0, NamedProps::PidLidEmail3OriginalEntryId, PT_BINARY},
    {0, NamedProps::PidLidEmail3AddressType, PT_UNICODE},    {0, NamedProps::PidLidEmail3OriginalDisplayName, PT_UNICODE},
    {kPrBodyW, kFixed, 0},                                   {0, NamedProps::PR_KORVEX_MODIFIED_TOKEN, PT_UNICODE},
    {0, NamedProps::PR_KORVEX_ID, PT_LONG},                  {0, NamedProps::PidLidFileUnderId, PT_LONG},
    {kPrHtml, kFixed, 0},                                    {kPrInternetCpid, kFixed, 0},
};

// The upload table: a wide-string property and its attribute, at the same position.
struct UploadField {
    ULONG tag;
    NamedProps::PropIdx index;
    const wchar_t *attribute;
};

const UploadField kUploadFields[M2LContactConverter::cUploadTags] = {
    {0x3A02001F, kFixed, L"callbackPhone"},
    {0x3A1E001F, kFixed, L"carPhone"},
    {0x3A16001F, kFixed, L"company"},
    {0x3A57001F, kFixed, L"companyPhone"},
    {0x3A06001F, kFixed, L"firstName"},
    {0x3001001F, kFixed, L"fullName"},
    {0x3A59001F, kFixed, L"homeCity"},
    {0x3A5A001F, kFixed, L"homeCountry"},
    {0x3A25001F, kFixed, L"homeFax"},
    {0x3A09001F, kFixed, L"homePhone"},
    {0x3A2F001F, kFixed, L"homePhone2"},
    {0x3A5B001F, kFixed, L"homePostalCode"},
    {0x3A5C001F, kFixed, L"homeState"},
    {0x3A5D001F, kFixed, L"homeStreet"},
    {0x3A17001F, kFixed, L"jobTitle"},
    {0x3A11001F, kFixed, L"lastName"},
    {0x3A44001F, kFixed, L"middleName"},
    {0x3A1C001F, kFixed, L"mobilePhone"},
    {0x3A45001F, kFixed, L"namePrefix"},
    {0x3A05001F, kFixed, L"nameSuffix"},
    {0x3A5F001F, kFixed, L"otherCity"},
    {0x3A60001F, kFixed, L"otherCountry"},
    {0x3A23001F, kFixed, L"otherFax"},
    {0x3A1F001F, kFixed, L"otherPhone"},
    {0x3A61001F, kFixed, L"otherPostalCode"},
    {0x3A62001F, kFixed, L"otherState"},
    {0x3A63001F, kFixed, L"otherStreet"},
    {0x3A21001F, kFixed, L"pager"},
    {0x3A24001F, kFixed, L"workFax"},
    {0x3A08001F, kFixed, L"workPhone"},
    {0x3A1B001F, kFixed, L"workPhone2"},
    {0, NamedProps::PidLidHtml, L"workURL"},
    {0x3A50001F, kFixed, L"homeURL"},
    {0x3A2E001F, kFixed, L"assistantPhone"},
    {0x3A4F001F, kFixed, L"nickname"},
    {0x3A1D001F, kFixed, L"Radio"},
    {0, NamedProps::PidLidFileUnder, L"fileAs"},
    {0, NamedProps::PidLidWorkAddressCity, L"workCity"},
    {0, NamedProps::PidLidWorkAddressCountry, L"workCountry"},
    {0, NamedProps::PidLidWorkAddressPostalCode, L"workPostalCode"},
    {0, NamedProps::PidLidWorkAddressState, L"workState"},
    {0, NamedProps::PidLidWorkAddressStreet, L"workStreet"},
    {0, NamedProps::PidLidInstantMessagingAddress, L"imAddress1"},
    {0, NamedProps::PidLidContactUserField1, L"outlookUserField1"},
    {0, NamedProps::PidLidContactUserField2, L"outlookUserField2"},
    {0, NamedProps::PidLidContactUserField3, L"outlookUserField3"},
    {0, NamedProps::PidLidContactUserField4, L"outlookUserField4"},
};
constexpr ULONG kUserField1Position = 43;

SPropTagArray *NewTagArray(ULONG count)
{
    void *buffer = nullptr;
    if (FAILED(Mapi::Memory::AllocateBuffer(CbNewSPropTagArray(count), &buffer)) || !buffer) {
        return nullptr;
    }
    SPropTagArray *tags = static_cast<SPropTagArray *>(buffer);
    tags->cValues = count;
    for (ULONG i = 0; i < count; ++i) {
        tags->aulPropTag[i] = PROP_TAG(PT_ERROR, 0);
    }
    return tags;
}

// The file-as code the server keeps for Outlook's file-under choice.
LONG FileAsCode(const SPropValue &fileUnderId)
{
    if (PROP_TYPE(fileUnderId.ulPropTag) != PT_LONG) {
        return 1;
    }
    switch (static_cast<ULONG>(fileUnderId.Value.l)) {
    case 0x3A16: return 3;
    case 0x8018: return 6;
    case 0x8019: return 4;
    case 0x8037: return 2;
    case 0xFFFFFFFF: return kCustomFileAs;
    default: return 1;
    }
}

bool DateOf(const FILETIME &time, SYSTEMTIME &date)
{
    return FileTimeToSystemTime(&time, &date) != FALSE;
}

}  // namespace

M2LContactConverter::M2LContactConverter(IMessage *message, IMsgStore *store, IMAPISupport *support,
                                         const wchar_t *profileName)
    : m_pMessage(message), m_pStore(store), m_bSupportSMIME(FALSE), m_pNamedProps(nullptr), m_pSupport(support)
{
    for (IUnknown *held : {static_cast<IUnknown *>(m_pMessage), static_cast<IUnknown *>(m_pStore),
                           static_cast<IUnknown *>(m_pSupport)}) {
        if (held) {
            held->AddRef();
        }
    }
    m_pNamedProps = store ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store) : nullptr;
    if (!m_pNamedProps) {
        KVX_RPC_ERROR(kClass)(L"could not init name props...");
    }
    SetNamedProps();
    if (Rpc::UserSession *session = Rpc::UserSession::GetInstance(profileName)) {
        m_bSupportSMIME = session->SetSupportSMIME();
    }
}

M2LContactConverter::~M2LContactConverter()
{
    Mapi::Memory::FreeBuffer(m_pFirstTags);
    Mapi::Memory::FreeBuffer(m_pUploadTags);
    for (IUnknown *held : {static_cast<IUnknown *>(m_pMessage), static_cast<IUnknown *>(m_pStore),
                           static_cast<IUnknown *>(m_pSupport)}) {
        if (held) {
            held->Release();
        }
    }
}

ULONG M2LContactConverter::Tag(NamedProps::PropIdx index, ULONG type) const
{
    return m_pNamedProps ? m_pNamedProps->GetPropTag(index, type) : PROP_TAG(PT_ERROR, 0);
}

void M2LContactConverter::SetNamedProps()
{
    m_pFirstTags = NewTagArray(cFirstTags);
    m_pUploadTags = NewTagArray(cUploadTags);
    if (!m_pFirstTags || !m_pUploadTags || !m_pNamedProps) {
        return;
    }
    for (ULONG i = 0; i < cFirstTags; ++i) {
        const FirstTag &first = kFirstTags[i];
        m_pFirstTags->aulPropTag[i] = first.tag ? first.tag : Tag(first.index, first.type);
    }
    for (ULONG i = 0; i < cUploadTags; ++i) {
        const UploadField &field = kUploadFields[i];
        m_pUploadTags->aulPropTag[i] = field.tag ? field.tag : Tag(field.index, PT_UNICODE);
    }
}

void M2LContactConverter::GetContactAttr(ULONG position, std::wstring &name)
{
    // One table for the process, filled on first use (a function-local static is initialised once,
    // also when threads race to it); the edition decides what User Field 1 is called.
    static const struct Names {
        const wchar_t *names[cUploadTags];
        Names()
        {
            for (ULONG i = 0; i < cUploadTags; ++i) {
                names[i] = kUploadFields[i].attribute;
            }
            if (Mapi::IsBESKVX()) {
                names[kUserField1Position] = Contact::A_blackberryPIN;
            }
        }
    } table;
    if (position < cUploadTags) {
        name = table.names[position];
    }
}

void M2LContactConverter::FreeContact(Contact *contact)
{
    delete contact;
}

Contact *M2LContactConverter::Convert()
{
    CLogBlock block(AreaSync, FnInternal, L"M2LContactConverter::Convert", L"");
    if (!m_pMessage || !m_pNamedProps || !m_pFirstTags || !m_pUploadTags) {
        // The named tags would all be placeholders: nothing could be read as what it is.
        KVX_RPC_ERROR(kClass)(L"could not init name props...");
        return nullptr;
    }
    std::unique_ptr<Contact> contact(new Contact());

    SPropValue *classValue = nullptr;
    HRESULT hr = HrGetOneProp(m_pMessage, PR_MESSAGE_CLASS_W, &classValue);
    ScopedBuffer<SPropValue> classHeld(classValue);
    if (FAILED(hr) || !classValue) {
        KVX_RPC_ERROR(kClass)(L"could not get message class prop...");
        return nullptr;
    }
    const bool list = _wcsicmp(classValue->Value.lpszW, L"ipm.distlist") == 0;

    ULONG count = 0;
    SPropValue *first = nullptr;
    hr = m_pMessage->GetProps(m_pFirstTags, 0, &count, &first);
    ScopedBuffer<SPropValue> firstHeld(first);
    if (FAILED(hr) || !first || count != cFirstTags) {
        KVX_RPC_ERROR(kClass)(L"Failed to GetProps: %08X", static_cast<unsigned>(FAILED(hr) ? hr : E_FAIL));
        return nullptr;
    }
    auto present = [&](const SPropValue *values, const SPropTagArray *tags, ULONG i) {
        return values[i].ulPropTag == tags->aulPropTag[i] && PROP_TYPE(tags->aulPropTag[i]) != PT_ERROR;
    };
    if (present(first, m_pFirstTags, kKorvexId)) {
        contact->SetContId(first[kKorvexId].Value.l);
    }
    const LONG fileAs = list ? kCustomFileAs
                             : (present(first, m_pFirstTags, kFileUnderId) ? FileAsCode(first[kFileUnderId]) : 1);

    AddContactEmail(contact.get(), first, 0, Contact::A_email);
    AddContactEmail(contact.get(), first, 4, Contact::A_email2);
    AddContactEmail(contact.get(), first, 8, Contact::A_email3);
    AddContactNotes(contact.get(), first[kBody]);
    SPropValue noCodePage{};
    noCodePage.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(kPrInternetCpid));
    AddContactNotesHtml(contact.get(), first[kHtml],
                        present(first, m_pFirstTags, kCodePage) ? first[kCodePage] : noCodePage);
    firstHeld.Reset();
    if (m_bSupportSMIME) {
        AddContactCertificates(contact.get());
    }

    SPropValue *upload = nullptr;
    hr = m_pMessage->GetProps(m_pUploadTags, 0, &count, &upload);
    ScopedBuffer<SPropValue> uploadHeld(upload);
    if (FAILED(hr) || !upload || count != cUploadTags) {
        KVX_RPC_ERROR(kClass)(L"Failed to GetProps: %08X", static_cast<unsigned>(FAILED(hr) ? hr : E_FAIL));
        return nullptr;
    }
    for (ULONG i = 0; i < cUploadTags; ++i) {
        if (!present(upload, m_pUploadTags, i)) {
            continue;
        }
        const wchar_t *text = upload[i].Value.lpszW ? upload[i].Value.lpszW : L"";
        if (i == kFileUnderPosition) {
            if (fileAs == kCustomFileAs) {
                contact->SetAttribute(Contact::A_fileAs, (L"8:" + std::wstring(text)).c_str());
                if (list) {
                    contact->SetAttribute(Contact::A_nickname, text);
                }
            } else {
                contact->SetAttribute(Contact::A_fileAs, std::to_wstring(fileAs).c_str());
            }
            continue;
        }
        std::wstring name;
        GetContactAttr(i, name);
        contact->SetAttribute(name.c_str(), text);
    }
    uploadHeld.Reset();

    AddContactDate(contact.get(), false);
    AddContactDate(contact.get(), true);
    if (list) {
        AddContactMembers(contact.get());
    }
    AddContactUDFs(contact.get());
    return contact.release();
}

void M2LContactConverter::AddContactEmail(Contact *contact, const SPropValue *values, ULONG base,
                                          const wchar_t *attribute)
{
    auto present = [&](ULONG offset) {
        return values[base + offset].ulPropTag == m_pFirstTags->aulPropTag[base + offset];
    };
    const SPropValue &address = values[base];
    const SPropValue &type = values[base + 2];
    const SPropValue &original = values[base + 3];
    if (present(1)) {
        // A slot picked from an address book: only SMTP addresses mean anything to the server.
        if (!present(0) || !present(2) || !type.Value.lpszW) {
            return;
        }
        if (_wcsicmp(type.Value.lpszW, L"smtp") != 0) {
            KVX_RPC_COMMENT(AreaSync, General)(L"Skipping non-SMTP address type - '%s'", type.Value.lpszW);
            return;
        }
        contact->SetAttribute(attribute, address.Value.lpszW);
        return;
    }
    if (present(3)) {
        contact->SetAttribute(attribute, original.Value.lpszW);
        return;
    }
    // Written by a client that sets only the address (and its type): the address itself, or the
    // server would never get it.
    if (!present(0) || !address.Value.lpszW || !*address.Value.lpszW) {
        return;
    }
    if (present(2) && type.Value.lpszW && _wcsicmp(type.Value.lpszW, L"smtp") != 0) {
        KVX_RPC_COMMENT(AreaSync, General)(L"Skipping non-SMTP address type - '%s'", type.Value.lpszW);
        return;
    }
    contact->SetAttribute(attribute, address.Value.lpszW);
}

bool M2LContactConverter::ReadWholeStream(ULONG tag, std::string &bytes)
{
    ScopedInterface<IStream> stream;
    HRESULT hr = m_pMessage->OpenProperty(tag, &IID_IStream, STGM_READ, 0,
                                          reinterpret_cast<IUnknown **>(stream.Out()));
    if (FAILED(hr) || !stream) {
        return false;
    }
    STATSTG stat{};
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.HighPart != 0 ||
        stat.cbSize.LowPart > 0x7FFFFFF0) {
        return false;
    }
    bytes.assign(stat.cbSize.LowPart, '\0');
    ULONG done = 0;
    while (done < bytes.size()) {
        ULONG read = 0;
        hr = stream->Read(bytes.data() + done, static_cast<ULONG>(bytes.size()) - done, &read);
        if (FAILED(hr) || read == 0) {
            break;
        }
        done += read;
    }
    // A short read would send whatever the buffer held beyond it.
    return done == bytes.size();
}

void M2LContactConverter::AddContactNotes(Contact *contact, const SPropValue &body)
{
    if (body.ulPropTag == kPrBodyW) {
        contact->SetAttribute(Contact::A_notes, body.Value.lpszW);
        return;
    }
    if (PROP_TYPE(body.ulPropTag) != PT_ERROR || body.Value.err != MAPI_E_NOT_ENOUGH_MEMORY) {
        return;
    }
    std::string bytes;
    if (!ReadWholeStream(kPrBodyW, bytes)) {
        return;
    }
    bytes.append(2, '\0');
    const wchar_t *text = reinterpret_cast<const wchar_t *>(bytes.data());
    contact->SetAttribute(Contact::A_notes, std::wstring(text, wcsnlen(text, bytes.size() / sizeof(wchar_t))).c_str());
}

void M2LContactConverter::AddContactNotesHtml(Contact *contact, const SPropValue &html, const SPropValue &codePage)
{
    const UINT page = PROP_TYPE(codePage.ulPropTag) == PT_LONG ? static_cast<UINT>(codePage.Value.l) : 0;
    std::string bytes;
    if (html.ulPropTag == kPrHtml) {
        if (html.Value.bin.cb == 0 || !html.Value.bin.lpb) {
            return;
        }
        bytes.assign(reinterpret_cast<const char *>(html.Value.bin.lpb), html.Value.bin.cb);
    } else if (PROP_TYPE(html.ulPropTag) == PT_ERROR &&
               (html.Value.err == MAPI_E_NOT_FOUND || html.Value.err == MAPI_E_NOT_ENOUGH_MEMORY)) {
        // The store may make the HTML from the other body formats on this open.
        if (!ReadWholeStream(kPrHtml, bytes)) {
            return;
        }
    } else {
        return;
    }
    std::unique_ptr<wchar_t, void (*)(wchar_t *)> wide(Util::AnsiiToUnicode(bytes.c_str(), page),
                                                       [](wchar_t *p) { Util::FreeConvertedString(p); });
    // Bytes the code page cannot convert give no text: an empty one would clear the server's notes.
    if (wide && (*wide.get() || bytes.empty() || bytes[0] == '\0')) {
        contact->SetAttribute(Contact::A_notesHtml, wide.get());
    }
}

void M2LContactConverter::AddContactDate(Contact *contact, bool anniversary)
{
    const wchar_t *attribute = anniversary ? Contact::A_anniversary : Contact::A_birthday;
    const wchar_t *name = anniversary ? L"PR_WEDDING_ANNIVERSARY" : L"PR_BIRTHDAY";
    const ULONG localTag = Tag(anniversary ? NamedProps::PidLidWeddingAnniversaryLocal : NamedProps::PidLidBirthdayLocal,
                               PT_SYSTIME);
    const ULONG utcTag = anniversary ? kPrWeddingAnniversary : kPrBirthday;
    SYSTEMTIME date{};
    bool found = false;
    SPropValue *value = nullptr;
    if (SUCCEEDED(HrGetOneProp(m_pMessage, localTag, &value)) && value && DateOf(value->Value.ft, date)) {
        KVX_RPC_COMMENT(AreaSync, Detailed)(L"%s_LOCAL: %d/%d/%2d %02d:%02d", name, date.wMonth, date.wDay, date.wYear,
                                            date.wHour, date.wMinute);
        found = true;
    }
    Mapi::Memory::FreeBuffer(value);
    value = nullptr;
    if (!found && SUCCEEDED(HrGetOneProp(m_pMessage, utcTag, &value)) && value && DateOf(value->Value.ft, date)) {
        KVX_RPC_WARNING(kClass)(L"%s_LOCAL not found... using %s: %d/%d/%2d %02d:%02d", name, name, date.wMonth,
                                date.wDay, date.wYear, date.wHour, date.wMinute);
        // Outlook keeps a date-only UTC value near midnight of the day it was entered in.
        date = Util::RoundToNearestDay(value->Value.ft);
        found = date.wYear != 0;
        KVX_RPC_COMMENT(AreaSync, Detailed)(L"Synthesized %s_LOCAL: %d/%d/%2d %02d:%02d", name, date.wMonth,
                                            date.wDay, date.wYear, date.wHour, date.wMinute);
    }
    Mapi::Memory::FreeBuffer(value);
    if (!found) {
        // The empty text clears the date on the server.
        contact->SetAttribute(attribute, L"");
        return;
    }
    KVX_RPC_COMMENT(AreaSync, Detailed)(L"%s attr: %d/%d/%2d %02d:%02d", anniversary ? L"aday" : L"bday",
                                        date.wMonth, date.wDay, date.wYear, date.wHour, date.wMinute);
    wchar_t text[32];
    if (date.wYear == 1900) {
        std::swprintf(text, 32, L"--%02d-%02d", date.wMonth, date.wDay);
    } else {
        std::swprintf(text, 32, L"%04d-%02d-%02d", date.wYear, date.wMonth, date.wDay);
    }
    contact->SetAttribute(attribute, text);
}

}  // namespace Korvex::Mail
