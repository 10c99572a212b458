// The folders MapiSpecialFolders makes: "Shortcuts", the six folders a delegate store needs, and a
// delegate store's Deleted Items (a temporary local folder, later the primary store's).
#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include "Context/MapiStoreFolders.h"
#include "Context/StoreContextManager.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/MailFolder.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Rpc/UserSession.h"
#include "ScopedInterface.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\StoreFolderCreation.cpp";
constexpr const wchar_t *kTrashName = L"Korvex Temporary Delegate Trash";

TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}

TraceVarArgs Comment()
{
    return TraceVarArgs(true, false, AreaMAPI, General, nullptr, nullptr, 0, false);
}

struct OneProp {
    SPropValue *p = nullptr;
    OneProp() = default;
    OneProp(const OneProp &) = delete;
    OneProp &operator=(const OneProp &) = delete;
    ~OneProp()
    {
        if (p) {
            Mapi::Memory::FreeBuffer(p);
        }
    }
    HRESULT Read(IMAPIProp *object, ULONG tag) { return HrGetOneProp(object, tag, &p); }
};

LPTSTR Text(const wchar_t *text) { return reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(text)); }

// A generic sub-folder of the name, opened when it exists.
HRESULT CreateGeneric(IMAPIFolder *parent, const wchar_t *name, Util::ScopedInterface<IMAPIFolder> &out)
{
    IMAPIFolder *created = nullptr;
    HRESULT hr = parent->CreateFolder(FOLDER_GENERIC, Text(name), Text(L""), nullptr, MAPI_UNICODE | OPEN_IF_EXISTS,
                                      &created);
    out.Reset(created);
    if (SUCCEEDED(hr) && !created) {
        hr = MAPI_E_CALL_FAILED;
    }
    return hr;
}

// The IPM subtree with the folders of the full tree, created when missing.
HRESULT ValidateIpmTree(IMsgStore *store, const wchar_t *function)
{
    ULONG count = 0;
    SPropValue *values = nullptr;
    HRESULT hr = HrValidateIPMSubtree(store, MAPI_FORCE_CREATE | MAPI_FULL_IPM_TREE, &count, &values, nullptr);
    if (values) {
        Mapi::Memory::FreeBuffer(values);
    }
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"HrValidateIPMSubtree() failed: %x", static_cast<unsigned>(hr));
        return hr;
    }
    Comment()(L"called HrValidateIPMSubtree, so folders like Sent and Deleted Items should be there");
    return hr;
}

}  // namespace

HRESULT MapiSpecialFolders::CreateFavoritesSpecialFolder()
{
    const wchar_t *function = L"Korvex::Store::MapiSpecialFolders::CreateFavoritesSpecialFolder";
    CLogBlock block(AreaMAPI, FnInternal, function, IdText());
    Mapi::NamedProps *names = NamedProps();
    if (!names) {
        ErrorLine(function, __LINE__)(L"could not init name props...");
        return E_FAIL;
    }
    const ULONG tag = NAMED_PROP(Mapi::NamedProps::PR_KORVEX_FAVORITES_FOLDER_ENTRYID, PT_BINARY, names);
    if (FPropExists(m_pInnerStore, tag)) {
        return S_OK;
    }
    Util::ScopedInterface<IMAPIFolder> root(Mapi::GetRootFolder(m_pInnerStore));
    if (!root) {
        return S_OK;
    }
    Util::ScopedInterface<IMAPIFolder> shortcuts;
    HRESULT hr = CreateGeneric(root.Get(), L"Shortcuts", shortcuts);
    if (FAILED(hr)) {
        return hr;
    }
    OneProp eid;
    hr = eid.Read(shortcuts.Get(), PR_ENTRYID);
    if (FAILED(hr)) {
        return hr;
    }
    eid.p->ulPropTag = tag;
    return HrSetOneProp(m_pInnerStore, eid.p);
}

