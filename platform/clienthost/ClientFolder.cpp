#include "ClientFolder.h"

#include "FolderList.h"
#include "ItemList.h"
#include "MapiProps.h"

namespace KvxClient {

using KvxPlatform::HResultError;

// {C3A4E3B1-95A1-4C2E-8F3D-6A1B2C3D4E95}
const IID IID_IKvxClientFolder = {0xC3A4E3B1, 0x95A1, 0x4C2E, {0x8F, 0x3D, 0x6A, 0x1B, 0x2C, 0x3D, 0x4E, 0x95}};

namespace {

constexpr ULONG kCalendarId = PROP_TAG(PT_BINARY, 0x36D0);
constexpr ULONG kContactsId = PROP_TAG(PT_BINARY, 0x36D1);
constexpr ULONG kJournalId = PROP_TAG(PT_BINARY, 0x36D2);
constexpr ULONG kNotesId = PROP_TAG(PT_BINARY, 0x36D3);
constexpr ULONG kTasksId = PROP_TAG(PT_BINARY, 0x36D4);
constexpr ULONG kDraftsId = PROP_TAG(PT_BINARY, 0x36D7);

bool SameEntry(IMsgStore *store, const Bytes &a, const Bytes &b)
{
    if (a == b) {
        return true;
    }
    ULONG result = 0;
    return !a.empty() && !b.empty() &&
           SUCCEEDED(store->CompareEntryIDs(static_cast<ULONG>(a.size()),
                                            reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(a.data())),
                                            static_cast<ULONG>(b.size()),
                                            reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(b.data())), 0, &result)) &&
           result != 0;
}

ComPtr<IMAPIFolder> OpenFolder(IMsgStore *store, const Bytes &entryId)
{
    ULONG type = 0;
    ComPtr<IUnknown> object = OpenEntry(store, entryId, &type);
    ComPtr<IMAPIFolder> folder;
    if (type != MAPI_FOLDER) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    HResultError::Check(object->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void **>(folder.Put())));
    return folder;
}

}  // namespace

const MemberList<ClientFolder> &ClientFolder::Members()
{
    static const MemberList<ClientFolder> members = {
        {L"Name", 0, 0, 0, &ClientFolder::GetName},
        {L"EntryID", 0, 0, 0, &ClientFolder::GetEntryId},
        {L"StoreID", 0, 0, 0, &ClientFolder::GetStoreId},
        {L"FolderPath", 0, 0, 0, &ClientFolder::FolderPath},
        {L"DefaultItemType", 0, 0, 0, &ClientFolder::DefaultItemType},
        {L"Folders", 0, 0, 0, &ClientFolder::Folders},
        {L"Items", 0, 0, 0, &ClientFolder::Items},
        {L"MAPIOBJECT", KvxDispMapiObject, 0, 0, &ClientFolder::MapiObject},
    };
    return members;
}

ClientFolder::ClientFolder(std::shared_ptr<ClientHost> host, ComPtr<IMsgStore> store, Bytes storeId, Bytes entryId)
    : DispatchObject(std::move(host)), m_store(std::move(store)), m_storeId(std::move(storeId)),
      m_entryId(std::move(entryId))
{
}

ComPtr<ClientFolder> ClientFolder::Make(std::shared_ptr<ClientHost> host, ComPtr<IMsgStore> store, Bytes storeId,
                                        Bytes entryId)
{
    return ComPtr<ClientFolder>(new ClientFolder(std::move(host), std::move(store), std::move(storeId),
                                                 std::move(entryId)));
}

Bytes ClientFolder::DefaultFolderId(IMsgStore *store, long kind)
{
    const auto fromStore = [&](ULONG tag) {
        Bytes id = BinaryProp(store, tag);
        if (id.empty()) {
            throw HResultError(MAPI_E_NOT_FOUND);
        }
        return id;
    };
    const auto inbox = [&] {
        ULONG size = 0;
        LPENTRYID id = nullptr;
        HResultError::Check(
            store->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<char *>("IPM.Note")), 0, &size, &id, nullptr));
        Bytes bytes(reinterpret_cast<BYTE *>(id), reinterpret_cast<BYTE *>(id) + size);
        MAPIFreeBuffer(id);
        return bytes;
    };
    // The special folders' ids live on the Inbox and on the store's root folder.
    const auto special = [&](ULONG tag) {
        ComPtr<IMAPIFolder> folder = OpenFolder(store, inbox());
        Bytes id = BinaryProp(folder.Get(), tag);
        if (id.empty()) {
            ULONG type = 0;
            ComPtr<IUnknown> root;
            HResultError::Check(store->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, root.Put()));
            ComPtr<IMAPIProp> prop;
            HResultError::Check(root->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(prop.Put())));
            id = BinaryProp(prop.Get(), tag);
        }
        if (id.empty()) {
            throw HResultError(MAPI_E_NOT_FOUND);
        }
        return id;
    };
    switch (kind) {
    case 3:
        return fromStore(PR_IPM_WASTEBASKET_ENTRYID);
    case 4:
        return fromStore(PR_IPM_OUTBOX_ENTRYID);
    case 5:
        return fromStore(PR_IPM_SENTMAIL_ENTRYID);
    case 6:
        return inbox();
    case 9:
        return special(kCalendarId);
    case 10:
        return special(kContactsId);
    case 11:
        return special(kJournalId);
    case 12:
        return special(kNotesId);
    case 13:
        return special(kTasksId);
    case 16:
        return special(kDraftsId);
    default:
        throw HResultError(E_INVALIDARG);
    }
}

