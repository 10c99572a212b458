/*
 * Turns an Outlook contact message into UTF-8 vCard text and a name for it. The constructor takes
 * a reference on the message and resolves the named property tags for its store; without them
 * Convert refuses to run. Convert reads the fixed and the named properties in two GetProps calls,
 * and the position enums index the results, so enums and tag tables must stay in step. The values
 * go into one VPropertyList, helper steps add notes, certificates and the photo, and the list is
 * written out last. An error returned by a helper ends the conversion with the outputs untouched.
 */
#include "Convert/M2VCardConverter.h"

#include <mapiutil.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "Base/StringUtil.h"
#include "Convert/CertificateRecords.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Convert\\M2VCardConverter.cpp";
const wchar_t kClass[] = L"M2VCardConverter";

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::ScopedRowSet;
using Util::LogBits::AreaMAPI;
using Util::LogBits::FnInternal;

constexpr ULONG kPrAttachmentContactPhoto = 0x7FFF000B;
// The type 0x001E is PT_STRING8, so AddPhoto gets the file name as narrow text and searches it
// with strstr.
constexpr ULONG kPrAttachFilenameA = 0x3704001E;
constexpr ULONG kPrAttachDataBin = 0x37010102;
constexpr ULONG kPrBodyW = 0x1000001F;

// Positions of the fixed tags.
enum Fixed : ULONG {
    // The order must match kFixedTags entry by entry, since GetProps answers in request order.
    // kHomeParts and kOtherParts each stand for six consecutive positions: home takes 24 to 29,
    // the work post office box is 30, the other address 31 to 36 and the certificates 37.
    kDisplayName, kGivenName, kSurname, kMiddleName, kPrefix, kGeneration, kNickname, kBirthday, kCompany,
    kDepartment, kTitle, kProfession, kBusinessHomePage, kPersonalHomePage, kBody, kMobile, kPager, kHome, kHome2,
    kBusiness, kBusiness2, kBusinessFax, kHomeFax, kModified, kHomeParts, kWorkPostOfficeBox = kHomeParts + 6,
    kOtherParts, kCertificates = kOtherParts + 6
};

// The six home tags and the six other-address tags run in the order post office box, street, city,
// state, postal code, country, which the address table in Convert relies on.
SizedSPropTagArray(M2VCardConverter::cFixedTags, kFixedTags) = {
    M2VCardConverter::cFixedTags,
    {0x3001001F, 0x3A06001F, 0x3A11001F, 0x3A44001F, 0x3A45001F, 0x3A05001F, 0x3A4F001F, 0x3A420040,
     0x3A16001F, 0x3A18001F, 0x3A17001F, 0x3A46001F, 0x3A51001F, 0x3A50001F, kPrBodyW,   0x3A1C001F,
     0x3A21001F, 0x3A09001F, 0x3A2F001F, 0x3A08001F, 0x3A1B001F, 0x3A24001F, 0x3A25001F, 0x30080040,
     0x3A5E001F, 0x3A5D001F, 0x3A59001F, 0x3A5C001F, 0x3A5B001F, 0x3A5A001F, 0x3A2B001F, 0x3A64001F,
     0x3A63001F, 0x3A5F001F, 0x3A62001F, 0x3A61001F, 0x3A60001F, 0x3A701102}};

// Positions of the named tags.
enum Named : ULONG {
    // Each e-mail type has to directly follow its address, because Convert finds it at slot + 1.
    // The order must also match kNamedTags.
    kEmail1, kEmail1Type, kEmail2, kEmail2Type, kEmail3, kEmail3Type, kPostalAddressId, kHomeAddress, kWorkAddress,
    kWorkStreet, kWorkCity, kWorkState, kWorkPostalCode, kWorkCountry, kOtherAddress, kHasPicture
};

