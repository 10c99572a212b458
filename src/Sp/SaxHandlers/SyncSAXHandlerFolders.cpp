// What every handler does with folder, link, acl and grant elements: reads their attributes,
// keeps a folder's flags, moves a folder under the parent the server names, reserves the names of
// folders that are not kept here, unhides document folders that get content, and writes the
// grants of the working folder.
#include "SaxHandlers/SyncSAXHandler.h"

#include <mapiutil.h>

#include <cwctype>
#include <set>

#include "Context/IStoreContext.h"
#include "IdMap/IdMapper.h"
#include "Mapi/Memory.h"
#include "Mapi/DateStrings.h"
#include "Context/MapiStoreFolders.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/NamedProps.h"
#include "ScopedBuffer.h"
#include "Sync/ChangeManager.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\SyncSAXHandlerFolders.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

constexpr wchar_t kPublicId[] = L"99999999-9999-9999-9999-999999999999";
constexpr wchar_t kAllUsersId[] = L"00000000-0000-0000-0000-000000000000";
// How far a parent chain is followed before it counts as a cycle.
constexpr int kMaxFolderDepth = 512;

std::wstring Lower(const wchar_t *text, int length)
{
    std::wstring lower(text ? text : L"", text && length > 0 ? static_cast<size_t>(length) : 0);
    for (wchar_t &c : lower) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return lower;
}

// Calls visit(lower-case name, value) for every attribute.
template <class Visit>
void EachAttribute(ISAXAttributes *attributes, Visit visit)
{
    int count = 0;
    if (!attributes || FAILED(attributes->getLength(&count))) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        const wchar_t *local = nullptr;
        int localLength = 0;
        const wchar_t *text = nullptr;
        int textLength = 0;
        if (FAILED(attributes->getLocalName(i, &local, &localLength)) ||
            FAILED(attributes->getValue(i, &text, &textLength))) {
            continue;
        }
        visit(Lower(local, localLength), std::wstring(text ? text : L"", text && textLength > 0 ? textLength : 0));
    }
}

// A signed 32-bit id; false for anything else.
bool ReadId(const std::wstring &text, long &value)
{
    long long number = 0;
    if (!ParseDecimal(text, number) || number < LONG_MIN || number > LONG_MAX) {
        return false;
    }
    value = static_cast<long>(number);
    return true;
}

bool IsTrue(IMAPIProp *object, ULONG tag)
{
    Util::ScopedBuffer<SPropValue> value;
    return SUCCEEDED(HrGetOneProp(object, tag, value.Out())) && value && value->ulPropTag == tag && value->Value.b;
}

using Store::MapiSpecialFolders;

const SyncSAXHandler::SpecialFolder kSpecialFolders[] = {
    {1, MapiSpecialFolders::IpmSubtree, true, L"Failed to get/create the user root folder"},
    {2, MapiSpecialFolders::Inbox, false, L"Failed to get/create the inbox folder"},
    {3, MapiSpecialFolders::DeletedItems, false, L"Failed to get/create the primary trash folder"},
    {4, MapiSpecialFolders::JunkEmail, false, L"Failed to get/create the junk folder"},
    {5, MapiSpecialFolders::SentItems, false, L"Failed to get/create the sent folder"},
    {6, MapiSpecialFolders::Drafts, false, L"Failed to get/create the drafts folder"},
    {7, MapiSpecialFolders::Contacts, false, L"Failed to get/create the contacts folder"},
    {10, MapiSpecialFolders::Calendar, false, L"Failed to get/create the calendar folder"},
    {11, MapiSpecialFolders::RootFolder, true, L"Failed to get/create the mailbox root folder"},
    {13, MapiSpecialFolders::SuggestedContacts, false, L"Failed to get/create the suggested contacts folder"},
    {15, MapiSpecialFolders::Tasks, false, L"Failed to get/create the tasks folder"},
};

}  // namespace

const SyncSAXHandler::SpecialFolder *SyncSAXHandler::FindSpecialFolder(long serverId, bool primary)
{
    for (const SpecialFolder &special : kSpecialFolders) {
        if (special.serverId == serverId) {
            // The trash is the store's own only on the primary store (and in the BES edition).
            if (serverId == 3 && !primary && !Mapi::IsBESKVX()) {
                return nullptr;
            }
            return &special;
        }
    }
    return nullptr;
}

bool SyncSAXHandler::IsStoreSpecialFolder(long serverId) { return FindSpecialFolder(serverId, true) != nullptr; }

