/*
 * Turns a contact, directory entry or distribution list into the properties of an Outlook message.
 * Convert picks the kind of item, queues values in m_pProps and removals in m_pDeletes, and then
 * applies the removals before the values. The add methods share these two arrays and can run only
 * between AllocateWorkingSets and FreeWorkingSets. Queued strings are pointers, many of them into
 * the contact's attributes or memory attached to m_pProps, so their sources must stay in place
 * until SetProps. Some steps read what earlier ones queued, the address texts for example, so the
 * order of calls matters. Convert does not call SaveChanges itself.
 */
#include "Convert/L2MContactConverter.h"

#include <mapiutil.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "Base/StringUtil.h"
#include "Holders/RegKey.h"
#include "KorvexTrace.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/ItemTags.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Rpc/UserSession.h"

namespace Korvex::Mail {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Convert\\L2MContactConverter.cpp";
const wchar_t kClass[] = L"L2MContactConverter";

using Mapi::NamedProps;
using Util::LogBits::AreaSync;
using Util::LogBits::Detailed;
using Util::LogBits::General;

// In a MAPI tag the high 16 bits name the property and the low 16 bits its type: 0x0E060040 is
// property 0x0E06 with type 0x0040, a FILETIME. The type decides which member of the SPropValue
// union has to be filled, so 001F tags go through AddString and 0003 tags through AddLong.
constexpr ULONG kPrMessageDeliveryTime = 0x0E060040;
constexpr ULONG kPrMessageFlags = 0x0E070003;
constexpr ULONG kPrInternetCpid = 0x3FDE0003;
constexpr ULONG kPrHtml = 0x10130102;
constexpr ULONG kPrBodyW = 0x1000001F;
constexpr ULONG kPrDisplayNameW = 0x3001001F;
constexpr ULONG kPrSubjectW = 0x0037001F;
constexpr ULONG kPrAddrTypeW = 0x3002001F;
constexpr ULONG kPrSmtpAddressW = 0x39FE001F;
constexpr ULONG kPrBirthday = 0x3A420040;
constexpr ULONG kPrWeddingAnniversary = 0x3A410040;
constexpr ULONG kPrUserX509Certificate = 0x3A701102;
constexpr ULONG kPrHomeStreetW = 0x3A5D001F;
constexpr ULONG kPrHomeCityW = 0x3A59001F;
constexpr ULONG kPrHomeStateW = 0x3A5C001F;
constexpr ULONG kPrHomePostalCodeW = 0x3A5B001F;
constexpr ULONG kPrHomeCountryW = 0x3A5A001F;
constexpr ULONG kPrOtherStreetW = 0x3A63001F;
constexpr ULONG kPrOtherCityW = 0x3A5F001F;
constexpr ULONG kPrOtherStateW = 0x3A62001F;
constexpr ULONG kPrOtherPostalCodeW = 0x3A61001F;
constexpr ULONG kPrOtherCountryW = 0x3A60001F;
constexpr ULONG kAddressChars = 3000;
// Applies to the five address parts without their separators. Those add at most 7 characters (two
// line breaks of two, a comma with a space, and one more space), so the longest text has 2997 and
// fits kAddressChars with its terminator.
constexpr size_t kAddressLimit = 2990;

// Maps a contact attribute to a property tag. Tag 0 is resolved by the loop in Convert,
// differently for each table, so a row with tag 0 cannot be moved to the other table.
struct AttributeTag {
    const wchar_t *name;
    ULONG tag;
};

// The names before the display name; tag 0 is the file-under name.
const AttributeTag kFirstFields[] = {
    {L"callbackPhone", 0x3A02001F}, {L"carPhone", 0x3A1E001F},   {L"company", 0x3A16001F},
    {L"companyPhone", 0x3A57001F},  {L"outlookFileAs", 0},       {L"department", 0x3A18001F},
    {L"office", 0x3A19001F},
};

// Tag 0 is the web page property.
const AttributeTag kNameFields[] = {
    {L"firstName", 0x3A06001F},      {L"homeCity", kPrHomeCityW},        {L"homeCountry", kPrHomeCountryW},
    {L"homeFax", 0x3A25001F},        {L"homePhone", 0x3A09001F},         {L"homePhone2", 0x3A2F001F},
    {L"homePostalCode", kPrHomePostalCodeW}, {L"homeState", kPrHomeStateW}, {L"homeStreet", kPrHomeStreetW},
    {L"workURL", 0},                 {L"jobTitle", 0x3A17001F},          {L"lastName", 0x3A11001F},
    {L"middleName", 0x3A44001F},     {L"nickname", 0x3A4F001F},          {L"Radio", 0x3A1D001F},
    {L"mobilePhone", 0x3A1C001F},    {L"namePrefix", 0x3A45001F},        {L"nameSuffix", 0x3A05001F},
};

// A field whose property is either a fixed tag or, with tag 0, the named property of the index.
struct NamedField {
    const wchar_t *name;
    ULONG tag;
    NamedProps::PropIdx index;
};
constexpr NamedProps::PropIdx kNotNamed = NamedProps::PR_KORVEX_LAST_SYNC_STATUS;  // read only with tag 0

// The workURL attribute appears here as well as in kNameFields, so one value fills two properties:
// the named web page property there and the fixed tag 0x3A51001F here.
const NamedField kOtherFields[] = {
    {L"otherCity", kPrOtherCityW, kNotNamed},
    {L"otherCountry", kPrOtherCountryW, kNotNamed},
    {L"otherFax", 0x3A23001F, kNotNamed},
    {L"otherPhone", 0x3A1F001F, kNotNamed},
    {L"otherPostalCode", kPrOtherPostalCodeW, kNotNamed},
    {L"otherState", kPrOtherStateW, kNotNamed},
    {L"otherStreet", kPrOtherStreetW, kNotNamed},
    {L"pager", 0x3A21001F, kNotNamed},
    {L"workCity", 0, NamedProps::PidLidWorkAddressCity},
    {L"workCountry", 0, NamedProps::PidLidWorkAddressCountry},
    {L"workFax", 0x3A24001F, kNotNamed},
    {L"workPhone", 0x3A08001F, kNotNamed},
    {L"workPhone2", 0x3A1B001F, kNotNamed},
    {L"workPostalCode", 0, NamedProps::PidLidWorkAddressPostalCode},
    {L"workState", 0, NamedProps::PidLidWorkAddressState},
    {L"workStreet", 0, NamedProps::PidLidWorkAddressStreet},
    {L"workURL", 0x3A51001F, kNotNamed},
    {L"homeURL", 0x3A50001F, kNotNamed},
    {L"imAddress1", 0, NamedProps::PidLidInstantMessagingAddress},
    {L"assistantPhone", 0x3A2E001F, kNotNamed},
};

CRITICAL_SECTION *GalAliasLock()
{
    static CRITICAL_SECTION lock = [] {
        CRITICAL_SECTION section;
        InitializeCriticalSection(&section);
        return section;
    }();
    return &lock;
}

// A missing attribute arrives as null and counts as no match.
bool EqualsNoCase(const wchar_t *text, const wchar_t *word)
{
    return text && _wcsicmp(text, word) == 0;
}

}  // namespace