// Holds index and type instead of finished tags, because the id of a named property differs
// between stores; InitPropTags fills in the real tags in this order.
const struct {
    NamedProps::PropIdx index;
    ULONG type;
} kNamedTags[M2VCardConverter::cNamedTags] = {
    {NamedProps::PidLidEmail1EmailAddress, PT_UNICODE}, {NamedProps::PidLidEmail1AddressType, PT_UNICODE},
    {NamedProps::PidLidEmail2EmailAddress, PT_UNICODE}, {NamedProps::PidLidEmail2AddressType, PT_UNICODE},
    {NamedProps::PidLidEmail3EmailAddress, PT_UNICODE}, {NamedProps::PidLidEmail3AddressType, PT_UNICODE},
    {NamedProps::PidLidPostalAddressId, PT_LONG},       {NamedProps::PidLidHomeAddress, PT_UNICODE},
    {NamedProps::PidLidWorkAddress, PT_UNICODE},        {NamedProps::PidLidWorkAddressStreet, PT_UNICODE},
    {NamedProps::PidLidWorkAddressCity, PT_UNICODE},    {NamedProps::PidLidWorkAddressState, PT_UNICODE},
    {NamedProps::PidLidWorkAddressPostalCode, PT_UNICODE}, {NamedProps::PidLidWorkAddressCountry, PT_UNICODE},
    {NamedProps::PidLidOtherAddress, PT_UNICODE},       {NamedProps::PidLidHasPicture, PT_BOOLEAN},
};

// GetProps marks a missing value with PT_ERROR and stores an error code where the pointer would
// be, so the type must be tested before lpszW is read.
bool IsText(const SPropValue &value) { return PROP_TYPE(value.ulPropTag) == PT_UNICODE && value.Value.lpszW; }

// The UTF-8 texts of one conversion; a pointer stays valid while the holder lives, and an absent
// text is null.
class Utf8Texts {
public:
    Utf8Texts() = default;
    // A copy would hold the same pointers, and both destructors would free them.
    Utf8Texts(const Utf8Texts &) = delete;
    Utf8Texts &operator=(const Utf8Texts &) = delete;
    ~Utf8Texts()
    {
        for (char *text : m_texts) {
            Util::FreeConvertedString(text);
        }
    }
    const char *Of(const SPropValue &value)
    {
        return IsText(value) ? Of(value.Value.lpszW) : nullptr;
    }
    const char *Of(const wchar_t *text)
    {
        char *converted = Util::UnicodeToAnsii(text, CP_UTF8);
        if (converted) {
            // Growth of the vector moves the pointers but not the texts, so results handed out
            // earlier stay valid.
            m_texts.push_back(converted);
        }
        return converted;
    }

private:
    std::vector<char *> m_texts;
};

// Reads the stream whole; a size beyond 32 bits or a short read is a failure.
HRESULT ReadAll(IStream *stream, std::vector<BYTE> &bytes)
{
    STATSTG stat{};
    // STATFLAG_NONAME leaves the stream's name out, so there is no string to free.
    HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) {
        return hr;
    }
    if (stat.cbSize.HighPart != 0 || stat.cbSize.LowPart > 0x7FFFFFF0) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    const ULONG size = stat.cbSize.LowPart;
    // An allocation failure becomes an HRESULT here, so no exception leaves through Convert for a
    // huge stream; AddPhoto logs this code separately.
    try {
        bytes.assign(size, 0);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    ULONG done = 0;
    // Read may deliver less than was asked for. With 10000 bytes in pieces of 4096, done goes
    // 4096, 8192, 10000. An empty stream skips the loop and succeeds with no bytes.
    while (done < size) {
        ULONG read = 0;
        hr = stream->Read(bytes.data() + done, size - done, &read);
        if (FAILED(hr)) {
            return hr;
        }
        // A stream that ends before its stated size would otherwise keep this loop running
        // forever.
        if (read == 0) {
            return MAPI_E_CALL_FAILED;
        }
        done += read;
    }
    return S_OK;
}

}  // namespace

M2VCardConverter::M2VCardConverter(IMessage *contact) : m_contact(contact), m_namedProps(nullptr), m_namedTags{}
{
    // A null message is accepted: m_namedProps then stays null, and Convert returns E_FAIL. The
    // reference taken here is given back in the destructor.
    if (m_contact) {
        m_contact->AddRef();
        m_namedProps = NamedPropsManager::GetNamedPropsFromMAPIProp(m_contact);
    }
    if (m_namedProps) {
        InitPropTags();
    } else {
        KVX_RPC_ERROR(kClass)(L"could not init name props...");
    }
}

