#include "SaxHandlers/GalSyncSAXHandler.h"

#include <mapiutil.h>

#include <algorithm>
#include <cwctype>
#include <map>

#include "Context/IStoreContext.h"
#include "Convert/Contact.h"
#include "Convert/L2MContactConverter.h"
#include "IdMap/IdMapper.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Mapi/MapiUtil.h"
#include "Mapi/NamedProps.h"
#include "Rpc/UserSession.h"
#include "SaxHandlers/ItemRewrite.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRegKey.h"
#include "Settings/RegUtil.h"
#include "Settings/TestMode.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\GalSyncSAXHandler.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }
TraceVarArgs Detail() { return SynchronizerLog::Detail(); }

constexpr wchar_t kMemberAttribute[] = L"dlmember";
constexpr wchar_t kAliasClass[] = L"korvexAlias";
constexpr wchar_t kListClass[] = L"korvexDistributionList";

bool Is(const std::wstring &name, const wchar_t *word) { return _wcsicmp(name.c_str(), word) == 0; }

std::wstring Lowered(std::wstring text)
{
    for (wchar_t &c : text) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return text;
}

std::wstring Trimmed(const std::wstring &text)
{
    const size_t first = text.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos) {
        return std::wstring();
    }
    const size_t last = text.find_last_not_of(L" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The contact model's rule for a key: its first character is an ASCII letter.
bool BeginsWithLetter(const std::wstring &text)
{
    return !text.empty() && ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'));
}

DWORD ReadSetting(const wchar_t *name, DWORD unreadable)
{
    Util::RegUtil reg(name, KEY_READ, 0);
    if (reg.Status() != 0) {
        return unreadable;
    }
    DWORD value = unreadable;
    DWORD size = sizeof(value);
    reg.QueryValue(reinterpret_cast<BYTE *>(&value), &size);
    return value;
}

// The strings of the machine's "GALFilter" (a multi-string), lower-cased; none when the value is
// missing, of another type or cannot be read.
std::vector<std::wstring> ReadGalFilter()
{
    std::vector<std::wstring> filter;
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Korvex", 0, KEY_READ, &raw) != ERROR_SUCCESS) {
        return filter;
    }
    Util::ScopedRegKey key(raw);
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key.Get(), L"GALFilter", nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ || size == 0) {
        return filter;
    }
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, L'\0');
    DWORD read = size;
    if (RegQueryValueExW(key.Get(), L"GALFilter", nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &read) !=
            ERROR_SUCCESS ||
        type != REG_MULTI_SZ) {
        return filter;
    }
    // The strings end at the first empty one, or where the data ends.
    const size_t count = std::min<size_t>(read / sizeof(wchar_t), data.size() - 2);
    size_t at = 0;
    while (at < count && data[at] != L'\0') {
        const size_t end = std::find(data.begin() + static_cast<ptrdiff_t>(at),
                                     data.begin() + static_cast<ptrdiff_t>(count), L'\0') -
                           data.begin();
        filter.push_back(Lowered(std::wstring(data.data() + at, end - at)));
        at = end + 1;
    }
    return filter;
}

}  // namespace

GalSyncSAXHandler::GalSyncSAXHandler(IMsgStore *store, Rpc::KorvexConnection *connection, BOOL full,
                                     HANDLE stopEvent, const FILETIME *syncStart)
    : SyncSAXHandler(store, connection, 0, 0, 1, stopEvent, 0), m_bFull(full != FALSE)
{
    if (syncStart) {
        m_ftSyncStart = *syncStart;
    } else {
        GetSystemTimeAsFileTime(&m_ftSyncStart);
    }
    if (m_bFull) {
        ReadPauseSettings();
    }
}

GalSyncSAXHandler::~GalSyncSAXHandler()
{
    if (m_pGalIdMapper) {
        m_pGalIdMapper->SetBufferModel(0);
    }
    if (m_pGalFolder) {
        m_pGalFolder->Release();
    }
}