// Takes a reference on the support object, which the destructor gives back. Failing to get the
// named properties is logged and construction goes on. The SMIME setting stays FALSE when the
// profile has no session.
L2MContactConverter::L2MContactConverter(Contact *contact, IMAPISupport *support, std::map<long, std::wstring> &idMap,
                                         IMsgStore *store, const wchar_t *profileName)
    : m_pStore(store), m_pNamedProps(nullptr), m_pSupport(support), m_pContact(contact), m_idMap(idMap),
      m_bSupportSMIME(FALSE)
{
    m_pNamedProps = store ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store) : nullptr;
    if (!m_pNamedProps) {
        KVX_RPC_ERROR(kClass)(L"could not init name props...");
    }
    if (m_pSupport) {
        m_pSupport->AddRef();
    }
    if (Rpc::UserSession *session = Rpc::UserSession::GetInstance(profileName)) {
        m_bSupportSMIME = session->SetSupportSMIME();
    }
    if (contact) {
        // The full name serves as id text, or else the file-as name; with neither, SetIdText is
        // not called.
        const wchar_t *name = contact->Attributes().get(Contact::A_fullName);
        if (!name) {
            name = contact->Attributes().get(Contact::A_outlookFileAs);
        }
        if (name) {
            SetIdText(name);
        }
    }
}

// Also covers a conversion that an exception broke off: Convert frees the working sets on its last
// line, so after a throw they are still held and are released here.
L2MContactConverter::~L2MContactConverter()
{
    FreeWorkingSets();
    if (m_pSupport) {
        m_pSupport->Release();
    }
    if (m_pKeywordsBuffer) {
        Mapi::Memory::FreeBuffer(m_pKeywordsBuffer);
    }
}

// The registry value turns the search off, so the answer is its reverse: 1 gives FALSE and 0 gives
// TRUE. A missing key, a missing value or one of the wrong type or size leaves the search on.
BOOL L2MContactConverter::ReadGalAliasSearchEnabled()
{
    const wchar_t *function = L"L2MContactConverter::IsGalAliasSearchEnabled";
    Util::RegKey key(HKEY_LOCAL_MACHINE);
    LONG error = key.Open(L"Software\\Korvex", KEY_READ);
    if (error != ERROR_SUCCESS) {
        KVX_RPC_COMMENT(AreaSync, Detailed)(L"Failed to read HKLM\\Software\\Korvex  err=%d", error);
        return TRUE;
    }
    Util::RegValue value;
    error = key.QueryValue(L"GalSyncDisableAliases", value);
    if (error != ERROR_SUCCESS) {
        KVX_RPC_COMMENT(AreaSync, Detailed)(L"Failed to read GalSyncDisableAliases  err=%d", error);
        return TRUE;
    }
    // Only a four-byte DWORD counts; anything else the registry holds is taken as absent.
    if (value.GetType() != REG_DWORD || value.Data().size() != sizeof(DWORD)) {
        KVX_RPC_WARNING(function)(L"GalSyncDisableAliases is not a DWORD (type %lu, %u bytes): ignored",
                                  value.GetType(), static_cast<unsigned>(value.Data().size()));
        return TRUE;
    }
    DWORD disable = value.GetDword();
    KVX_RPC_COMMENT(AreaSync, General)(L"GalSyncDisableAliases=%d", static_cast<int>(disable));
    return disable ? FALSE : TRUE;
}

// Reads the registry once per process and keeps the answer, so a changed value takes effect after
// a restart. The test and the first read sit under one lock, which keeps two threads from both
// doing that read.
BOOL L2MContactConverter::IsGalAliasSearchEnabled()
{
    static bool read = false;
    static BOOL enabled = TRUE;
    EnterCriticalSection(GalAliasLock());
    if (!read) {
        enabled = ReadGalAliasSearchEnabled();
        read = true;
        KVX_RPC_COMMENT(AreaSync, General)(L"IsGalAliasSearchEnabled returns %d", enabled);
    }
    BOOL answer = enabled;
    LeaveCriticalSection(GalAliasLock());
    return answer;
}

// A named property has no fixed id; the store assigns one. Its tag therefore has to be looked up
// through m_pNamedProps and cannot be a constant like those above.
ULONG L2MContactConverter::Tag(Mapi::NamedProps::PropIdx index, ULONG type) const
{
    return Mapi::NAMED_PROP(index, type, m_pNamedProps);
}