void SyncSAXHandler::MarkFolderRepair()
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::MarkFolderRepair";
    if (!m_pNamedProps || !m_pStore) {
        return;
    }
    SPropValue repair{};
    repair.ulPropTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_FIX_SERVER_FOLDERS, PT_BOOLEAN);
    repair.Value.b = TRUE;
    HRESULT hr = HrSetOneProp(m_pStore, &repair);
    if (SUCCEEDED(hr)) {
        hr = m_pStore->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not ask for a folder repair, hr: 0x%x", static_cast<unsigned>(hr));
    }
}

void SyncSAXHandler::RecordFolderRename(IMAPIProp *folder)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::RecordFolderRename";
    Util::ScopedBuffer<SPropValue> eid;
    if (!folder || FAILED(HrGetOneProp(folder, PR_ENTRYID, eid.Out())) || !eid) {
        Error(function, __LINE__)(L"Failed to get folder entryid : 0x%x", static_cast<unsigned>(MAPI_E_NOT_FOUND));
        return;
    }
    ChangeManager(m_pStore).EditMetaData(&eid->Value.bin, TRUE);
}

void SyncSAXHandler::HideNewDocumentFolder(IMAPIFolder *folder, const std::wstring &name)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::HideNewDocumentFolder";
    const wchar_t *notes = Util::GetLocalizedString(L"notes");
    if (notes && _wcsicmp(notes, name.c_str()) == 0) {
        return;
    }
    SPropValue hidden{};
    hidden.ulPropTag = kPrAttrHidden;
    hidden.Value.b = TRUE;
    HRESULT hr = HrSetOneProp(folder, &hidden);
    if (SUCCEEDED(hr)) {
        hr = folder->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"Failed to hide new briefcase folder %s. Error 0x%x", name.c_str(),
                                  static_cast<unsigned>(hr));
    } else {
        Comment()(L"Briefcase folder hidden: %s", name.c_str());
    }
}

void FolderAttrs::Read(ISAXAttributes *attributes)
{
    EachAttribute(attributes, [this](const std::wstring &name, const std::wstring &value) {
        if (name == L"id") {
            hasId = ReadId(value, id);
        } else if (name == L"l") {
            hasParent = ReadId(value, parent);
        } else if (name == L"name") {
            this->name = value;
            hasName = true;
        } else if (name == L"rev") {
            if (revision.empty()) {
                revision = value;
            }
        } else if (name == L"ms") {
            revision = value;
        } else if (name == L"view") {
            view = value;
        } else if (name == L"perm") {
            rights = value;
            hasRights = true;
        } else if (name == L"f") {
            flags = value;
            hasFlags = true;
        } else if (name == L"md") {
            hasModified = ReadAnswerDate(value, modified);
        } else if (name == L"absfolderpath") {
            path = value;
        }
    });
}

const wchar_t *FolderAttrs::Shown() const
{
    return !path.empty() ? path.c_str() : hasName && !name.empty() ? name.c_str() : L"ROOT";
}

bool FolderAttrs::IsSkippedView(bool documentsSupported) const
{
    return _wcsicmp(view.c_str(), L"wiki") == 0 || (_wcsicmp(view.c_str(), L"document") == 0 && !documentsSupported);
}

ULONG SyncSAXHandler::ConvertRightsToLong(const std::wstring &letters)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::ConvertRightsToLong";
    ULONG rights = 0;
    std::set<wchar_t> warned;
    for (wchar_t letter : letters) {
        switch (letter) {
        case L'r': rights |= 0x01; break;
        case L'w': rights |= 0x02; break;
        case L'i': rights |= 0x04; break;
        case L'd': rights |= 0x08; break;
        case L'a': rights |= 0x10; break;
        case L'x': rights |= 0x20; break;
        case L'c': rights |= 0x40; break;
        case L'p': rights |= 0x80; break;
        default:
            // One warning per letter, however long the text.
            if (warned.insert(letter).second) {
                Warning(function, __LINE__)(L"unknown right %c", iswprint(letter) ? letter : L'?');
            }
            break;
        }
    }
    return rights;
}

HRESULT SyncSAXHandler::SetFolderFlags(IMAPIFolder *folder, const std::wstring *flags)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::SetFolderFlags";
    if (!folder || !m_pNamedProps) {
        return E_INVALIDARG;
    }
    HRESULT result = S_OK;
    if (flags) {
        SPropValue value{};
        value.ulPropTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_FOLDER_FLAGS, PT_UNICODE);
        value.Value.lpszW = const_cast<wchar_t *>(flags->c_str());
        const HRESULT hr = HrSetOneProp(folder, &value);
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"Failed to set Folder flags. Error 0x%x", static_cast<unsigned>(hr));
            result = hr;
        }
    }
    SPropValue inherit{};
    inherit.ulPropTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_INHERIT_ACLS, PT_BOOLEAN);
    inherit.Value.b = flags && flags->find(L'i') != std::wstring::npos ? 0 : 1;
    HRESULT hr = HrSetOneProp(folder, &inherit);
    if (SUCCEEDED(hr)) {
        hr = folder->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"Failed to set Folder inherit flag. Error 0x%x", static_cast<unsigned>(hr));
        result = SUCCEEDED(result) ? hr : result;
    }
    return result;
}