void GalSyncSAXHandler::ReadPauseSettings()
{
    m_dwFullSyncSleepInterval = std::min(ReadSetting(L"GalFullSyncSleep", 0), kMaxPauseMs);
    Comment()(L"m_dwFullSyncSleepInterval is %d milliseconds", static_cast<int>(m_dwFullSyncSleepInterval));
    if (m_dwFullSyncSleepInterval == 0) {
        return;
    }
    m_dwFullSyncSleepAfterNumContacts =
        std::clamp(ReadSetting(L"GalFullSyncSleepAfterNumContacts", kMinPauseEvery), kMinPauseEvery, kMaxPauseEvery);
    Comment()(L"m_dwFullSyncSleepAfterNumContacts is %d Contacts", static_cast<int>(m_dwFullSyncSleepAfterNumContacts));
}

HRESULT GalSyncSAXHandler::Initialize()
{
    const HRESULT hr = SyncSAXHandler::Initialize();
    if (SUCCEEDED(hr) && m_pGalIdMapper) {
        m_pGalIdMapper->SetBufferModel(1);
    }
    return hr;
}

bool GalSyncSAXHandler::IsUniqueIdMap() const
{
    return m_pGalIdMapper && m_pGalIdMapper->GetType() == Mapi::IdMapper::IMT_GAL_USING_REFS;
}

void GalSyncSAXHandler::SetGalFolder(IMAPIFolder *folder)
{
    if (folder) {
        folder->AddRef();
    }
    if (m_pGalFolder) {
        m_pGalFolder->Release();
    }
    m_pGalFolder = folder;
}

void GalSyncSAXHandler::ClearDLMemberList()
{
    m_DLMemberList.clear();
    m_DLMembersSeen.clear();
}

void GalSyncSAXHandler::ClearContactIdSet()
{
    m_idList.clear();
    m_idList.shrink_to_fit();
    m_idsListed.clear();
}

void GalSyncSAXHandler::KeepReceivedId(long id)
{
    if (m_pGalFolder && m_pReceivedIds) {
        m_pReceivedIds->insert(id);
    }
}

HRESULT STDMETHODCALLTYPE GalSyncSAXHandler::characters(const wchar_t *chars, int cchChars)
{
    if (m_bHaveAttribute && (m_pContact || !m_sEmptyDLID.empty()) && chars && cchChars > 0) {
        m_text.append(chars, static_cast<size_t>(cchChars));
    }
    return SyncSAXHandler::characters(chars, cchChars);
}

HRESULT GalSyncSAXHandler::StartContact(ISAXAttributes *attributes)
{
    if (m_lState == kReadingSyncGal) {
        // Every id once: a repeated id would be fetched and written twice.
        std::wstring id;
        if (Attribute(attributes, L"id", id) && !id.empty() && m_idsListed.insert(id).second) {
            m_idList.push_back(id);
        }
    }
    if (IsAbortSignalled()) {
        return E_FAIL;
    }
    m_pContact = std::make_unique<Mail::Contact>(IsUniqueIdMap() ? 1 : 0, attributes);
    SetCurrentItemId(m_pContact->GetContId());
    return S_OK;
}

void GalSyncSAXHandler::StartContactAttribute(ISAXAttributes *attributes)
{
    if (!m_pContact) {
        return;
    }
    std::wstring name;
    if (Attribute(attributes, L"n", name)) {
        m_currentAttribute = name;
        m_bHaveAttribute = true;
        m_text.clear();
    }
}

void GalSyncSAXHandler::EndContactAttribute()
{
    if (!m_bHaveAttribute) {
        return;
    }
    if (m_pContact) {
        m_pContact->SetAttribute(m_currentAttribute.c_str(), m_text.c_str());
    }
    m_text.clear();
    m_currentAttribute.clear();
    m_bHaveAttribute = false;
}

HRESULT GalSyncSAXHandler::EndContact()
{
    std::unique_ptr<Mail::Contact> contact = std::move(m_pContact);
    m_text.clear();
    if (!contact) {
        return S_OK;
    }
    KeepReceivedId(contact->GetContId());
    if (m_lState == kReadingSyncGal) {
        return S_OK;
    }
    contact->SetGalRef();
    contact->SetDefaultFileAs();
    contact->SetDefaultFullName();
    HRESULT hr = S_OK;
    if (m_pGalFolder) {
        hr = HandleOneGALContact(m_pGalFolder, *contact);
        KeepReceivedId(contact->GetContId());
    }
    if (m_bFull && m_pGalFolder) {
        ++m_ulContactCount;
        if (m_dwFullSyncSleepInterval && m_dwFullSyncSleepAfterNumContacts &&
            m_ulContactCount % m_dwFullSyncSleepAfterNumContacts == 0) {
            Sleep(m_dwFullSyncSleepInterval);
        }
    }
    return hr;
}