M2VCardConverter::~M2VCardConverter()
{
    if (m_contact) {
        m_contact->Release();
    }
}

void M2VCardConverter::InitPropTags()
{
    // Runs only once m_namedProps has been found.
    m_namedTags.cValues = cNamedTags;
    for (ULONG i = 0; i < cNamedTags; ++i) {
        m_namedTags.aulPropTag[i] = m_namedProps->GetPropTag(kNamedTags[i].index, kNamedTags[i].type);
    }
}

HRESULT M2VCardConverter::Convert(std::wstring &name, std::string &vcard)
{
    const wchar_t *function = L"M2VCardConverter::Convert";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!m_contact || !m_namedProps) {
        // Without the store's names every named tag would be a placeholder: read nothing.
        KVX_RPC_ERROR(function)(L"Failed to get contact named properties.");
        return E_FAIL;
    }
    ULONG count = 0;
    SPropValue *fixed = nullptr;
    HRESULT hr = m_contact->GetProps(reinterpret_cast<SPropTagArray *>(&kFixedTags), 0, &count, &fixed);
    ScopedBuffer<SPropValue> fixedHeld(fixed);
    // Missing properties do not make GetProps fail; they come back as PT_ERROR values and are
    // tested one by one below. The count check makes indexing by position valid. E_FAIL stands in
    // when the call succeeded without usable values, so that the caller never sees success.
    if (FAILED(hr) || !fixed || count != cFixedTags) {
        KVX_RPC_ERROR(function)(L"Failed to get contact properties.");
        return FAILED(hr) ? hr : E_FAIL;
    }
    SPropValue *named = nullptr;
    hr = m_contact->GetProps(reinterpret_cast<SPropTagArray *>(&m_namedTags), 0, &count, &named);
    ScopedBuffer<SPropValue> namedHeld(named);
    if (FAILED(hr) || !named || count != cNamedTags) {
        KVX_RPC_ERROR(function)(L"Failed to get contact named properties.");
        return FAILED(hr) ? hr : E_FAIL;
    }

    Utf8Texts utf8;
    IcalVcard::VPropertyList list;
    std::wstring nameOut;
    if (IsText(fixed[kDisplayName])) {
        list.AddFormattedName(utf8.Of(fixed[kDisplayName]));
        nameOut = fixed[kDisplayName].Value.lpszW;
    }
    // One present part is enough to write the name; absent parts are passed as null.
    if (IsText(fixed[kSurname]) || IsText(fixed[kGivenName]) || IsText(fixed[kMiddleName]) || IsText(fixed[kPrefix]) ||
        IsText(fixed[kGeneration])) {
        list.AddName(utf8.Of(fixed[kSurname]), utf8.Of(fixed[kGivenName]), utf8.Of(fixed[kMiddleName]),
                     utf8.Of(fixed[kPrefix]), utf8.Of(fixed[kGeneration]));
    }
    if (IsText(fixed[kNickname])) {
        list.AddNickname(utf8.Of(fixed[kNickname]));
        // The nickname serves as the returned name when there is no display name or it is empty.
        // With neither, the caller gets an empty name and still gets the vCard.
        if (nameOut.empty()) {
            nameOut = fixed[kNickname].Value.lpszW;
        }
    }
    if (PROP_TYPE(fixed[kBirthday].ulPropTag) == PT_SYSTIME) {
        list.AddBirthday(fixed[kBirthday].Value.ft);
    }
    if (IsText(fixed[kCompany]) || IsText(fixed[kDepartment])) {
        list.AddOrganization(utf8.Of(fixed[kCompany]), utf8.Of(fixed[kDepartment]));
    }
    using Writer = void (IcalVcard::VPropertyList::*)(const char *);
    // Pairs a position with the list method that writes it. Home and kHome2 share a method, as do
    // the two business numbers, so both numbers of a pair are written.
    const std::pair<ULONG, Writer> singles[] = {
        {kTitle, &IcalVcard::VPropertyList::AddTitle},          {kProfession, &IcalVcard::VPropertyList::AddRole},
        {kBusinessHomePage, &IcalVcard::VPropertyList::AddWorkUrl}, {kPersonalHomePage, &IcalVcard::VPropertyList::AddHomeUrl},
        {kMobile, &IcalVcard::VPropertyList::AddCellPhone},     {kPager, &IcalVcard::VPropertyList::AddPager},
        {kHome, &IcalVcard::VPropertyList::AddHomePhone},       {kHome2, &IcalVcard::VPropertyList::AddHomePhone},
        {kBusiness, &IcalVcard::VPropertyList::AddWorkPhone},   {kBusiness2, &IcalVcard::VPropertyList::AddWorkPhone},
        {kBusinessFax, &IcalVcard::VPropertyList::AddWorkFax},  {kHomeFax, &IcalVcard::VPropertyList::AddHomeFax},
    };
    for (const auto &[position, writer] : singles) {
        if (IsText(fixed[position])) {
            (list.*writer)(utf8.Of(fixed[position]));
        }
    }
    bool preferred = false;
    // The first usable SMTP address becomes the preferred one, whichever slot it is in. If slot 1
    // has type EX and slots 2 and 3 have SMTP, slot 2 is preferred and slot 3 is added as an
    // ordinary address.
    for (ULONG slot : {kEmail1, kEmail2, kEmail3}) {
        const SPropValue &address = named[slot];
        const SPropValue &type = named[slot + 1];
        if (!IsText(address) || !IsText(type) || _wcsicmp(type.Value.lpszW, L"SMTP") != 0) {
            continue;
        }
        if (!preferred) {
            list.AddPreferredEmail(utf8.Of(address));
            preferred = true;
        } else {
            list.AddEmail(utf8.Of(address));
        }
    }
    // Zero matches none of the ids 1 to 3 in the table below, so without this property no address
    // is marked as preferred.
    LONG postalId = 0;
    if (PROP_TYPE(named[kPostalAddressId].ulPropTag) == PT_LONG) {
        postalId = named[kPostalAddressId].Value.l;
        list.AddDefaultPostalAddress(postalId);
    }
    // Post office box, street, city, state, postal code, country of each address.
    const struct {
        // The pointers reach into the two GetProps buffers, which live until Convert returns. The
        // work address mixes both: its post office box is a fixed property, its other parts are
        // named ones.
        const SPropValue *parts[6];
        const SPropValue &label;
        LONG id;
        const char *type;
        const char *preferredType;
    } addresses[] = {
        {{&fixed[kHomeParts], &fixed[kHomeParts + 1], &fixed[kHomeParts + 2], &fixed[kHomeParts + 3],
          &fixed[kHomeParts + 4], &fixed[kHomeParts + 5]},
         named[kHomeAddress], 1, "HOME", "HOME,PREF"},
        {{&fixed[kWorkPostOfficeBox], &named[kWorkStreet], &named[kWorkCity], &named[kWorkState],
          &named[kWorkPostalCode], &named[kWorkCountry]},
         named[kWorkAddress], 2, "WORK", "WORK,PREF"},
        {{&fixed[kOtherParts], &fixed[kOtherParts + 1], &fixed[kOtherParts + 2], &fixed[kOtherParts + 3],
          &fixed[kOtherParts + 4], &fixed[kOtherParts + 5]},
         named[kOtherAddress], 3, "POSTAL", "POSTAL,PREF"},
    };
    for (const auto &address : addresses) {
        // A postalId of 2 gives the work address WORK,PREF, while home and other keep HOME and
        // POSTAL.
        const char *type = postalId == address.id ? address.preferredType : address.type;
        bool any = false;
        for (const SPropValue *part : address.parts) {
            any = any || IsText(*part);
        }
        if (any) {
            // The empty text fills the extended address, which a vCard address expects between
            // post office box and street. Leaving it out would shift the street and what follows
            // by one place.
            list.AddAddress(type, utf8.Of(*address.parts[0]), "", utf8.Of(*address.parts[1]), utf8.Of(*address.parts[2]),
                            utf8.Of(*address.parts[3]), utf8.Of(*address.parts[4]), utf8.Of(*address.parts[5]));
        }
        // The label is tested apart from the parts, so an address with just a formatted text still
        // gets its label.
        if (IsText(address.label)) {
            list.AddLabel(type, utf8.Of(address.label));
        }
    }
    hr = AddNote(list, fixed[kBody]);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"Failed to add contact NOTE : 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    hr = AddX509Certificates(list, fixed[kCertificates]);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"Failed to add contact certificates : 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    hr = AddPhoto(list, named[kHasPicture]);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"Failed to add contact photo : 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    if (PROP_TYPE(fixed[kModified].ulPropTag) == PT_SYSTIME) {
        list.AddRevision(fixed[kModified].Value.ft);
    }
    // Both outputs are written only here, after the last step that can fail, so a failed call
    // leaves the caller's strings as they were.
    list.ToVCard(true, vcard);
    name = nameOut;
    return hr;
}