bool SyncSAXHandler::ReserveSubFoldName(long parentId, long folderId, const std::wstring &name)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::ReserveSubFoldName";
    if (!m_pIdMapper) {
        return true;
    }
    ULONG type = 0;
    IUnknown *found = nullptr;
    if (m_pIdMapper->Get(folderId, &type, &found) && found) {
        Util::ScopedInterface<IUnknown> held(found);
        auto *object = static_cast<IMAPIProp *>(found);
        SPropValue value{};
        value.ulPropTag = PR_DISPLAY_NAME_W;
        value.Value.lpszW = const_cast<wchar_t *>(name.c_str());
        HRESULT hr = HrSetOneProp(object, &value);
        if (SUCCEEDED(hr)) {
            hr = object->SaveChanges(KEEP_OPEN_READWRITE);
        }
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"SetProps() failed %x", static_cast<unsigned>(hr));
            return false;
        }
        return true;
    }
    found = nullptr;
    if (!m_pIdMapper->Get(parentId, &type, &found) || !found) {
        return true;
    }
    Util::ScopedInterface<IUnknown> parent(found);
    if (type != MAPI_FOLDER) {
        return true;
    }
    Mapi::Folder folder(static_cast<IMAPIFolder *>(found), m_pStore);
    IMessage *reserved = nullptr;
    if (!folder.CreateReservedSubFoldNameAssocMsg(const_cast<wchar_t *>(name.c_str()), folderId, &reserved)) {
        Error(function, __LINE__)(L"could not reserve the name of folder %d", static_cast<int>(folderId));
        return false;
    }
    if (reserved) {
        m_pIdMapper->Put(folderId, reserved, 1);
        reserved->Release();
    }
    return true;
}

IMAPIFolder *SyncSAXHandler::OpenParentFolder(IMsgStore *store, IMAPIProp *object, ULONG access)
{
    Util::ScopedBuffer<SPropValue> parent;
    IMAPIFolder *folder = nullptr;
    ULONG type = 0;
    if (!store || !object || FAILED(HrGetOneProp(object, PR_PARENT_ENTRYID, parent.Out())) || !parent ||
        parent->ulPropTag != PR_PARENT_ENTRYID ||
        FAILED(store->OpenEntry(parent->Value.bin.cb, reinterpret_cast<LPENTRYID>(parent->Value.bin.lpb),
                                &IID_IMAPIFolder, access, &type, reinterpret_cast<IUnknown **>(&folder)))) {
        return nullptr;
    }
    return folder;
}

void SyncSAXHandler::EnsureFolderIsVisible(IMAPIFolder *folder)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::EnsureFolderIsVisible";
    Util::ScopedInterface<IMAPIFolder> current;
    if (folder) {
        folder->AddRef();
        current.Reset(folder);
    }
    for (int depth = 0; current && depth < kMaxFolderDepth; ++depth) {
        if (!IsTrue(current.Get(), kPrAttrHidden)) {
            return;
        }
        SPropValue shown{};
        shown.ulPropTag = kPrAttrHidden;
        shown.Value.b = FALSE;
        HRESULT hr = HrSetOneProp(current.Get(), &shown);
        if (SUCCEEDED(hr)) {
            hr = current->SaveChanges(KEEP_OPEN_READWRITE);
        }
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"Failed to unhide briefcase folder. Error 0x%x", static_cast<unsigned>(hr));
            return;
        }
        Comment()(L"Briefcase folder made visible.");
        IMAPIFolder *parent = OpenParentFolder(m_pStore, current.Get(), MAPI_BEST_ACCESS);
        if (!parent) {
            return;
        }
        current.Reset(parent);
    }
}

