#include "Mapi/FolderCreation.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapitags.h>

#include <unordered_set>
#include <vector>

#include "KorvexTrace.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/DDLWrapper.h"
#include "Mapi/Folder.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/InfoDumps.h"
#include "Mapi/MailFolder.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/TableRows.h"
#include "ScopedInterface.h"

namespace Korvex::Mapi {

namespace {

using Util::ScopedInterface;
using Util::LogBits::AreaMAPI;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\FolderCreation.cpp";
constexpr int kLastNumber = 65534;

#define KVX_FOLDER_COMMENT KVX_RPC_COMMENT(AreaMAPI, General)

LPTSTR MapiText(const wchar_t *text)
{
    return reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(text));
}

// A name as the store compares names (ordinal, ignoring case): its upper-case form.
std::wstring Folded(const std::wstring &name)
{
    std::wstring folded = name;
    if (!folded.empty()) {
        CharUpperBuffW(folded.data(), static_cast<DWORD>(folded.size()));
    }
    return folded;
}

std::wstring Numbered(const wchar_t *name, int n)
{
    return std::wstring(name) + std::to_wstring(n);
}

struct SubFolder {
    std::wstring name;
    SBinary entryId{};
    std::vector<BYTE> bytes;
};

// The sub-folders of the parent: their names and entry ids, and the set of their folded names.
struct SubFolders {
    std::vector<SubFolder> rows;
    std::unordered_set<std::wstring> names;

    bool Taken(const std::wstring &name) const { return names.count(Folded(name)) != 0; }
    // The first row of the name (any case) that has an entry id.
    SubFolder *Named(const wchar_t *name)
    {
        for (SubFolder &row : rows) {
            if (!row.bytes.empty() && CompareStringOrdinal(row.name.c_str(), -1, name, -1, TRUE) == CSTR_EQUAL) {
                return &row;
            }
        }
        return nullptr;
    }
    // The first number from 1 whose name is free among the rows; 0 when none up to the last is.
    int FirstFree(const wchar_t *name) const
    {
        for (int n = 1; n <= kLastNumber; ++n) {
            if (!Taken(Numbered(name, n))) {
                return n;
            }
        }
        return 0;
    }
};

HRESULT ReadSubFolders(IMAPIFolder *parent, SubFolders &out, const wchar_t *function)
{
    IMAPITable *opened = nullptr;
    HRESULT hr = parent->GetHierarchyTable(MAPI_UNICODE, &opened);
    ScopedInterface<IMAPITable> table(opened);
    if (FAILED(hr) || !table) {
        KVX_RPC_ERROR(function)(L"GetHierarchyTable() failed, hr: %x", hr);
        return FAILED(hr) ? hr : E_FAIL;
    }
    SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_W, PR_ENTRYID}};
    hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"SetColumns() failed, hr: %x", hr);
        return hr;
    }
    ULONG count = 0;
    hr = table->GetRowCount(0, &count);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"GetRowCount() failed, hr: %x", hr);
        return hr;
    }
    out.rows.reserve(count);
    hr = ForEachRow(table.Get(), [&](const SRow &row) {
        SubFolder sub;
        if (const SPropValue *name = Column(row, 0, PR_DISPLAY_NAME_W)) {
            sub.name = name->Value.lpszW ? name->Value.lpszW : L"";
        }
        if (const SPropValue *id = Column(row, 1, PR_ENTRYID); id && id->Value.bin.cb && id->Value.bin.lpb) {
            sub.bytes.assign(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
        }
        out.names.insert(Folded(sub.name));
        out.rows.push_back(std::move(sub));
        return true;
    });
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"QueryRows() failed, hr: %x", hr);
        return hr;
    }
    for (SubFolder &row : out.rows) {
        row.entryId = SBinary{static_cast<ULONG>(row.bytes.size()), row.bytes.data()};
    }
    return S_OK;
}