HRESULT M2VCardConverter::AddNote(IcalVcard::VPropertyList &list, const SPropValue &body)
{
    if (PROP_TYPE(body.ulPropTag) == PT_UNICODE) {
        Utf8Texts utf8;
        // The converted text is freed on return, while ToVCard runs later in Convert, so this
        // relies on the list keeping its own copy. The same holds for the streamed text below.
        list.AddNote(utf8.Of(body.Value.lpszW ? body.Value.lpszW : L""));
        return S_OK;
    }
    if (PROP_TYPE(body.ulPropTag) == PT_ERROR && body.Value.err == MAPI_E_NOT_FOUND) {
        // A contact without notes is still a contact: it gets no NOTE line.
        return S_OK;
    }
    // Another error, typically MAPI_E_NOT_ENOUGH_MEMORY, means that the body is too long for
    // GetProps to return, so it is read through a stream.
    ScopedInterface<IStream> stream;
    HRESULT hr = m_contact->OpenProperty(kPrBodyW, &IID_IStream, 0, 0, reinterpret_cast<IUnknown **>(stream.Out()));
    if (hr == MAPI_E_NOT_FOUND) {
        return S_OK;
    }
    if (FAILED(hr) || !stream) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    std::vector<BYTE> bytes;
    hr = ReadAll(stream.Get(), bytes);
    if (FAILED(hr)) {
        return hr;
    }
    // The stream holds UTF-16, two bytes per unit; an odd last byte is dropped by the division.
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    // Cuts the text at the first null, which a stream may include as terminator. Ten bytes holding
    // a four-letter word and its null give five units, cut to four. The length limit covers a text
    // without a null.
    text.resize(wcsnlen(text.c_str(), text.size()));
    Utf8Texts utf8;
    list.AddNote(utf8.Of(text.c_str()));
    return S_OK;
}