// Opens or creates one of the delegate store's folders and registers it; kind names it in the log.
HRESULT MapiSpecialFolders::CreateAndRegister(ULONG id, LONG serverId, const wchar_t *name, const wchar_t *kind)
{
    const wchar_t *function = L"Korvex::Store::MapiSpecialFolders::CreateAllSpecialFolders";
    Comment()(L"creating %s folder and registering entry id with the inbox", kind);
    const wchar_t *folderName = serverId != -1 ? Mail::Folder::GetFolderName(serverId) : name;
    Util::ScopedInterface<IMAPIFolder> folder(GetSpecialFolder(id, folderName, nullptr));
    if (!folder) {
        ErrorLine(function, __LINE__)(L"could not create %s folder", kind);
        return E_FAIL;
    }
    HRESULT hr = UpdateSpecialFolderEntryIds(serverId, name, folder.Get());
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"UpdateSpecialFolderEntryIds failed for %s folder : 0x%x", kind,
                                      static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT MapiSpecialFolders::CreateAllSpecialFolders()
{
    const wchar_t *function = L"Korvex::Store::MapiSpecialFolders::CreateAllSpecialFolders";
    CLogBlock block(AreaMAPI, FnInternal, function, IdText());
    Comment()(L"creating all special folders, must be a delegate store");
    HRESULT hr = ValidateIpmTree(m_pInnerStore, function);
    if (FAILED(hr)) {
        return hr;
    }
    struct Step {
        ULONG id;
        LONG serverId;
        const wchar_t *name;
        const wchar_t *kind;
    };
    const Step steps[] = {
        {Calendar, Mail::Folder::Calendar, nullptr, L"calendar"},
        {Contacts, Mail::Folder::Contacts, nullptr, L"contacts"},
        {Drafts, Mail::Folder::Drafts, nullptr, L"drafts"},
        {Journal, -1, L"Journal", L"journal"},
        {Notes, -1, L"Notes", L"notes"},
        {Tasks, Mail::Folder::Tasks, nullptr, L"tasks"},
    };
    for (const Step &step : steps) {
        hr = CreateAndRegister(step.id, step.serverId, step.name, step.kind);
        if (FAILED(hr)) {
            return hr;
        }
    }
    Comment()(L"created all special folders, reinitting the special folders class");
    hr = ReInitSF();
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"Reinitialize() failed: %x", static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT MapiSpecialFolders::CreateCalendarSpecialFolder()
{
    const wchar_t *function = L"Korvex::Store::MapiSpecialFolders::CreateCalendarSpecialFolder";
    CLogBlock block(AreaMAPI, FnInternal, function, IdText());
    HRESULT hr = ValidateIpmTree(m_pInnerStore, function);
    if (FAILED(hr)) {
        return hr;
    }
    hr = CreateAndRegister(Calendar, Mail::Folder::Calendar, nullptr, L"calendar");
    if (FAILED(hr)) {
        return hr;
    }
    hr = ReInitSF();
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"Reinitialize() failed: %x", static_cast<unsigned>(hr));
    }
    return hr;
}

BOOL MapiSpecialFolders::InitDelegateTrash()
{
    const wchar_t *function = L"Korvex::Store::MapiSpecialFolders::InitDelegateTrash";
    CLogBlock block(AreaMAPI, FnInternal, function, IdText());
    if (m_bPrimaryStore) {
        return TRUE;
    }
    OneProp mask;
    const ULONG oldMask = SUCCEEDED(mask.Read(m_pInnerStore, PR_VALID_FOLDER_MASK)) && mask.p
                              ? static_cast<ULONG>(mask.p->Value.l)
                              : 0;
    if (oldMask & FOLDER_IPM_WASTEBASKET_VALID) {
        return TRUE;
    }
    Util::ScopedInterface<IMAPIFolder> root(Mapi::GetRootFolder(m_pInnerStore));
    if (!root) {
        ErrorLine(function, __LINE__)(L"MapiSpecialFolders::InitDelegateTrash() - could not get the root folder");
        return FALSE;
    }
    Util::ScopedInterface<IMAPIFolder> trash;
    if (FAILED(CreateGeneric(root.Get(), kTrashName, trash))) {
        ErrorLine(function, __LINE__)(
            L"MapiSpecialFolders::InitDelegateTrash() - could not create the temporary trash folder");
        return FALSE;
    }
    Mapi::UpdateChangeKey(trash.Get());
    OneProp eid;
    Mapi::NamedProps *names = NamedProps();
    if (FAILED(eid.Read(trash.Get(), PR_ENTRYID)) || !names) {
        ErrorLine(function, __LINE__)(L"MapiSpecialFolders::InitDelegateTrash() - SetProps failed() %x",
                                      static_cast<unsigned>(MAPI_E_NOT_FOUND));
        return FALSE;
    }
    SPropValue props[3]{};
    props[0].ulPropTag = PR_VALID_FOLDER_MASK;
    props[0].Value.l = static_cast<LONG>(oldMask | FOLDER_IPM_WASTEBASKET_VALID);
    props[1].ulPropTag = PR_IPM_WASTEBASKET_ENTRYID;
    props[1].Value.bin = eid.p->Value.bin;
    props[2].ulPropTag = NAMED_PROP(Mapi::NamedProps::PR_KORVEX_DELEGATE_WASTEBASKET_ENTRYID, PT_BINARY, names);
    props[2].Value.bin = eid.p->Value.bin;
    HRESULT hr = m_pInnerStore->SetProps(3, props, nullptr);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"MapiSpecialFolders::InitDelegateTrash() - SetProps failed() %x",
                                      static_cast<unsigned>(hr));
        return FALSE;
    }
    hr = m_pInnerStore->SaveChanges(KEEP_OPEN_READWRITE);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"MapiSpecialFolders::InitDelegateTrash() - SaveChanges failed() %x",
                                      static_cast<unsigned>(hr));
        return FALSE;
    }
    bool loaded = false;
    {
        ExclusiveLock guard(m_lock);
        loaded = m_pCache && m_bStoreFoldersLoaded;
        if (loaded) {
            StoreEntry(eid.p->Value.bin.cb, eid.p->Value.bin.lpb, DeletedItems);
        } else {
            if (!m_pCache) {
                AllocateCache();
            }
            GetMdbSpecialFolders();
        }
    }
    return TRUE;
}