void DumpParent(IMAPIFolder *parent, IMsgStore *store, const wchar_t *before, const wchar_t *after)
{
    if (g_logger.GetLogDetailCmntFolderInfo()) {
        KVX_FOLDER_COMMENT(L"%s", before);
        DumpFolderInfo(parent, store, "parent", TRUE);
        KVX_FOLDER_COMMENT(L"%s", after);
    }
}

HRESULT CreateSubFolder(IMAPIFolder *parent, const wchar_t *name, IMAPIFolder **out)
{
    return parent->CreateFolder(FOLDER_GENERIC, MapiText(name), nullptr, nullptr, MAPI_UNICODE, out);
}

}  // namespace

IMAPIFolder *GetRootFolder(IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Mapi::GetRootFolder";
    if (!store) {
        KVX_RPC_ERROR(function)(L"OpenEntry() failed, hr: %x", E_INVALIDARG);
        return nullptr;
    }
    ULONG type = 0;
    IUnknown *opened = nullptr;
    const HRESULT hr = store->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, &opened);
    if (FAILED(hr) || !opened) {
        KVX_RPC_ERROR(function)(L"OpenEntry() failed, hr: %x", hr);
        return nullptr;
    }
    auto *root = reinterpret_cast<IMAPIFolder *>(opened);
    DDLWrapper::get_ddlWrapper();
    IMAPIFolder *wrapped = nullptr;
    if (SUCCEEDED(DDLWrapper::CreateNewWrappedFolder(root, &wrapped)) && wrapped) {
        root->Release();
        return wrapped;
    }
    return root;
}

IMAPIFolder *GetKorvexFolder(IMsgStore *store, wchar_t *name)
{
    const wchar_t *function = L"Korvex::Mapi::GetKorvexFolder";
    KVX_FOLDER_COMMENT(L"Getting folder [%s].", name ? name : L"");
    ScopedInterface<IMAPIFolder> root(GetRootFolder(store));
    if (!root) {
        KVX_RPC_ERROR(function)(L"could not get the root folder, aborting.");
        return nullptr;
    }
    IMAPIFolder *folder = nullptr;
    const HRESULT hr = root->CreateFolder(FOLDER_GENERIC, MapiText(name), nullptr, nullptr,
                                          OPEN_IF_EXISTS | MAPI_UNICODE, &folder);
    if (FAILED(hr) || !folder) {
        KVX_RPC_ERROR(function)(L"CreateFolder() failed. hr: %x", hr);
        return nullptr;
    }
    UpdateChangeKey(folder);
    return folder;
}

IMAPIFolder *GetTagFolder(IMsgStore *store)
{
    return GetKorvexFolder(store, const_cast<wchar_t *>(L"Tags"));
}

IMAPIFolder *GetConversationFolder(IMsgStore *store)
{
    return GetKorvexFolder(store, const_cast<wchar_t *>(L"Conversations"));
}

HRESULT AddKorvexFolderId(IMAPIFolder *folder, long serverId, wchar_t *name, const wchar_t *accountName,
                          std::wstring &resultName)
{
    NamedProps *namedProps = folder ? NamedPropsManager::GetNamedPropsFromMAPIProp(folder) : nullptr;
    if (!namedProps) {
        KVX_RPC_ERROR(L"Korvex::Mapi::AddKorvexFolderId")(L"AddKorvexFolderId - could not init name props...");
        return E_FAIL;
    }
    resultName = name ? name : L"";
    if (Mail::Folder::IsSpecialFolder(serverId)) {
        resultName = Mail::Folder::GetFolderName(serverId);
        if (!IsBESKVX() && !resultName.empty() && accountName && *accountName) {
            resultName = std::wstring(accountName) + L" - " + resultName;
        }
    }
    SPropValue values[2] = {};
    values[0].ulPropTag = NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG, namedProps);
    values[0].Value.l = serverId;
    ULONG count = 1;
    if (!resultName.empty()) {
        values[1].ulPropTag = PR_DISPLAY_NAME_W;
        values[1].Value.lpszW = resultName.data();
        count = 2;
    }
    return WrapSetProps(folder, count, values, nullptr, namedProps);
}