HRESULT M2VCardConverter::AddX509Certificates(IcalVcard::VPropertyList &list, const SPropValue &certificates)
{
    const wchar_t *function = L"M2VCardConverter::AddX509Certificates";
    // A contact without certificates has an error value here and simply gets no key.
    if (PROP_TYPE(certificates.ulPropTag) != PT_MV_BINARY) {
        return S_OK;
    }
    for (ULONG i = 0; i < certificates.Value.MVbin.cValues; ++i) {
        const SBinary &value = certificates.Value.MVbin.lpbin[i];
        // SignedData slots are not written to the vCard; the key comes from the key exchange
        // record of the remaining slots.
        if (Mail::IsSignedDataSlot(value)) {
            continue;
        }
        const Mail::KeyExchangeRecord record = Mail::FindKeyExchangeCertificate(value);
        // A damaged slot is logged and passed over, and one without a record is skipped silently.
        // Neither fails the conversion, as this method returns S_OK on each path.
        switch (record.result) {
        case Mail::KeyExchangeRecord::Found:
            list.AddKey(record.data, record.size);
            break;
        case Mail::KeyExchangeRecord::NoValue:
            KVX_RPC_ERROR(function)(L"Invalid <LENGTH> in <REC> for KeyExchangeCertificate in certificate %d",
                                    static_cast<int>(i));
            break;
        case Mail::KeyExchangeRecord::PastSlot:
            KVX_RPC_ERROR(function)(L"In certificate %d, <REC> len exceeds slot size", static_cast<int>(i));
            break;
        case Mail::KeyExchangeRecord::Missing:
            break;
        }
    }
    return S_OK;
}