// Sizes both arrays once; they do not grow later. Up to 200 attributes give 302 entries, and 201
// give 301. The surplus is room for properties that do not come from an attribute. The contact
// must not be null, which Convert checks first.
bool L2MContactConverter::AllocateWorkingSets()
{
    ULONG entries = static_cast<ULONG>(m_pContact->Attributes().size());
    m_cCapacity = entries < 201 ? 302 : entries + 100;
    void *props = nullptr;
    if (FAILED(Mapi::Memory::AllocateBuffer(m_cCapacity * sizeof(SPropValue), &props)) || !props) {
        throw std::bad_alloc();
    }
    std::memset(props, 0, m_cCapacity * sizeof(SPropValue));
    m_pProps = static_cast<SPropValue *>(props);
    m_cProps = 0;
    void *tags = nullptr;
    if (FAILED(Mapi::Memory::AllocateBuffer(CbNewSPropTagArray(m_cCapacity), &tags)) || !tags) {
        // The two failures end differently: without the property array the method throws, while
        // without the tag array it gives the first array back and returns false, and Convert then
        // stops quietly.
        KVX_RPC_ERROR(kClass)(L"could not allocate memory for prop tags");
        FreeWorkingSets();
        return false;
    }
    m_pDeletes = static_cast<SPropTagArray *>(tags);
    m_pDeletes->cValues = 0;
    m_handled.clear();
    return true;
}

// Repeated calls do nothing further, because the pointers are cleared after release. Blocks from
// AllocateMore are tied to m_pProps and go with it, so no queued text may be used afterwards.
void L2MContactConverter::FreeWorkingSets()
{
    for (void *block : m_temporaries) {
        Mapi::Memory::FreeBuffer(block);
    }
    m_temporaries.clear();
    if (m_pProps) {
        Mapi::Memory::FreeBuffer(m_pProps);
        m_pProps = nullptr;
    }
    if (m_pDeletes) {
        Mapi::Memory::FreeBuffer(m_pDeletes);
        m_pDeletes = nullptr;
    }
    m_cProps = 0;
}

// Hands out the next free entry, or null when the array is full, in which case the add methods
// drop that property and the conversion goes on. The array does not move, so the pointers stay
// valid until FreeWorkingSets.
SPropValue *L2MContactConverter::NextProp(ULONG tag)
{
    if (m_cProps >= m_cCapacity) {
        KVX_RPC_ERROR(kClass)(L"Property array full (%lu): 0x%08X left out", m_cCapacity, tag);
        return nullptr;
    }
    SPropValue *value = &m_pProps[m_cProps++];
    value->ulPropTag = tag;
    return value;
}

// Stores the pointer, not a copy, so text from a local variable has to go through CopyToProps
// first. Null becomes an empty string, which writes an empty property instead of removing it.
void L2MContactConverter::AddString(ULONG tag, const wchar_t *text)
{
    if (SPropValue *value = NextProp(tag)) {
        value->Value.lpszW = const_cast<wchar_t *>(text ? text : L"");
    }
}

void L2MContactConverter::AddLong(ULONG tag, LONG number)
{
    if (SPropValue *value = NextProp(tag)) {
        value->Value.l = number;
    }
}

void L2MContactConverter::AddTime(ULONG tag, const FILETIME &time)
{
    if (SPropValue *value = NextProp(tag)) {
        value->Value.ft = time;
    }
}

// Like AddString, this keeps just the address; the bytes must live until SetProps.
void L2MContactConverter::AddBinary(ULONG tag, ULONG cb, const BYTE *bytes)
{
    if (SPropValue *value = NextProp(tag)) {
        value->Value.bin.cb = cb;
        value->Value.bin.lpb = const_cast<BYTE *>(bytes);
    }
}

// A tag may stand in this list and in m_pProps at once. Convert deletes before it sets, so the
// queued value still wins.
void L2MContactConverter::AddDelete(ULONG tag)
{
    if (m_pDeletes->cValues < m_cCapacity) {
        m_pDeletes->aulPropTag[m_pDeletes->cValues++] = tag;
    }
}

void L2MContactConverter::AddHandled(const wchar_t *name)
{
    m_handled.emplace_back(name);
}

// Searches what has been queued, not what the message holds. The loop runs to the end so that the
// last entry wins when a tag was queued twice.
const SPropValue *L2MContactConverter::FindProp(ULONG tag) const
{
    const SPropValue *found = nullptr;
    for (ULONG i = 0; i < m_cProps; ++i) {
        if (m_pProps[i].ulPropTag == tag) {
            found = &m_pProps[i];
        }
    }
    return found;
}

// The size includes the terminator: "abc" takes 8 bytes with the two-byte wchar_t of Windows. The
// copy lives as long as m_pProps.
wchar_t *L2MContactConverter::CopyToProps(const std::wstring &text)
{
    void *block = nullptr;
    ULONG bytes = static_cast<ULONG>((text.size() + 1) * sizeof(wchar_t));
    if (FAILED(Mapi::Memory::AllocateMore(bytes, m_pProps, &block)) || !block) {
        throw std::bad_alloc();
    }
    std::memcpy(block, text.c_str(), bytes);
    return static_cast<wchar_t *>(block);
}

// An attribute the contact lacks queues a removal, so a field cleared on the server is cleared in
// Outlook too. Leaving it out would keep the old value on the message. The name is marked as
// handled only when there was a value.
void L2MContactConverter::AddContactAttribute(const wchar_t *name, ULONG tag)
{
    if (const wchar_t *value = m_pContact->Attributes().get(name)) {
        AddString(tag, value);
        AddHandled(name);
    } else {
        AddDelete(tag);
    }
}