HRESULT AddKorvexFolderId(IMAPIFolder *folder, long serverId)
{
    std::wstring discarded;
    return AddKorvexFolderId(folder, serverId, nullptr, nullptr, discarded);
}

IMAPIFolder *CreateOrOpenFolderWithCollisionRename(IMsgStore *store, IMAPIFolder *parent, wchar_t *name,
                                                   long serverId, int &renamed)
{
    const wchar_t *function = L"Korvex::Mapi::CreateOrOpenFolderWithCollisionRename";
    if (!name) {
        KVX_RPC_ERROR(function)(L"null folder name for id(%d)", serverId);
        return nullptr;
    }
    if (!parent) {
        KVX_RPC_ERROR(function)(L"invalid folder pointer");
        return nullptr;
    }
    KVX_FOLDER_COMMENT(L"id(%d) name(%s)", serverId, name);
    IMAPIFolder *created = nullptr;
    for (int n = 0; n <= kLastNumber && !created; ++n) {
        const std::wstring candidate = n == 0 ? std::wstring(name) : Numbered(name, n);
        KVX_FOLDER_COMMENT(L"Calling CreateFolder");
        HRESULT hr = CreateSubFolder(parent, candidate.c_str(), &created);
        if (SUCCEEDED(hr) && created) {
            if (n > 0) {
                renamed = 1;
            }
            KVX_FOLDER_COMMENT(L"MAPI Folder '%s' created successfully for kvd %d", name, serverId);
            break;
        }
        created = nullptr;
        if (hr != MAPI_E_COLLISION) {
            KVX_RPC_ERROR(function)(L"CreateFolder() failed, hr %x for id(%d) name(%s)", hr, serverId, name);
            DumpParent(parent, store, L"dumping parent folder info.", L"dumped parent folder info.");
            return nullptr;
        }
        KVX_FOLDER_COMMENT(L"CreateFolder() returned MAPI_E_COLLISION -> check if local folder");
        int collision = 0;
        hr = CreateNonlocalFolder(store, parent, name, serverId, collision, &created);
        if (hr == MAPI_E_COLLISION && collision) {
            KVX_FOLDER_COMMENT(L"Renaming server folder '%s' due to collision", name);
            created = nullptr;
            continue;
        }
        if (FAILED(hr) || !created) {
            KVX_RPC_ERROR(function)(L"CreateNonlocalFolder() failed, hr: %x", hr);
            return nullptr;
        }
    }
    if (!created) {
        KVX_RPC_ERROR(function)(L"no free name for id(%d) name(%s)", serverId, name);
        return nullptr;
    }
    ScopedInterface<IMAPIFolder> folder(created);
    UpdateChangeKey(folder.Get());
    NamedProps *namedProps = NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    if (!namedProps) {
        KVX_RPC_ERROR(function)(L"could not init name props...");
        return nullptr;
    }
    SPropValue id{};
    id.ulPropTag = NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG, namedProps);
    id.Value.l = serverId;
    const HRESULT hr = WrapSetProps(folder.Get(), 1, &id, nullptr, namedProps);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"ecould not set the korvex id, hr: %x", hr);
        DumpParent(folder.Get(), store, L"dumping folder info.", L"dumped folder info.");
    }
    WrapSaveChanges(folder.Get(), KEEP_OPEN_READWRITE, FALSE);
    IMAPIFolder *result = folder.Get();
    folder.m_pHeld = nullptr;  // the caller's now
    return result;
}