HRESULT GalSyncSAXHandler::EndSyncResponse() { return S_OK; }

bool GalSyncSAXHandler::PassesFilter(const Mail::Contact &contact)
{
    const wchar_t *address = contact.Attributes().get(Mail::Contact::A_email);
    if (!address) {
        return !Mapi::IsBESKVX();
    }
    if (Mapi::IsBESKVX() && !*address) {
        return false;
    }
    if (!m_bFilterRead) {
        m_filter = ReadGalFilter();
        m_bFilterRead = true;
    }
    const std::wstring lowered = Lowered(address);
    for (const std::wstring &part : m_filter) {
        if (part.empty()) {
            continue;
        }
        Detail()(L"A_email = %s.", lowered.c_str());
        if (lowered.find(part) == std::wstring::npos) {
            return false;
        }
    }
    return true;
}

HRESULT GalSyncSAXHandler::HandleOneGALContact(IMAPIFolder *gal, Mail::Contact &contact)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::GalSyncSAXHandler::HandleOneGALContact";
    SetItemType(L"contact");
    if (!PassesFilter(contact)) {
        Detail()(L"contact %d is filtered out", static_cast<int>(contact.GetContId()));
        return S_OK;
    }
    bool list = false;
    for (auto [it, end] = contact.Attributes().equal_range(Mail::Contact::A_objectClass); it != end; ++it) {
        if (it->second == kAliasClass) {
            Detail()(L"contact %d is an alias: not stored", static_cast<int>(contact.GetContId()));
            return S_OK;
        }
        list = list || it->second == kListClass;
    }
    const bool unique = IsUniqueIdMap();
    const long id = contact.GetContId();
    const std::wstring &uniqueId = contact.GetUniqueId();
    // A contact without a key cannot be found again: mapping it would take another's place.
    if (m_pGalIdMapper && (unique ? uniqueId.empty() : id == 0)) {
        Error(function, __LINE__)(L"GAL contact without a usable id ('%s') skipped", uniqueId.c_str());
        RecordItemError(id, L"GAL contact without a usable id", 0, 0, 0);
        return S_OK;
    }
    Util::ScopedInterface<IUnknown> found;
    ULONG type = 0;
    bool existing = false;
    if (!m_pGalIdMapper) {
        Comment()(L"GAL mapper is not initialized.");
    } else if (unique) {
        existing = m_pGalIdMapper->Get(uniqueId, id, &type, found.Out(), 1) && found;
    } else {
        existing = m_pGalIdMapper->Get(id, &type, found.Out()) && found;
    }
    if (contact.TooManyMembers()) {
        const wchar_t *address = contact.Attributes().get(Mail::Contact::A_email);
        const std::wstring key = unique ? uniqueId : std::to_wstring(id);
        if (address && *address && !key.empty()) {
            m_dlsToFill.push_back({key, address});
        }
    }
    Util::ScopedInterface<IMessage> message;
    HRESULT hr = S_OK;
    if (existing) {
        Detail()(L"Update");
        hr = found->QueryInterface(IID_IMessage, reinterpret_cast<void **>(message.Out()));
        if (SUCCEEDED(hr)) {
            ClearAttachmentsAndRecipients(message.Get());
        }
    } else {
        Detail()(L"New");
        hr = gal->CreateMessage(nullptr, 0, message.Out());
    }
    if (FAILED(hr) || !message) {
        Error(function, __LINE__)(L"could not get a message for GAL contact %d, hr: 0x%08x", static_cast<int>(id),
                                  static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (!m_pContext) {
        Error(function, __LINE__)(L"Failed to get context for store");
        return S_OK;
    }
    std::wstring profile;
    m_pContext->GetProfileName(profile);
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(profile.c_str());
    if (!support) {
        Error(function, __LINE__)(L"Failed to get support object");
        return S_OK;
    }
    std::map<long, std::wstring> idMap;
    Mail::L2MContactConverter converter(&contact, support, idMap, m_pStore, profile.c_str());
    converter.Convert(message.Get(), list ? 1 : 0, 1);
    if (unique && existing && m_pNamedProps) {
        SizedSPropTagArray(1, mark) = {1, {m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_RESETGAL_HELPER,
                                                                     PT_BOOLEAN)}};
        hr = message->DeleteProps(reinterpret_cast<LPSPropTagArray>(&mark), nullptr);
        if (FAILED(hr)) {
            Warning(function, __LINE__)(L"Failed to delete PR_KORVEX_RESETGAL_HELPER from non-Item_Message hr:%08X",
                                        static_cast<unsigned>(hr));
        }
    }
    hr = Mapi::WrapSaveChanges(message.Get(), FORCE_SAVE, FALSE);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"Failed to save GAL contact %d, hr: 0x%08x", static_cast<int>(id),
                                  static_cast<unsigned>(hr));
        return hr;
    }
    if (!existing && m_pGalIdMapper) {
        if (unique) {
            m_pGalIdMapper->Put(uniqueId, id, message.Get());
        } else {
            m_pGalIdMapper->Put(id, message.Get(), 1);
        }
    }
    StepProgress();
    return S_OK;
}