BOOL MapiSpecialFolders::SetDelegateTrashToPrimary()
{
    const wchar_t *function = L"Korvex::Store::MapiSpecialFolders::SetDelegateTrashToPrimary";
    CLogBlock block(AreaMAPI, FnInternal, function, IdText());
    if (m_bPrimaryStore) {
        return TRUE;
    }
    IStoreContext *primary = nullptr;
    Util::ScopedInterface<IMAPIFolder> trash;
    if (g_StoreContextManager.GetPrimaryStoreContext(Rpc::UserSession::GetGlobalProfileName(), &primary) && primary) {
        trash.Reset(primary->GetSpecialFolders().GetSpecialFolder(DeletedItems, nullptr, nullptr));
        primary->Release();
    }
    OneProp eid;
    if (!trash || FAILED(eid.Read(trash.Get(), PR_ENTRYID))) {
        ErrorLine(function, __LINE__)(L"MapiSpecialFolders::SetDelegateTrashToPrimary() - could not get primary trash");
        return FALSE;
    }
    eid.p->ulPropTag = PR_IPM_WASTEBASKET_ENTRYID;
    HRESULT hr = m_pInnerStore->SetProps(1, eid.p, nullptr);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"MapiSpecialFolders::SetDelegateTrashToPrimary() - SetProps failed() %x",
                                      static_cast<unsigned>(hr));
        return FALSE;
    }
    hr = m_pInnerStore->SaveChanges(KEEP_OPEN_READWRITE);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"MapiSpecialFolders::SetDelegateTrashToPrimary() - SaveChanges failed() %x",
                                      static_cast<unsigned>(hr));
        return FALSE;
    }
    UpdateCache(eid.p->Value.bin.cb, eid.p->Value.bin.lpb, DeletedItems);
    return TRUE;
}

BOOL MapiSpecialFolders::IsTempDelegateTrash(IMAPIFolder *folder)
{
    const wchar_t *function = L"Korvex::Store::MapiSpecialFolders::IsTempDelegateTrash";
    if (m_bPrimaryStore || !folder) {
        return FALSE;
    }
    Mapi::NamedProps *names = NamedProps();
    if (!names) {
        return FALSE;
    }
    OneProp own;
    OneProp trash;
    HRESULT hrOwn = own.Read(folder, PR_ENTRYID);
    HRESULT hrTrash =
        trash.Read(m_pInnerStore, NAMED_PROP(Mapi::NamedProps::PR_KORVEX_DELEGATE_WASTEBASKET_ENTRYID, PT_BINARY, names));
    if (hrOwn == MAPI_E_NOT_FOUND || hrTrash == MAPI_E_NOT_FOUND) {
        ErrorLine(function, __LINE__)(L"KorvexMSProvider::IsTempDelegateTrash() - could not get the src entry id");
        return FALSE;
    }
    if (FAILED(hrOwn) || FAILED(hrTrash) || !own.p || !trash.p) {
        ErrorLine(function, __LINE__)(L"KorvexMSProvider::IsTempDelegateTrash() - error getting the src entry id");
        return FALSE;
    }
    IMAPISupport *support = SessionSupport();
    if (!support) {
        return FALSE;
    }
    const SBinary &a = own.p->Value.bin;
    const SBinary &b = trash.p->Value.bin;
    ULONG same = 0;
    return SUCCEEDED(support->CompareEntryIDs(a.cb, reinterpret_cast<LPENTRYID>(a.lpb), b.cb,
                                              reinterpret_cast<LPENTRYID>(b.lpb), 0, &same)) &&
                   same
               ? TRUE
               : FALSE;
}

}  // namespace Korvex::Store
