#include "NameSpace.h"

#include "ClientFolder.h"
#include "ClientItem.h"
#include "FolderList.h"
#include "KvxMapiOffline.h"
#include "MapiProps.h"

namespace KvxClient {

using KvxPlatform::HResultError;

const MemberList<NameSpace> &NameSpace::Members()
{
    static const MemberList<NameSpace> members = {
        {L"MAPIOBJECT", KvxDispMapiObject, 0, 0, &NameSpace::MapiObject},
        {L"Offline", 0, 0, 0, &NameSpace::GetOffline},
        {L"Folders", 0, 0, 0, &NameSpace::Folders},
        {L"GetDefaultFolder", 0, 1, 1, &NameSpace::GetDefaultFolder},
        {L"GetFolderFromID", 0, 1, 2, &NameSpace::GetFolderFromID},
        {L"GetItemFromID", 0, 1, 2, &NameSpace::GetItemFromID},
        {L"Type", 0, 0, 0, &NameSpace::Type},
    };
    return members;
}

NameSpace::NameSpace(std::shared_ptr<ClientHost> host) : DispatchObject(std::move(host))
{
    InitSources(Host(), L"NameSpace", {DIID_NameSpaceEvents});
}


void NameSpace::MapiObject(DispCall &call)
{
    IUnknown *session = nullptr;
    HResultError::Check(Host()->Session()->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&session)));
    call.ReturnUnknown(session);
}

bool NameSpace::Offline(const ClientHost &host)
{
    HMODULE library = LoadLibraryW(host.Major() > 14 ? L"OLMAPI32.DLL" : L"MSMAPI32.DLL");
    if (library == nullptr) {
        throw HResultError(HRESULT_FROM_WIN32(GetLastError()));
    }
    auto open = reinterpret_cast<HROPENOFFLINEOBJ *>(reinterpret_cast<void *>(GetProcAddress(library, "HrOpenOfflineObj@20")));
    IMAPIOfflineMgr *offline = nullptr;
    HRESULT hr = open ? open(0, host.Profile().c_str(), &GUID_GlobalState, nullptr, &offline) : E_FAIL;
    ULONG state = MAPIOFFLINE_STATE_ONLINE;
    if (SUCCEEDED(hr)) {
        hr = offline->GetCurrentState(&state);
        offline->Release();
    }
    FreeLibrary(library);  // the library keeps itself loaded while its objects live
    HResultError::Check(hr);
    return (state & MAPIOFFLINE_STATE_OFFLINE_MASK) == MAPIOFFLINE_STATE_OFFLINE;
}

void NameSpace::GetOffline(DispCall &call) { call.ReturnBool(Offline(*Host())); }

void NameSpace::Folders(DispCall &call) { call.ReturnObject(FolderList::Roots(Host()).Detach()); }

void NameSpace::GetDefaultFolder(DispCall &call)
{
    const Bytes storeId = Host()->DefaultStoreId();
    ComPtr<IMsgStore> store = Host()->Store(storeId);
    const Bytes folderId = ClientFolder::DefaultFolderId(store.Get(), call.Long(0));
    call.ReturnObject(ClientFolder::Make(Host(), store, storeId, folderId).Detach());
}

namespace {

// The store of an entry: the one named by its hex id, else the one that holds the entry.
Bytes StoreOf(ClientHost &host, const Bytes &entryId, const DispCall &call, ULONG expected)
{
    if (call.Has(1)) {
        return BytesFromHex(call.Text(1));
    }
    ULONG type = 0;
    ComPtr<IUnknown> object;
    HResultError::Check(host.Session()->OpenEntry(static_cast<ULONG>(entryId.size()),
                                                  reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(entryId.data())),
                                                  nullptr, MAPI_BEST_ACCESS, &type, object.Put()));
    if (type != expected) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    ComPtr<IMAPIProp> prop;
    HResultError::Check(object->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(prop.Put())));
    Bytes storeId = BinaryProp(prop.Get(), PR_STORE_ENTRYID);
    if (storeId.empty()) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    return storeId;
}

}  // namespace

void NameSpace::GetFolderFromID(DispCall &call)
{
    const Bytes entryId = BytesFromHex(call.Text(0));
    const Bytes storeId = StoreOf(*Host(), entryId, call, MAPI_FOLDER);
    ComPtr<IMsgStore> store = Host()->Store(storeId);
    ULONG type = 0;
    OpenEntry(store.Get(), entryId, &type);
    if (type != MAPI_FOLDER) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    call.ReturnObject(ClientFolder::Make(Host(), store, storeId, entryId).Detach());
}

void NameSpace::GetItemFromID(DispCall &call)
{
    const Bytes entryId = BytesFromHex(call.Text(0));
    const Bytes storeId = StoreOf(*Host(), entryId, call, MAPI_MESSAGE);
    ComPtr<ClientItem> item = ClientItem::Make(Host(), Host()->Store(storeId), storeId, entryId);
    item->Open();  // the entry must be a message
    call.ReturnObject(item.Detach());
}

void NameSpace::Type(DispCall &call) { call.ReturnText(L"MAPI"); }

}  // namespace KvxClient