IMAPIFolder *ClientFolder::Folder()
{
    if (!m_folder) {
        m_folder = OpenFolder(m_store.Get(), m_entryId);
    }
    return m_folder.Get();
}

bool ClientFolder::IsSubtreeRoot() { return SameEntry(m_store.Get(), m_entryId, BinaryProp(m_store.Get(), PR_IPM_SUBTREE_ENTRYID)); }

std::wstring ClientFolder::Name()
{
    return IsSubtreeRoot() ? TextProp(m_store.Get(), PR_DISPLAY_NAME_W) : TextProp(Folder(), PR_DISPLAY_NAME_W);
}

std::wstring ClientFolder::Path()
{
    // The folder names from the IPM subtree down, under the store's name.
    const Bytes subtree = BinaryProp(m_store.Get(), PR_IPM_SUBTREE_ENTRYID);
    std::vector<std::wstring> names;
    ComPtr<IMAPIFolder> current = ComPtr<IMAPIFolder>::Share(Folder());
    Bytes currentId = m_entryId;
    for (int depth = 0; depth < 64 && !SameEntry(m_store.Get(), currentId, subtree); ++depth) {
        names.push_back(TextProp(current.Get(), PR_DISPLAY_NAME_W));
        Bytes parent = BinaryProp(current.Get(), PR_PARENT_ENTRYID);
        if (parent.empty() || SameEntry(m_store.Get(), parent, currentId)) {
            break;  // the store's root: not below the IPM subtree
        }
        current = OpenFolder(m_store.Get(), parent);
        currentId = std::move(parent);
    }
    std::wstring path = L"\\\\" + TextProp(m_store.Get(), PR_DISPLAY_NAME_W);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        path += L"\\" + *it;
    }
    return path;
}

IDispatch *ClientFolder::ParentObject()
{
    if (IsSubtreeRoot()) {
        return Host()->NameSpaceObject();
    }
    Bytes parent = BinaryProp(Folder(), PR_PARENT_ENTRYID);
    if (parent.empty() || SameEntry(m_store.Get(), parent, m_entryId)) {
        return Host()->NameSpaceObject();
    }
    return Make(Host(), m_store, m_storeId, std::move(parent)).Detach();
}

void ClientFolder::GetName(DispCall &call) { call.ReturnText(Name()); }
void ClientFolder::GetEntryId(DispCall &call) { call.ReturnText(HexFromBytes(BinaryProp(Folder(), PR_ENTRYID))); }
void ClientFolder::GetStoreId(DispCall &call) { call.ReturnText(HexFromBytes(BinaryProp(m_store.Get(), PR_ENTRYID))); }
void ClientFolder::FolderPath(DispCall &call) { call.ReturnText(Path()); }

void ClientFolder::DefaultItemType(DispCall &call)
{
    const std::wstring container = TextProp(Folder(), PR_CONTAINER_CLASS_W);
    static const struct {
        const wchar_t *prefix;
        long type;
    } kinds[] = {{L"IPF.Appointment", 1}, {L"IPF.Contact", 2}, {L"IPF.Task", 3}, {L"IPF.Journal", 4},
                 {L"IPF.StickyNote", 5}};
    long type = 0;  // olMailItem
    for (const auto &kind : kinds) {
        const size_t length = wcslen(kind.prefix);
        if (container.size() >= length &&
            CompareStringOrdinal(container.c_str(), static_cast<int>(length), kind.prefix, -1, TRUE) == CSTR_EQUAL &&
            (container.size() == length || container[length] == L'.')) {
            type = kind.type;
        }
    }
    call.ReturnLong(type);
}

void ClientFolder::Folders(DispCall &call) { call.ReturnObject(FolderList::Children(Host(), this).Detach()); }
void ClientFolder::Items(DispCall &call) { call.ReturnObject(ItemList::Of(Host(), this).Detach()); }

void ClientFolder::MapiObject(DispCall &call)
{
    IUnknown *folder = nullptr;
    HResultError::Check(Folder()->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&folder)));
    call.ReturnUnknown(folder);
}

}  // namespace KvxClient