bool SyncSAXHandler::IsFolderOrDescendant(IMAPIFolder *candidate, const SBinary &folderEid)
{
    Util::ScopedInterface<IMAPIFolder> current;
    if (candidate) {
        candidate->AddRef();
        current.Reset(candidate);
    }
    for (int depth = 0; current && depth < kMaxFolderDepth; ++depth) {
        Util::ScopedBuffer<SPropValue> own;
        if (FAILED(HrGetOneProp(current.Get(), PR_ENTRYID, own.Out())) || !own) {
            return false;
        }
        ULONG same = 0;
        if (SUCCEEDED(m_pStore->CompareEntryIDs(own->Value.bin.cb, reinterpret_cast<LPENTRYID>(own->Value.bin.lpb),
                                                folderEid.cb, reinterpret_cast<LPENTRYID>(folderEid.lpb), 0, &same)) &&
            same) {
            return true;
        }
        Util::ScopedBuffer<SPropValue> parentId;
        if (FAILED(HrGetOneProp(current.Get(), PR_PARENT_ENTRYID, parentId.Out())) || !parentId) {
            return false;
        }
        ULONG sameAsParent = 0;
        if (SUCCEEDED(m_pStore->CompareEntryIDs(own->Value.bin.cb, reinterpret_cast<LPENTRYID>(own->Value.bin.lpb),
                                                parentId->Value.bin.cb,
                                                reinterpret_cast<LPENTRYID>(parentId->Value.bin.lpb), 0,
                                                &sameAsParent)) &&
            sameAsParent) {
            return false;  // the root is its own parent
        }
        IMAPIFolder *parent = nullptr;
        ULONG type = 0;
        if (FAILED(m_pStore->OpenEntry(parentId->Value.bin.cb, reinterpret_cast<LPENTRYID>(parentId->Value.bin.lpb),
                                       &IID_IMAPIFolder, 0, &type, reinterpret_cast<IUnknown **>(&parent)))) {
            return false;
        }
        current.Reset(parent);
    }
    // A chain this long is a cycle: nothing may move into it.
    return true;
}

HRESULT SyncSAXHandler::TryMoveFolder(IMAPIFolder *currentParent, long newParentId, const SBinary &entryId)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::TryMoveFolder";
    if (!currentParent || ServerIdOf(currentParent) == newParentId) {
        return 0;
    }
    ULONG type = 0;
    IUnknown *found = nullptr;
    if (!m_pIdMapper || !m_pIdMapper->Get(newParentId, &type, &found) || !found) {
        Error(function, __LINE__)(L"Failed to retreive new parent folder with id %d from Id mapper",
                                  static_cast<int>(newParentId));
        return 0;
    }
    Util::ScopedInterface<IUnknown> held(found);
    if (type != MAPI_FOLDER) {
        Error(function, __LINE__)(L"Could not open parent folder because IDM returned non-folder (id: %d  type: %d)",
                                  static_cast<int>(newParentId), static_cast<int>(type));
        return 0;
    }
    auto *target = static_cast<IMAPIFolder *>(found);
    // A folder cannot go below itself: the answer's parents form a cycle.
    if (IsFolderOrDescendant(target, entryId)) {
        Warning(function, __LINE__)(L"folder cannot move into itself or below itself (new parent %d); it stays",
                                    static_cast<int>(newParentId));
        return 0;
    }
    Mapi::Folder source(currentParent, m_pStore);
    Mapi::Folder destination(target, m_pStore);
    return source.MoveFolder(entryId.cb, entryId.lpb, destination);
}

bool SyncSAXHandler::RemoveFolderMessages(IMAPIFolder *folder, bool deep, bool privateOnly)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::RemoveFolderMessages";
    if (deep) {
        Warning(function, __LINE__)(L"deep is not implemented");
        return false;
    }
    if (!folder) {
        return false;
    }
    Mapi::Folder access(folder, m_pStore);
    Mapi::Folder::IdList *ids = nullptr;
    const BOOL listed = privateOnly ? access.PrivateMessageIds(&ids) : access.MessageIds(&ids);
    if (!listed || !ids) {
        Error(function, __LINE__)(L"could not allocate list of message ids");
        access.FreeIds(ids);
        return false;
    }
    for (long id : *ids) {
        DeleteItem(id, 0, 0);
    }
    access.FreeIds(ids);
    return true;
}

void SyncSAXHandler::SetWorkingFolder(IMAPIFolder *folder)
{
    if (folder) {
        folder->AddRef();
    }
    if (m_pWorkingFolder) {
        m_pWorkingFolder->Release();
    }
    m_pWorkingFolder = folder;
}