HRESULT M2VCardConverter::AddPhoto(IcalVcard::VPropertyList &list, const SPropValue &hasPicture)
{
    const wchar_t *function = L"M2VCardConverter::AddPhoto";
    // The flag saves opening the attachment table of contacts without a picture.
    if (PROP_TYPE(hasPicture.ulPropTag) != PT_BOOLEAN || !hasPicture.Value.b) {
        return S_OK;
    }
    ScopedInterface<IMAPITable> table;
    HRESULT hr = m_contact->GetAttachmentTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr) || !table) {
        KVX_RPC_ERROR(function)(L"GetAttachmentTable failed : 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    // This order fixes the row indexes used below: 0 is the attachment number, 1 the photo flag, 2
    // the file name.
    SizedSPropTagArray(3, columns) = {3, {PR_ATTACH_NUM, kPrAttachmentContactPhoto, kPrAttachFilenameA}};
    SPropValue isPhoto{};
    isPhoto.ulPropTag = kPrAttachmentContactPhoto;
    isPhoto.Value.b = TRUE;
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = kPrAttachmentContactPhoto;
    // The restriction points to isPhoto without copying it, so isPhoto must live until the query
    // has run.
    restriction.res.resProperty.lpProp = &isPhoto;
    SRowSet *rows = nullptr;
    hr = HrQueryAllRows(table.Get(), reinterpret_cast<SPropTagArray *>(&columns), &restriction, nullptr, 0, &rows);
    ScopedRowSet rowsHeld(rows);
    if (FAILED(hr) || !rows) {
        KVX_RPC_ERROR(function)(L"HrQueryAllRows failed : 0x%x", static_cast<unsigned>(FAILED(hr) ? hr : E_FAIL));
        return FAILED(hr) ? hr : E_FAIL;
    }
    // A picture flag without a matching attachment is not an error; the vCard just has no photo.
    // If several match, the first row is used.
    if (rows->cRows == 0 || rows->aRow[0].cValues < 3) {
        return S_OK;
    }
    const SPropValue *row = rows->aRow[0].lpProps;
    // A column the attachment lacks carries an error tag instead of the requested one, so the tags
    // are checked before the values are used.
    if (row[0].ulPropTag != PR_ATTACH_NUM || row[2].ulPropTag != kPrAttachFilenameA || !row[2].Value.lpszA) {
        return S_OK;
    }
    // The photo is labelled JPEG below, so other formats are left out. The search is
    // case-sensitive and accepts the extension anywhere in the name.
    if (!std::strstr(row[2].Value.lpszA, ".jpg")) {
        KVX_RPC_COMMENT(AreaMAPI, Util::LogBits::General)(L"Contact photo '%hs' not of type JPEG", row[2].Value.lpszA);
        return S_OK;
    }
    ScopedInterface<IAttach> attach;
    hr = m_contact->OpenAttach(static_cast<ULONG>(row[0].Value.l), nullptr, 0, attach.Out());
    if (FAILED(hr) || !attach) {
        KVX_RPC_ERROR(function)(L"OpenAttach failed : 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    ScopedInterface<IStream> stream;
    // The image is read as a stream because attachment data can be larger than GetProps will
    // return.
    hr = attach->OpenProperty(kPrAttachDataBin, &IID_IStream, 0, 0, reinterpret_cast<IUnknown **>(stream.Out()));
    if (FAILED(hr) || !stream) {
        KVX_RPC_ERROR(function)(L"OpenProperty failed : 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    std::vector<BYTE> image;
    hr = ReadAll(stream.Get(), image);
    // Other read errors are returned without a line here; Convert logs the code it gets back.
    if (hr == E_OUTOFMEMORY) {
        KVX_RPC_ERROR(function)(L" Failed to allocate photo buffer : 0x%x", static_cast<unsigned>(hr));
    }
    if (FAILED(hr)) {
        return hr;
    }
    list.AddPhoto(image.data(), image.size(), "JPEG");
    return S_OK;
}

}  // namespace Korvex::Mapi