// The first matching rule decides. A group outside the directory is a PersonalList even when
// nativeList is set; after that nativeList wins whatever the type; a directory group without
// nativeList is a DirectoryGroup. The rest, including a contact without a type, is Standard.
void L2MContactConverter::DecideKind(int nativeList, int galEntry)
{
    const wchar_t *type = m_pContact->Attributes().get(L"type");
    bool group = EqualsNoCase(type, L"group");
    m_bGal = galEntry;
    if (group && !galEntry) {
        m_kind = PersonalList;
        KVX_RPC_COMMENT(AreaSync, General)(L"ContactType: PersonalDL");
    } else if (nativeList) {
        m_kind = NativeList;
        if (group && galEntry) {
            KVX_RPC_COMMENT(AreaSync, General)(L"ContactType: Native korvexDistributionList");
        }
    } else if (group && galEntry) {
        m_kind = DirectoryGroup;
        KVX_RPC_COMMENT(AreaSync, General)(L"ContactType: ADGroupDL");
    } else {
        m_kind = Standard;
        if (!type) {
            KVX_RPC_COMMENT(AreaSync, General)(L"ContactType: Standard non-DL");
        }
    }
}

void L2MContactConverter::AddFileUnderId()
{
    ULONG tag = Tag(NamedProps::PidLidFileUnderId, PT_LONG);
    // The removal is queued before the code is looked at, so a missing attribute or a code without
    // a value of its own falls back to Outlook's default.
    AddDelete(tag);
    const wchar_t *fileAs = m_pContact->Attributes().get(Contact::A_fileAs);
    if (!fileAs) {
        return;
    }
    AddHandled(Contact::A_fileAs);
    // Only the first character counts. "8" gives code 8 and so the id 0xFFFFFFFF, while "0" or "x"
    // gives 0, becomes 1 on the next step and leaves just the removal.
    int code = (fileAs[0] >= L'0' && fileAs[0] <= L'9') ? fileAs[0] - L'0' : 0;
    if (code == 0) {
        code = 1;
    }
    switch (code) {
    case 2: AddLong(tag, 0x8037); break;
    case 3: AddLong(tag, 0x3A16); break;
    case 4: AddLong(tag, 0x8019); break;
    case 6: AddLong(tag, 0x8018); break;
    case 5:
    case 7:
    case 8: AddLong(tag, static_cast<LONG>(0xFFFFFFFF)); break;
    default: break;  // Outlook's default order
    }
}

// Fills gaps in the contact's own attributes, so it has to run before the name and email fields
// are queued. The primary address is borrowed from email2. When the file-as check fails, fullName
// becomes the part of the address before the "@", or an empty text if there is no "@".
void L2MContactConverter::AddGalListNames()
{
    ContactAttributes &attrs = m_pContact->Attributes();
    if (!attrs.contains(Contact::A_email) && attrs.contains(Contact::A_email2)) {
        attrs.put(Contact::A_email, attrs.get(Contact::A_email2));
        AddHandled(Contact::A_email);
    }
    if (!attrs.contains(Contact::A_outlookFileAs, 1)) {
        const wchar_t *email = attrs.get(Contact::A_email);
        const wchar_t *at = email ? wcschr(email, L'@') : nullptr;
        attrs.put(Contact::A_fullName, at ? std::wstring(email, static_cast<size_t>(at - email)) : std::wstring());
        AddHandled(Contact::A_fullName);
    }
}

// Tries the full name, the file-as name, the email and the second email, and takes the first one
// found. With none, neither property is queued or removed. The display name gets the source
// unchanged, while the subject gets a suffix for resources: "Room 4" of type location becomes
// "Room 4 (Location)".
void L2MContactConverter::AddDisplayAndSubject()
{
    const ContactAttributes &attrs = m_pContact->Attributes();
    const wchar_t *source = nullptr;
    if (attrs.contains(Contact::A_fullName, 1)) {
        source = Contact::A_fullName;
    } else if (attrs.contains(Contact::A_outlookFileAs, 1)) {
        source = Contact::A_outlookFileAs;
    } else if (attrs.contains(Contact::A_email, 1)) {
        source = Contact::A_email;
    } else if (attrs.contains(Contact::A_email2)) {
        source = Contact::A_email2;
    }
    if (!source) {
        return;
    }
    AddContactAttribute(source, kPrDisplayNameW);
    std::wstring subject = attrs.get(source);
    const wchar_t *resType = attrs.get(Contact::A_resType);
    if (EqualsNoCase(resType, L"equipment")) {
        subject += L" (Equipment)";
    } else if (EqualsNoCase(resType, L"location")) {
        subject += L" (Location)";
    }
    if (!subject.empty()) {
        // The subject is a local string, so the queue needs a copy that outlives this method.
        AddString(kPrSubjectW, CopyToProps(subject));
    }
}

// HTML notes win over plain ones, and the plain body is then not queued. The HTML goes out as
// UTF-8, which has to match the code page 65001 that Convert queues as the message's character
// set.
void L2MContactConverter::AddNotes()
{
    const wchar_t *html = m_pContact->Attributes().get(Contact::A_notesHtml);
    if (html && *html) {
        char *utf8 = Util::UnicodeToAnsii(html, CP_UTF8);
        if (utf8) {
            ULONG bytes = static_cast<ULONG>(strlen(utf8) + 1);
            void *block = nullptr;
            HRESULT hr = Mapi::Memory::AllocateMore(bytes, m_pProps, &block);
            if (SUCCEEDED(hr) && block) {
                std::memcpy(block, utf8, bytes);
                AddBinary(kPrHtml, bytes, static_cast<BYTE *>(block));
            }
            // Released before the allocation is checked, so the throw below does not leak the
            // converted text.
            Util::FreeConvertedString(utf8);
            if (FAILED(hr) || !block) {
                throw std::bad_alloc();
            }
        }
        AddHandled(Contact::A_notes);
        AddHandled(Contact::A_notesHtml);
        return;
    }
    AddContactAttribute(Contact::A_notes, kPrBodyW);
    AddHandled(Contact::A_notesHtml);
}