HRESULT SyncSAXHandler::StartLink(ISAXAttributes *attributes)
{
    long id = 0;
    bool hasId = false;
    std::wstring owner;
    std::wstring view;
    EachAttribute(attributes, [&](const std::wstring &name, const std::wstring &value) {
        if (name == L"id") {
            hasId = ReadId(value, id);
        } else if (name == L"owner") {
            owner = value;
        } else if (name == L"view") {
            view = value;
        }
    });
    if (hasId) {
        SetCurrentItemId(id);
    }
    if (owner.empty() || _wcsicmp(view.c_str(), L"wiki") == 0 || _wcsicmp(view.c_str(), L"document") == 0) {
        return S_OK;
    }
    for (const std::wstring &known : m_mountedShareOwners) {
        if (_wcsicmp(known.c_str(), owner.c_str()) == 0) {
            return S_OK;
        }
    }
    m_mountedShareOwners.push_back(owner);
    return S_OK;
}

HRESULT SyncSAXHandler::EndLink() { return S_OK; }

HRESULT SyncSAXHandler::StartAcl(ISAXAttributes *)
{
    if (m_ulPassFlags & kCountingPass) {
        return S_OK;
    }
    m_acl.clear();
    return S_OK;
}

bool SyncSAXHandler::GetGrantAttributes(ISAXAttributes *attributes, std::wstring &rights, std::wstring &type,
                                        std::wstring &id, std::wstring &name, std::wstring &password, bool &hasRights)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::GetGrantAttributes";
    bool known = true;
    EachAttribute(attributes, [&](const std::wstring &attribute, const std::wstring &value) {
        if (!known) {
            return;
        }
        if (attribute == L"perm") {
            rights = value;
            hasRights = true;
        } else if (attribute == L"gt") {
            const std::wstring lower = Lower(value.c_str(), static_cast<int>(value.size()));
            if (lower != L"usr" && lower != L"all" && lower != L"pub" && lower != L"grp" && lower != L"guest") {
                Warning(function, __LINE__)(L"unknown grantee-type %s", value.c_str());
                known = false;
                return;
            }
            type = lower;
        } else if (attribute == L"kvd") {
            id = value;
        } else if (attribute == L"d") {
            name = value;
        } else if (attribute == L"pw") {
            password = value;
        } else {
            Comment()(L"unknown attribute name %s", attribute.c_str());
        }
    });
    if (known && type == L"guest") {
        name = id;
    }
    return known;
}

HRESULT SyncSAXHandler::StartGrant(ISAXAttributes *attributes)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::StartGrant";
    if (m_ulPassFlags & kCountingPass) {
        return S_OK;
    }
    SetCurrentItemIdText(L"ACL Grant");
    std::wstring rights, type, id, name, password;
    bool hasRights = false;
    const bool read = GetGrantAttributes(attributes, rights, type, id, name, password, hasRights);
    const bool everyone = type == L"all" || type == L"pub";
    if (!read || !hasRights || type.empty() || (!everyone && (id.empty() || name.empty()))) {
        Warning(function, __LINE__)(L"SyncSaxHandler::StartGrant: Invalid grant specified - ignoring it");
        return S_OK;
    }
    ACLEntry entry;
    if (type == L"pub") {
        entry.granteeId = kPublicId;
        entry.granteeName = L"Public";
        entry.granteeType = ACLEntry::GranteePublic;
    } else if (type == L"all") {
        entry.granteeId = kAllUsersId;
        entry.granteeName = L"All authenticated users";
        entry.granteeType = ACLEntry::GranteeAll;
    } else {
        entry.granteeId = id.empty() ? std::wstring(kAllUsersId) : id;
        entry.granteeName = name.empty() ? std::wstring(L"Unknown") : name;
        entry.granteeType = type == L"guest" ? ACLEntry::GranteeGuest : ACLEntry::GranteeUser;
    }
    entry.password = password;
    entry.granteeEmail = entry.granteeName;
    entry.rights = ConvertRightsToLong(rights);
    entry.isGroup = type == L"grp";
    // The password stays out of the log.
    Comment()(L"grant: %s '%s' rights %x", type.c_str(), entry.granteeName.c_str(), static_cast<unsigned>(entry.rights));
    m_acl.push_back(std::move(entry));
    return S_OK;
}

HRESULT SyncSAXHandler::EndAcl()
{
    if (m_ulPassFlags & kCountingPass) {
        return S_OK;
    }
    if (m_pWorkingFolder && !m_acl.empty()) {
        Mapi::Folder(m_pWorkingFolder, m_pStore).Acl(m_acl);
    }
    // The list held guest passwords: nothing of it stays.
    for (ACLEntry &entry : m_acl) {
        SecureZeroMemory(entry.password.data(), entry.password.size() * sizeof(wchar_t));
    }
    m_acl.clear();
    return S_OK;
}

}  // namespace Korvex::Sync::SaxHandlers