HRESULT GalSyncSAXHandler::StartOtherTag(const std::wstring &name, ISAXAttributes *attributes)
{
    if (Is(name, L"SyncGalResponse")) {
        StartSyncGalResponse(attributes);
    } else if (Is(name, L"GetDistributionListMembersResponse")) {
        StartMemberPage(attributes);
    } else if (Is(name, L"a")) {
        m_lState = kReadingAttributes;
        StartContactAttribute(attributes);
    } else if (Is(name, L"dlm")) {
        // Only the element's own text is the address: nothing between the elements.
        m_text.clear();
    }
    return S_OK;
}

void GalSyncSAXHandler::StartSyncGalResponse(ISAXAttributes *attributes)
{
    std::wstring value;
    if (Attribute(attributes, L"token", value)) {
        m_galToken = value;
        m_bHaveGalToken = true;
    }
    if (Attribute(attributes, L"throttled", value) && value == L"1") {
        m_bThrottled = true;
    }
    if (Attribute(attributes, L"fullSyncRecommended", value) && value == L"1") {
        m_bFullSyncRecommended = true;
    }
    m_bAnswerSeen = true;
    if (Util::IsTesting(L"GalSyncThrottled")) {
        m_bThrottled = true;
    }
}

void GalSyncSAXHandler::StartMemberPage(ISAXAttributes *attributes)
{
    m_lState = kReadingAttributes;
    std::wstring more;
    if (Attribute(attributes, L"more", more) && more == L"1") {
        m_lState = kMoreMembers;
    }
    m_currentAttribute = kMemberAttribute;
    m_bHaveAttribute = true;
    m_text.clear();
}

void GalSyncSAXHandler::AddMember()
{
    const std::wstring address = Trimmed(m_text);
    m_text.clear();
    if (address.empty()) {
        return;
    }
    // A page the server repeats adds nobody twice.
    if (m_DLMembersSeen.insert(Lowered(address)).second) {
        m_DLMemberList.push_back(address);
    }
}

HRESULT GalSyncSAXHandler::EndOtherTag(const std::wstring &name)
{
    if (Is(name, L"SyncGalResponse")) {
        Comment()(L"ID Count: %d", static_cast<int>(m_idList.size()));
    } else if (Is(name, L"GetDistributionListMembersResponse")) {
        m_currentAttribute.clear();
        m_bHaveAttribute = false;
        m_text.clear();
    } else if (Is(name, L"a")) {
        m_lState = kReadingAttributes;
        EndContactAttribute();
    } else if (Is(name, L"dlm")) {
        if (m_bHaveAttribute && m_currentAttribute == kMemberAttribute) {
            AddMember();
        }
        m_text.clear();
    } else if (Is(name, L"Fault")) {
        m_bFaultSeen = true;
    }
    return S_OK;
}