HRESULT CreateNonlocalFolder(IMsgStore *store, IMAPIFolder *parent, wchar_t *name, long serverId, int &collision,
                             IMAPIFolder **out)
{
    const wchar_t *function = L"Korvex::Mapi::CreateNonlocalFolder";
    collision = 0;
    if (!name) {
        KVX_RPC_ERROR(function)(L"Error - null folder name for id(%d)", serverId);
        return E_INVALIDARG;
    }
    if (!parent || !out) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    KVX_FOLDER_COMMENT(L"id(%d) name(%s)", serverId, name);
    SubFolders subs;
    HRESULT hr = ReadSubFolders(parent, subs, function);
    if (FAILED(hr)) {
        return hr;
    }
    if (subs.rows.empty()) {
        KVX_RPC_ERROR(function)(L"no subfolders of the parent so no reason why there was a conflict");
        return E_FAIL;
    }
    SubFolder *match = subs.Named(name);
    if (!match) {
        KVX_RPC_WARNING(function)(L"no matching subfolders of the parent so no reason why there was a conflict");
        return E_FAIL;
    }
    Folder existing(&match->entryId, store);
    if (!existing.Exists()) {
        KVX_RPC_ERROR(function)(L"could not open the local folder");
        return E_FAIL;
    }
    if (existing.IsLocalFolder()) {
        const int n = subs.FirstFree(name);
        if (!n) {
            KVX_RPC_ERROR(function)(L"no free name for the local folder '%s'", name);
            return MAPI_E_COLLISION;
        }
        std::wstring moved = Numbered(name, n);
        hr = existing.Update(moved.data());
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"could not rename the local folder, hr: %x", hr);
            return hr;
        }
        hr = CreateSubFolder(parent, name, out);
        if (FAILED(hr) || !*out) {
            KVX_RPC_ERROR(function)(L"CreateFolder() failed, hr: %x", hr);
            DumpParent(parent, store, L"dumping parent folder info:", L"dumped parent folder info");
            return FAILED(hr) ? hr : E_FAIL;
        }
        UpdateChangeKey(*out);
        return hr;
    }
    long existingId = 0;
    if (existing.HasKorvexId(&existingId) && existingId != serverId) {
        collision = 1;
        return MAPI_E_COLLISION;
    }
    IMAPIProp *inner = existing.MapiMsg();
    if (!inner) {
        KVX_RPC_ERROR(function)(L"could not get the inner folder pointer");
        return E_FAIL;
    }
    inner->AddRef();
    *out = static_cast<IMAPIFolder *>(inner);
    return S_OK;
}

HRESULT RenameFolder(IMsgStore *store, IMAPIFolder *parent, wchar_t *name, int &wasLocal, IMAPIFolder **out)
{
    const wchar_t *function = L"Korvex::Mapi::RenameFolder";
    if (!name) {
        KVX_RPC_ERROR(function)(L"Error - null folder name");
        return E_INVALIDARG;
    }
    if (!parent || !out) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    KVX_FOLDER_COMMENT(L"name(%s)", name);
    SubFolders subs;
    HRESULT hr = ReadSubFolders(parent, subs, function);
    if (FAILED(hr)) {
        return hr;
    }
    if (subs.rows.empty()) {
        KVX_RPC_ERROR(function)(L"no subfolders of the parent so no reason why there was a conflict");
        return E_FAIL;
    }
    SubFolder *match = subs.Named(name);
    if (!match) {
        KVX_RPC_ERROR(function)(L"no matching subfolders of the parent so no reason why there was a conflict");
        return E_FAIL;
    }
    Folder folder(&match->entryId, store);
    if (!folder.Exists()) {
        KVX_RPC_ERROR(function)(L"could not open the folder");
        return E_FAIL;
    }
    wasLocal = folder.IsLocalFolder() || !folder.HasKorvexId(nullptr) ? 1 : 0;
    hr = MAPI_E_COLLISION;
    std::wstring candidate;
    for (int n = 1; n <= kLastNumber && hr == MAPI_E_COLLISION; ++n) {
        candidate = Numbered(name, n);
        if (subs.Taken(candidate)) {
            continue;
        }
        hr = folder.Update(candidate.data());
    }
    if (FAILED(hr)) {
        if (hr == MAPI_E_COLLISION) {
            KVX_RPC_ERROR(function)(L"no free name for the folder '%s'", name);
        }
        return hr;
    }
    IMAPIProp *inner = folder.MapiMsg();
    inner->AddRef();
    *out = static_cast<IMAPIFolder *>(inner);
    KVX_FOLDER_COMMENT(L"renamed '%s' -> '%s'", name, candidate.c_str());
    return hr;
}

}  // namespace Korvex::Mapi