// Queues the members and name of a list; a Standard contact passes through untouched. For a
// PersonalList the dlist attribute is used when the contact has no group members, and otherwise
// Convert writes those members after SetProps. The list name comes from uid for the two directory
// kinds and from fileAs for a PersonalList.
void L2MContactConverter::AddLists()
{
    ULONG members = Tag(NamedProps::PidLidDistributionListMembers, PT_MV_BINARY);
    ULONG oneOffs = Tag(NamedProps::PidLidDistributionListOneOffMembers, PT_MV_BINARY);
    ULONG listName = Tag(NamedProps::PidLidDistributionListName, PT_UNICODE);
    if (m_kind == NativeList || m_kind == DirectoryGroup) {
        AddGalContactDLMembers(m_pContact->Attributes(), {Contact::A_korvexMailForwardingAddress, Contact::A_member},
                               members, oneOffs);
        AddContactAttribute(Contact::A_uid, listName);
    } else if (m_kind == PersonalList) {
        if (m_pContact->GroupMembers().size() == 0) {
            AddPersContactGroupMembers_dlist(m_pContact->Attributes().get(L"dlist"), members, oneOffs);
        }
        AddContactAttribute(Contact::A_fileAs, listName);
    }
}

// Gathers email, email2 and so on up to email24, with several values allowed under one name and
// gaps in the numbering passed over. The queued array holds pointers into the attribute map, so
// the email attributes must not change until SetProps.
void L2MContactConverter::AddAliases()
{
    std::vector<const wchar_t *> aliases;
    for (int i = 1; i <= 24; ++i) {
        std::wstring name = i == 1 ? std::wstring(Contact::A_email) : Contact::A_email + std::to_wstring(i);
        for (auto [it, end] = m_pContact->Attributes().equal_range(name); it != end; ++it) {
            aliases.push_back(it->second.c_str());
        }
    }
    ULONG tag = Tag(NamedProps::PR_CONTACT_MAIL_ALIASES, PT_MV_UNICODE);
    if (aliases.empty()) {
        AddDelete(tag);
        return;
    }
    void *block = nullptr;
    if (FAILED(Mapi::Memory::AllocateMore(static_cast<ULONG>(aliases.size() * sizeof(wchar_t *)), m_pProps, &block)) ||
        !block) {
        throw std::bad_alloc();
    }
    std::memcpy(block, aliases.data(), aliases.size() * sizeof(wchar_t *));
    if (SPropValue *value = NextProp(tag)) {
        value->Value.MVszW.cValues = static_cast<ULONG>(aliases.size());
        value->Value.MVszW.lppszW = static_cast<wchar_t **>(block);
    }
}

void L2MContactConverter::AddContactEmail(int slot, const wchar_t *attribute, Mapi::CEntryID &oneOff)
{
    // The PropIdx values of an email slot lie five apart and in a fixed order: address, entry id,
    // type, display name, original name. Slot 2 thus has its address at PidLidEmail1EmailAddress +
    // 5, its entry id at + 6 and its type at + 7. Inserting or reordering values in that run of
    // the enum would break this arithmetic and that in AddEmailDisplayNames.
    auto index = [slot](int offset) {
        return static_cast<NamedProps::PropIdx>(NamedProps::PidLidEmail1EmailAddress + 5 * (slot - 1) + offset);
    };
    ULONG addressTag = Tag(index(0), PT_UNICODE);
    ULONG entryIdTag = Tag(index(1), PT_BINARY);
    ULONG typeTag = Tag(index(2), PT_UNICODE);
    const wchar_t *address = m_pContact->Attributes().get(attribute);
    if (!address) {
        AddDelete(typeTag);
        AddDelete(addressTag);
        AddDelete(entryIdTag);
        return;
    }
    AddString(typeTag, L"SMTP");
    AddString(addressTag, address);
    AddString(kPrAddrTypeW, L"SMTP");
    AddString(kPrSmtpAddressW, address);
    const wchar_t *fullName = m_pContact->Attributes().get(Contact::A_fullName);
    ULONG cb = 0;
    ENTRYID *id = nullptr;
    // A one-off entry id stands for a recipient that has no address book entry. The address serves
    // as the name when the contact has no full name. If no id can be made, oneOff stays as it came
    // in, and AddEmailDisplayNames passes over a slot whose id is empty.
    if (m_pSupport &&
        SUCCEEDED(m_pSupport->CreateOneOff(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(fullName ? fullName : address)),
                                           reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"SMTP")),
                                           reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(address)), MAPI_UNICODE, &cb,
                                           &id)) &&
        id) {
        oneOff = Mapi::CEntryID(cb, id);
        Mapi::Memory::FreeBuffer(id);
    }
    // The queued value points into oneOff, so the caller has to keep that object alive until
    // SetProps; Convert holds all three in its oneOffs array.
    AddBinary(entryIdTag, oneOff, reinterpret_cast<BYTE *>(static_cast<ENTRYID *>(oneOff)));
}