HRESULT GalSyncSAXHandler::SaveDLMemberList()
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::GalSyncSAXHandler::SaveDLMemberList";
    if (m_DLMemberList.empty()) {
        Comment()(L"m_DLMemberList is empty (id = %s)", m_sEmptyDLID.c_str());
        return S_OK;
    }
    if (m_sEmptyDLID.empty()) {
        Error(function, __LINE__)(L"m_sEmptyDLID is empty");
        return E_FAIL;
    }
    if (!m_pNamedProps) {
        Error(function, __LINE__)(L"could not init name props...");
        return E_FAIL;
    }
    Util::ScopedInterface<IUnknown> found;
    ULONG type = 0;
    bool opened = false;
    if (m_pGalIdMapper) {
        if (IsUniqueIdMap()) {
            opened = m_pGalIdMapper->Get(m_sEmptyDLID, 0, &type, found.Out(), 0) && found;
        } else {
            long long number = 0;
            opened = ParseDecimal(m_sEmptyDLID, number) && number >= LONG_MIN && number <= LONG_MAX &&
                     m_pGalIdMapper->Get(static_cast<long>(number), &type, found.Out()) && found;
        }
    }
    Util::ScopedInterface<IMessage> message;
    if (!opened || FAILED(found->QueryInterface(IID_IMessage, reinterpret_cast<void **>(message.Out())))) {
        Error(function, __LINE__)(L"Failed to open existing GAL DL message (id = %s)", m_sEmptyDLID.c_str());
        return E_FAIL;
    }
    LPSPropValue name = nullptr;
    if (SUCCEEDED(HrGetOneProp(message.Get(), PR_DISPLAY_NAME_W, &name)) && name) {
        Comment()(L"Filling DL: %s", name->Value.lpszW ? name->Value.lpszW : L"");
    }
    Mapi::Memory::FreeBuffer(name);
    std::wstring profile;
    if (m_pContext) {
        m_pContext->GetProfileName(profile);
    }
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(profile.c_str());
    if (!support) {
        Error(function, __LINE__)(L"Failed to get support object");
        return E_FAIL;
    }
    // The one-off entry ids, freed with the list whatever way the save ends.
    struct OneOffs {
        std::vector<SBinary> ids;
        ~OneOffs()
        {
            for (SBinary &id : ids) {
                Mapi::Memory::FreeBuffer(id.lpb);
            }
        }
    } oneOffs;
    std::vector<SBinary> &ids = oneOffs.ids;
    long crc = 0;
    for (const std::wstring &member : m_DLMemberList) {
        ULONG cb = 0;
        LPENTRYID eid = nullptr;
        const HRESULT hr = support->CreateOneOff(const_cast<wchar_t *>(member.c_str()), const_cast<wchar_t *>(L"SMTP"),
                                                 const_cast<wchar_t *>(member.c_str()), MAPI_UNICODE, &cb, &eid);
        if (FAILED(hr) || !eid) {
            Error(function, __LINE__)(L"Failed to create OneOff entry for %ls", member.c_str());
            continue;
        }
        ids.push_back({cb, reinterpret_cast<BYTE *>(eid)});
        crc = Mapi::CRC32(crc, reinterpret_cast<BYTE *>(eid), cb);
    }
    SPropValue values[3] = {};
    values[0].ulPropTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PidLidDistributionListMembers, PT_MV_BINARY);
    values[1].ulPropTag =
        m_pNamedProps->GetPropTag(Mapi::NamedProps::PidLidDistributionListOneOffMembers, PT_MV_BINARY);
    for (int i = 0; i < 2; ++i) {
        values[i].Value.MVbin.cValues = static_cast<ULONG>(ids.size());
        values[i].Value.MVbin.lpbin = ids.data();
    }
    values[2].ulPropTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PidLidDistributionListChecksum, PT_LONG);
    values[2].Value.l = crc;
    HRESULT hr = message->SetProps(3, values, nullptr);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"SetProps failed (%x)", static_cast<unsigned>(hr));
        return hr;
    }
    hr = message->SaveChanges(0);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"SaveChanges failed (%x)", static_cast<unsigned>(hr));
        return hr;
    }
    m_sEmptyDLID.clear();
    ClearDLMemberList();
    return S_OK;
}