// Relies on AddContactEmail having filled oneOffs. Removals are queued for all three slots and
// values only for the filled ones, so an unused slot loses its old display names.
void L2MContactConverter::AddEmailDisplayNames(IMessage *message, Mapi::CEntryID (&oneOffs)[3])
{
    for (int slot = 1; slot <= 3; ++slot) {
        int base = NamedProps::PidLidEmail1EmailAddress + 5 * (slot - 1);
        AddDelete(Tag(static_cast<NamedProps::PropIdx>(base + 3), PT_UNICODE));
        AddDelete(Tag(static_cast<NamedProps::PropIdx>(base + 4), PT_UNICODE));
    }
    const wchar_t *fullName = m_pContact->Attributes().get(Contact::A_fullName);
    const wchar_t *addressNames[3] = {Contact::A_email, Contact::A_email2, Contact::A_email3};
    std::vector<LONG> slots;
    LONG mask = 0;
    for (int slot = 1; slot <= 3; ++slot) {
        if (oneOffs[slot - 1].IsEmpty()) {
            continue;
        }
        int base = NamedProps::PidLidEmail1EmailAddress + 5 * (slot - 1);
        ULONG displayTag = Tag(static_cast<NamedProps::PropIdx>(base + 3), PT_UNICODE);
        ULONG originalTag = Tag(static_cast<NamedProps::PropIdx>(base + 4), PT_UNICODE);
        const wchar_t *address = m_pContact->Attributes().get(addressNames[slot - 1]);
        slots.push_back(slot - 1);
        // The list holds zero-based slot numbers and the mask one bit per slot: with slots 1 and 3
        // filled, the list is {0, 2} and the mask 1 | 4 = 5. Both have to describe the same slots.
        mask |= 1 << (slot - 1);
        const wchar_t *display = fullName;
        // A display name already on the message is kept for slots 2 and 3, and for slot 1 when the
        // item is a Standard contact or PersonalList outside the directory. It has to be read now,
        // because the removal queued above wipes it once Convert calls DeleteProps.
        bool keepUsers = slot > 1 || ((m_kind == Standard || m_kind == PersonalList) && !m_bGal);
        if (!Mapi::IsBESKVX() && keepUsers && message) {
            SPropValue *current = nullptr;
            if (SUCCEEDED(HrGetOneProp(message, displayTag, &current)) && current) {
                // Copied because the buffer from HrGetOneProp is freed right after.
                display = CopyToProps(current->Value.lpszW ? current->Value.lpszW : L"");
                MAPIFreeBuffer(current);
            }
        }
        AddString(displayTag, display ? display : address);
        AddString(originalTag, address);
    }
    ULONG listTag = Tag(NamedProps::PidLidAddressBookProviderEmailList, PT_MV_LONG);
    ULONG typeTag = Tag(NamedProps::PidLidAddressBookProviderArrayType, PT_LONG);
    if (slots.empty()) {
        AddDelete(listTag);
        // With no slot filled, the list is removed while the mask is still written, as 0.
        AddLong(typeTag, 0);
        return;
    }
    void *block = nullptr;
    if (FAILED(Mapi::Memory::AllocateMore(static_cast<ULONG>(slots.size() * sizeof(LONG)), m_pProps, &block)) || !block) {
        throw std::bad_alloc();
    }
    std::memcpy(block, slots.data(), slots.size() * sizeof(LONG));
    if (SPropValue *value = NextProp(listTag)) {
        value->Value.MVl.cValues = static_cast<ULONG>(slots.size());
        value->Value.MVl.lpl = static_cast<LONG *>(block);
    }
    AddLong(typeTag, mask);
}

// Builds the one-piece address text from parts that are already queued, so it has to run after the
// field tables in Convert. The text is written even when no part was found; it is then empty and
// replaces an older address.
void L2MContactConverter::SetupContactAddr(AddrMode mode)
{
    ULONG parts[5];  // street, city, state, postal code, country
    NamedProps::PropIdx result;
    switch (mode) {
    case HomeAddr:
        parts[0] = kPrHomeStreetW, parts[1] = kPrHomeCityW, parts[2] = kPrHomeStateW;
        parts[3] = kPrHomePostalCodeW, parts[4] = kPrHomeCountryW;
        result = NamedProps::PidLidHomeAddress;
        break;
    case WorkAddr:
        parts[0] = Tag(NamedProps::PidLidWorkAddressStreet, PT_UNICODE);
        parts[1] = Tag(NamedProps::PidLidWorkAddressCity, PT_UNICODE);
        parts[2] = Tag(NamedProps::PidLidWorkAddressState, PT_UNICODE);
        parts[3] = Tag(NamedProps::PidLidWorkAddressPostalCode, PT_UNICODE);
        parts[4] = Tag(NamedProps::PidLidWorkAddressCountry, PT_UNICODE);
        result = NamedProps::PidLidWorkAddress;
        break;
    default:
        parts[0] = kPrOtherStreetW, parts[1] = kPrOtherCityW, parts[2] = kPrOtherStateW;
        parts[3] = kPrOtherPostalCodeW, parts[4] = kPrOtherCountryW;
        result = NamedProps::PidLidOtherAddress;
        break;
    }
    const wchar_t *text[5] = {};
    size_t total = 0;
    for (int i = 0; i < 5; ++i) {
        if (const SPropValue *value = FindProp(parts[i])) {
            // Null means that the part was not queued and its separators fall away. A part that
            // was queued empty becomes "" and still brings its separators along.
            text[i] = value->Value.lpszW ? value->Value.lpszW : L"";
            total += wcslen(text[i]);
        }
    }
    std::wstring address;
    if (total > kAddressLimit) {
        KVX_RPC_COMMENT(AreaSync, General)(L"%hs: Concatenated address of %d characters for mode %d is too large -- using blanks",
                                           "L2MContactConverter::SetupContactAddr", static_cast<int>(total),
                                           static_cast<int>(mode));
    } else {
        // Street "1 Main St", city "Springfield", state "IL", postal code "62701" and country
        // "USA" give three lines: "1 Main St", "Springfield, IL 62701" and "USA".
        if (text[0]) {
            address += text[0];
            address += L"\r\n";
        }
        if (text[1]) {
            address += text[1];
        }
        if (text[1] && text[2]) {
            address += L", ";
        }
        if (text[2]) {
            address += text[2];
            address += L' ';
        }
        if (text[3]) {
            address += text[3];
        }
        if (text[4]) {
            address += L"\r\n";
            address += text[4];
        }
    }
    // The address buffer of the mode holds kAddressChars characters, its terminator included.
    if (address.size() >= kAddressChars) {
        address.resize(kAddressChars - 1);
    }
    AddString(Tag(result, PT_UNICODE), CopyToProps(address));
}

void L2MContactConverter::AddKeywords()
{
    if (m_cProps >= m_cCapacity) {
        return;
    }
    // The mapping call writes straight into the next free entry, which joins the array only when
    // m_cProps is raised. If no buffer comes back, the entry is zeroed again so that the next
    // property starts from a blank one.
    SPropValue &value = m_pProps[m_cProps];
    void *buffer = nullptr;
    if (!m_pContact->TagNames().empty()) {
        buffer = Mapi::MapTagNamesToKeywordsProp(value, m_pContact->TagNames(), m_pStore);
    } else if (!m_pContact->TagIds().empty()) {
        buffer = Mapi::MapTagIdsToKeywordsProp(value, m_pContact->TagIds(), m_pStore);
    }
    if (buffer) {
        if (m_pKeywordsBuffer) {
            Mapi::Memory::FreeBuffer(m_pKeywordsBuffer);
        }
        // The queued value points into this buffer, so it is kept until a later AddKeywords call
        // replaces it or the destructor frees it. Freeing it here would leave SetProps with a
        // dangling pointer.
        m_pKeywordsBuffer = buffer;
        ++m_cProps;
    } else {
        std::memset(&value, 0, sizeof(value));
    }
}

void L2MContactConverter::AddBirthday(IMessage *message, int &changed)
{
    AddDate(message, Contact::A_birthday, NamedProps::PidLidBirthdayLocal, kPrBirthday, false, changed);
}

void L2MContactConverter::AddWeddingAnniversary(IMessage *message, int &changed)
{
    AddDate(message, Contact::A_anniversary, NamedProps::PidLidWeddingAnniversaryLocal, kPrWeddingAnniversary, true,
            changed);
}

// Tells Convert through changed whether the stored date has to go. It becomes 0 when the message
// already holds the same local date, and then neither property is touched. It stays 1 for a
// missing or unreadable date, where nothing is queued and Convert's removal clears the old one,
// and for a new date, which is set after that removal.
void L2MContactConverter::AddDate(IMessage *message, const wchar_t *attribute, NamedProps::PropIdx localIndex,
                                  ULONG utcTag, bool anniversary, int &changed)
{
    changed = 1;
    const wchar_t *text = m_pContact->Attributes().get(attribute);
    if (!text) {
        return;
    }
    int year = 0, month = 0, day = 0;
    // Three forms are tried: "05/12/1980" reads as month 5, day 12; "1980-05-12" gives the same
    // date; "--05-12" has no year and gets 1900. A failed attempt may leave numbers behind, but
    // the form that matches sets all three anew.
    if (swscanf(text, L"%02d/%02d/%04d", &month, &day, &year) != 3 &&
        swscanf(text, L"%04d-%02d-%02d", &year, &month, &day) != 3) {
        if (swscanf(text, L"--%02d-%02d", &month, &day) != 2) {
            return;
        }
        year = 1900;
    }
    SYSTEMTIME date = {};
    FILETIME local;
    date.wYear = static_cast<WORD>(year);
    date.wMonth = static_cast<WORD>(month);
    date.wDay = static_cast<WORD>(day);
    // A date the calendar does not have ("13/45/1999", "1999-02-30") is left as unparsable.
    if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || day > 31 ||
        !SystemTimeToFileTime(&date, &local)) {
        KVX_RPC_WARNING(kClass)(L"Not a date: '%s' in %s", text, attribute);
        return;
    }
    SYSTEMTIME check = {};
    FileTimeToSystemTime(&local, &check);
    // If the converted value comes back with another day or month, the date was rolled over and is
    // dropped as well.
    if (check.wDay != date.wDay || check.wMonth != date.wMonth) {
        return;
    }
    ULONG localTag = Tag(localIndex, PT_SYSTIME);
    SPropValue *current = nullptr;
    if (message && SUCCEEDED(HrGetOneProp(message, localTag, &current)) && current) {
        SYSTEMTIME existing = {};
        // Compares the calendar day alone, so another time of day in the stored value does not
        // count as a change.
        bool same = FileTimeToSystemTime(&current->Value.ft, &existing) && existing.wDay == date.wDay &&
                    existing.wMonth == date.wMonth && existing.wYear == date.wYear;
        MAPIFreeBuffer(current);
        if (same) {
            KVX_RPC_COMMENT(AreaSync, Detailed)(anniversary ? L"KXS anniv date unchanged" : L"KXS birthday date unchange");
            changed = 0;
            return;
        }
    }
    FILETIME utc;
    // The UTC value stands for midnight in the machine's own zone: at UTC+2, 12 May 00:00 becomes
    // 11 May 22:00, while the local property keeps 12 May 00:00. If the shift fails, both
    // properties get the same value.
    if (!LocalFileTimeToFileTime(&local, &utc)) {
        utc = local;
    }
    AddTime(localTag, local);
    AddTime(utcTag, utc);
    KVX_RPC_COMMENT(AreaSync, Detailed)(anniversary ? L"Setting PR_WEDDING_ANNIVERSARY_LOCAL: %d/%d/%2d %02d:%02d"
                                                    : L"Setting PR_BIRTHDAY_LOCAL: %d/%d/%2d %02d:%02d",
                                        month, day, year, 0, 0);
}