HRESULT GalSyncSAXHandler::DeleteItems(ISAXAttributes *attributes)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::GalSyncSAXHandler::DeleteItems";
    int count = 0;
    const wchar_t *name = nullptr;
    int nameLength = 0;
    const wchar_t *text = nullptr;
    int textLength = 0;
    if (!attributes || FAILED(attributes->getLength(&count)) || count < 1 ||
        FAILED(attributes->getLocalName(0, &name, &nameLength)) || !name || nameLength != 2 ||
        _wcsnicmp(name, L"id", 2) != 0 || FAILED(attributes->getValue(0, &text, &textLength))) {
        return S_OK;
    }
    const std::wstring whole(text ? text : L"", text && textLength > 0 ? static_cast<size_t>(textLength) : 0);
    const size_t colon = whole.find(L':');
    const std::wstring value = colon == std::wstring::npos ? whole : whole.substr(colon + 1);
    SetCurrentItemIdText(value);
    if (IsUniqueIdMap() && (DeleteItemByUniqueId(whole) || (value != whole && DeleteItemByUniqueId(value)))) {
        StepProgress();
        return S_OK;
    }
    long id = 0;
    long long number = 0;
    if (BeginsWithLetter(value)) {
        id = Mail::Contact::HashId(value.c_str(), value.size());
        Comment()(L"Contact id hashed %s to %d", value.c_str(), static_cast<int>(id));
    } else if (ParseDecimal(value, number) && number >= LONG_MIN && number <= LONG_MAX) {
        id = static_cast<long>(number);
    } else {
        // Neither a number nor a key: never the contact of id 0.
        Error(function, __LINE__)(L"deleted id '%s' is neither a number nor a key", whole.c_str());
        RecordItemError(0, (L"deleted id '" + whole + L"' is neither a number nor a key").c_str(), 0, 0, 0);
        return S_OK;
    }
    SetCurrentItemId(id);
    DeleteItem(id);
    StepProgress();
    return S_OK;
}

HRESULT GalSyncSAXHandler::DeleteMessage(ULONG cb, BYTE *eid)
{
    if (!m_pGalFolder) {
        return MAPI_E_NOT_FOUND;
    }
    SBinary entry{cb, eid};
    ENTRYLIST list{1, &entry};
    const HRESULT hr = m_pGalFolder->DeleteMessages(&list, 0, nullptr, 0);
    if (FAILED(hr)) {
        Error(L"Korvex::Sync::SaxHandlers::GalSyncSAXHandler::DeleteItem", __LINE__)(
            L"Failed (pGal->DeleteMessages) hr = 0x%08x", static_cast<unsigned>(hr));
    }
    return hr;
}

bool GalSyncSAXHandler::DeleteItemByUniqueId(const std::wstring &uniqueId)
{
    ULONG cb = 0;
    BYTE *eid = nullptr;
    if (uniqueId.empty() || !m_pGalIdMapper->Get(uniqueId, &cb, &eid) || !eid) {
        Mapi::Memory::FreeBuffer(eid);
        return false;
    }
    Util::ScopedBuffer<BYTE> held(eid);
    Comment()(L"%hs. found item in id mapper", "DeleteItem");
    DeleteMessage(cb, eid);
    m_pGalIdMapper->Remove(uniqueId);
    Comment()(L"%hs. item is removed from id mapper", "DeleteItem");
    return true;
}

HRESULT GalSyncSAXHandler::DeleteItem(long id)
{
    Comment()(L"%hs. deleting item id: %d", "DeleteItem", static_cast<int>(id));
    if (!m_pGalIdMapper) {
        Comment()(L"GAL mapper is not initialized.");
        return S_OK;
    }
    ULONG type = 0;
    ULONG cb = 0;
    BYTE *eid = nullptr;
    Util::ScopedInterface<IUnknown> found;
    if (!m_pGalIdMapper->Get(id, &type, found.Out(), &cb, &eid) || !eid) {
        Mapi::Memory::FreeBuffer(eid);
        Detail()(L"failed to open existing message (kvd = %d)", static_cast<int>(id));
        return S_OK;
    }
    Util::ScopedBuffer<BYTE> held(eid);
    found.Reset();
    Comment()(L"%hs. found item in id mapper", "DeleteItem");
    DeleteMessage(cb, eid);
    m_pGalIdMapper->Remove(id);
    Comment()(L"%hs. item is removed from id mapper", "DeleteItem");
    return S_OK;
}

}  // namespace Korvex::Sync::SaxHandlers