// Returns nothing to the caller: invalid input and a failed SetProps are just logged, while
// running out of memory can leave as std::bad_alloc.
void L2MContactConverter::Convert(IMessage *message, int nativeList, int galEntry)
{
    if (!message || !m_pContact) {
        KVX_RPC_ERROR(kClass)(L"Invalid message or contact");
        return;
    }
    if (!AllocateWorkingSets()) {
        return;
    }
    ContactAttributes &attrs = m_pContact->Attributes();
    DecideKind(nativeList, galEntry);
    bool list = m_kind != Standard;
    bool galList = m_kind == NativeList || m_kind == DirectoryGroup;

    AddString(PR_MESSAGE_CLASS_W, list ? L"IPM.DistList" : L"IPM.Contact");
    AddLong(Tag(NamedProps::PR_KORVEX_ID, PT_LONG), m_pContact->GetContId());
    if (galEntry) {
        ULONG galRef = Tag(NamedProps::PR_KORVEX_GAL_REF, PT_UNICODE);
        // A reference stored on the contact wins over the dn attribute. If both are missing,
        // AddContactAttribute queues the removal of the old reference.
        if (!m_pContact->GalRef().empty()) {
            AddString(galRef, m_pContact->GalRef().c_str());
        } else {
            AddContactAttribute(Contact::A_dn, galRef);
        }
        if (m_pContact->IsNewStyleGalIdMapper()) {
            AddString(Tag(NamedProps::PR_KORVEX_UNIQUE_ID, PT_UNICODE), m_pContact->GetUniqueId().c_str());
        }
    }
    AddTime(kPrMessageDeliveryTime, m_pContact->Modified());
    AddTime(Tag(NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME), m_pContact->Modified());
    AddFileUnderId();
    if (galList) {
        AddGalListNames();
    }
    for (const AttributeTag &field : kFirstFields) {
        AddContactAttribute(field.name, field.tag ? field.tag : Tag(NamedProps::PidLidFileUnder, PT_UNICODE));
    }
    AddDisplayAndSubject();
    for (const AttributeTag &field : kNameFields) {
        AddContactAttribute(field.name, field.tag ? field.tag : Tag(NamedProps::PidLidHtml, PT_UNICODE));
    }
    AddLong(kPrInternetCpid, 65001);
    AddNotes();
    for (const NamedField &field : kOtherFields) {
        AddContactAttribute(field.name, field.tag ? field.tag : Tag(field.index, PT_UNICODE));
    }
    AddContactAttribute(Mapi::IsBESKVX() ? Contact::A_blackberryPIN : Contact::A_outlookUserField1,
                        Tag(NamedProps::PidLidContactUserField1, PT_UNICODE));
    AddContactAttribute(Contact::A_outlookUserField2, Tag(NamedProps::PidLidContactUserField2, PT_UNICODE));
    AddContactAttribute(Contact::A_outlookUserField3, Tag(NamedProps::PidLidContactUserField3, PT_UNICODE));
    AddContactAttribute(Contact::A_outlookUserField4, Tag(NamedProps::PidLidContactUserField4, PT_UNICODE));
    AddContactAttribute(Contact::A_korvexId, Tag(NamedProps::PR_KORVEX_GAL_ID, PT_UNICODE));
    AddLists();
    if (!galEntry && !nativeList) {
        AddUserDefinedFields(message);
    }
    AddAliases();

    Mapi::CEntryID oneOffs[3];
    AddContactEmail(1, Contact::A_email, oneOffs[0]);
    // The kinds NativeList and DirectoryGroup use slot 1 alone. Other directory entries get slots
    // 2 and 3 unless the registry switch turns aliases off, and items outside the directory get
    // them regardless of it.
    bool moreSlots = !galList && (!galEntry || IsGalAliasSearchEnabled());
    if (moreSlots) {
        AddContactEmail(2, Contact::A_email2, oneOffs[1]);
        AddContactEmail(3, Contact::A_email3, oneOffs[2]);
    }
    AddEmailDisplayNames(message, oneOffs);
    SetupContactAddr(HomeAddr);
    SetupContactAddr(WorkAddr);
    SetupContactAddr(OtherAddr);
    AddKeywords();
    // Queued whether or not AddKeywords found tags: new keywords are set after the removal, and a
    // contact without tags loses its old ones.
    AddDelete(Tag(NamedProps::PidNameKeywords, PT_MV_UNICODE));

    int changed = 1;
    AddBirthday(message, changed);
    // The removals are queued after AddBirthday but applied before its values, so a new date
    // survives them. The variable can serve the anniversary next because AddDate sets it back to 1
    // on entry.
    if (changed) {
        AddDelete(kPrBirthday);
        AddDelete(Tag(NamedProps::PidLidBirthdayLocal, PT_SYSTIME));
    }
    AddWeddingAnniversary(message, changed);
    if (changed) {
        AddDelete(kPrWeddingAnniversary);
        AddDelete(Tag(NamedProps::PidLidWeddingAnniversaryLocal, PT_SYSTIME));
    }
    AddLong(kPrMessageFlags, MSGFLAG_READ);
    if (m_bSupportSMIME) {
        // With SMIME support the old certificates are removed and AddContactCertificates runs
        // after SetProps. Without it, those on the message are left alone.
        AddDelete(kPrUserX509Certificate);
    }

    if (m_pDeletes->cValues) {
        // Has to come before SetProps. A changed birthday, for instance, stands in both lists, and
        // the reverse order would remove the value just written.
        message->DeleteProps(m_pDeletes, nullptr);
    }
    HRESULT hr = message->SetProps(m_cProps, m_pProps, nullptr);
    // Testing against S_OK also logs success codes that carry a warning. The conversion goes on
    // either way.
    if (hr != S_OK) {
        KVX_RPC_WARNING(kClass)(L"SetProps returned %0x", hr);
    }
    if (m_bSupportSMIME) {
        AddContactCertificates(message, attrs);
    }
    if (m_kind == PersonalList && m_pContact->GroupMembers().size()) {
        // The counterpart of AddLists, which leaves the members out when GroupMembers is not
        // empty.
        AddPersContactGroupMembersPersist_m_nodes(message, m_pContact->GroupMembers());
    }
    // Comes last because the queued values point into this memory, and SetProps had to read them
    // first.
    FreeWorkingSets();
}

}  // namespace Korvex::Mail
