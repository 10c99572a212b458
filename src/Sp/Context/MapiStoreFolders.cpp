#include "Context/MapiStoreFolders.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "Context/PersistDataBlocks.h"
#include "Context/FolderEntryIdTags.h"
#include "Context/StoreContextManager.h"
#include "Com/COpenWrappers.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/MailFolder.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Rpc/UserSession.h"
#include "ScopedInterface.h"
#include "Sync/ChangeManager.h"

namespace Korvex::Store {

using namespace Util::LogBits;
using namespace FolderTags;
using Mapi::Memory;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\MapiStoreFolders.cpp";

TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}

TraceVarArgs WarningLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Warning, kSource, function, line, false);
}

TraceVarArgs Comment()
{
    return TraceVarArgs(true, false, AreaMAPI, General, nullptr, nullptr, 0, false);
}

// A MAPI buffer freed at the end of the scope.
struct MapiBuffer {
    void *p = nullptr;
    MapiBuffer() = default;
    MapiBuffer(const MapiBuffer &) = delete;
    MapiBuffer &operator=(const MapiBuffer &) = delete;
    ~MapiBuffer()
    {
        if (p) {
            Memory::FreeBuffer(p);
        }
    }
    SPropValue *Value() const { return static_cast<SPropValue *>(p); }
};

LPTSTR Text(const wchar_t *text) { return reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(text)); }

IMAPIFolder *AsFolder(IUnknown *unknown, ULONG type)
{
    if (!unknown) {
        return nullptr;
    }
    if (type != MAPI_FOLDER) {
        unknown->Release();
        return nullptr;
    }
    return static_cast<IMAPIFolder *>(unknown);
}

// The folder's PR_ENTRYID into value; the failure logged.
HRESULT ReadEntryId(IMAPIFolder *folder, MapiBuffer &value, const wchar_t *function)
{
    HRESULT hr = HrGetOneProp(folder, PR_ENTRYID, reinterpret_cast<LPSPropValue *>(&value.p));
    if (FAILED(hr) || !value.p) {
        ErrorLine(function, __LINE__)(L"Failed to retreive folder entry id. Error 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    return hr;
}

// The tag of the folders registered on the root folder and the Inbox, or on the store itself.
ULONG RegistrationTag(LONG id)
{
    switch (id) {
    case MapiSpecialFolders::Calendar: return kTagAppointmentEid;
    case MapiSpecialFolders::Contacts: return kTagContactEid;
    case MapiSpecialFolders::Drafts: return kTagDraftsEid;
    case MapiSpecialFolders::Journal: return kTagJournalEid;
    case MapiSpecialFolders::Notes: return kTagNoteEid;
    case MapiSpecialFolders::Tasks: return kTagTaskEid;
    case MapiSpecialFolders::Outbox: return PR_IPM_OUTBOX_ENTRYID;
    case MapiSpecialFolders::SentItems: return PR_IPM_SENTMAIL_ENTRYID;
    default: return 0;
    }
}

}  // namespace

MapiSpecialFolders::MapiSpecialFolders(IMsgStore *innerStore) : m_pInnerStore(innerStore)
{
    if (m_pInnerStore) {
        m_pInnerStore->AddRef();
        Util::LogRefCount(L"After MapiSpecialFolders::MapiSpecialFolders INNER STORE", m_pInnerStore);
    }
}

MapiSpecialFolders::~MapiSpecialFolders()
{
    FreeAllSpecialFolders();
    if (m_pInnerStore) {
        Util::LogRefCount(L"~MapiSpecialFolders INNER STORE", m_pInnerStore);
        m_pInnerStore->Release();
    }
}

Mapi::NamedProps *MapiSpecialFolders::NamedProps()
{
    if (!m_pNamedProps && m_pInnerStore) {
        m_pNamedProps = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pInnerStore);
    }
    return m_pNamedProps;
}

HRESULT MapiSpecialFolders::InitSF(BOOL primaryStore)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::MapiSpecialFolders::InitSF", IdText());
    Comment()(L"bPrimaryStore: %d", primaryStore);
    m_bPrimaryStore = primaryStore;
    m_pNamedProps = m_pInnerStore ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pInnerStore) : nullptr;
    if (!m_pNamedProps) {
        ErrorLine(L"Korvex::Store::MapiSpecialFolders::InitSF", __LINE__)(L"could not init name props...");
    }
    GetAllSpecialFolders();
    return S_OK;
}

HRESULT MapiSpecialFolders::ReInitSF()
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::MapiSpecialFolders::ReInitSF", IdText());
    GetAllSpecialFolders();
    return S_OK;
}

void MapiSpecialFolders::GetAllSpecialFolders()
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::MapiSpecialFolders::GetAllSpecialFolders", IdText());
    ExclusiveLock guard(m_lock);
    FreeAllSpecialFolders();
    LoadAllLocked();
}

void MapiSpecialFolders::LoadAllLocked()
{
    AllocateCache();
    GetMdbSpecialFolders();
    GetInboxSpecialFolders();
}

bool MapiSpecialFolders::CacheComplete(ULONG id) const
{
    return m_pCache && m_bStoreFoldersLoaded && m_bInboxFoldersLoaded && m_pCache[id].cb != 0;
}

SpecialFolderEid MapiSpecialFolders::GetSpecialFolderEid(ULONG id)
{
    if (id >= kCacheEntries) {
        return SpecialFolderEid();
    }
    {
        FolderCacheLock::Reading reading(m_lock);
        if (CacheComplete(id)) {
            return SpecialFolderEid(m_pCache[id].cb, m_pCache[id].lpb);
        }
    }

    ExclusiveLock guard(m_lock);
    if (!m_pCache) {
        AllocateCache();
    }
    if (!m_pCache) {
        return SpecialFolderEid();
    }
    if (!m_bStoreFoldersLoaded) {
        GetMdbSpecialFolders();
    }
    if (!m_bInboxFoldersLoaded || m_pCache[id].cb == 0) {
        GetInboxSpecialFolders();
    }
    return SpecialFolderEid(m_pCache[id].cb, m_pCache[id].lpb);
}

void MapiSpecialFolders::UpdateCache(ULONG cb, const BYTE *entryId, ULONG id)
{
    if (id >= kCacheEntries) {
        return;
    }
    ExclusiveLock guard(m_lock);
    if (!m_pCache) {
        AllocateCache();
    }
    StoreEntry(cb, entryId, id);
}

void MapiSpecialFolders::StoreEntry(ULONG cb, const BYTE *entryId, ULONG id)
{
    if (!m_pCache || id >= m_cEntries) {
        return;
    }
    FreeEntry(id);
    if (cb == 0 || !entryId) {
        return;
    }
    void *copy = nullptr;
    if (SUCCEEDED(Memory::AllocateBuffer(cb, &copy)) && copy) {
        std::memcpy(copy, entryId, cb);
        m_pCache[id].cb = cb;
        m_pCache[id].lpb = static_cast<BYTE *>(copy);
    }
}

// ---- Loading

HRESULT MapiSpecialFolders::GetMdbSpecialFolders()
{
    if (!m_pInnerStore || !m_pCache) {
        return MAPI_E_INVALID_OBJECT;
    }
    SizedSPropTagArray(4, tags) = {
        4, {PR_IPM_SUBTREE_ENTRYID, PR_IPM_OUTBOX_ENTRYID, PR_IPM_SENTMAIL_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID}};
    ULONG count = 0;
    MapiBuffer values;
    HRESULT hr = m_pInnerStore->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count,
                                         reinterpret_cast<LPSPropValue *>(&values.p));
    if (FAILED(hr) || !values.p || count != 4) {
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    const ULONG ids[4] = {IpmSubtree, Outbox, SentItems, DeletedItems};
    for (ULONG i = 0; i < 4; ++i) {
        SFAddEidBin(values.Value()[i], ids[i]);
    }
    // A delegate store outside the BES edition has no Outbox or Sent Items of its own.
    const bool delegateOutsideBes = !m_bPrimaryStore && !Mapi::IsBESKVX();
    m_bStoreFoldersLoaded = m_pCache[IpmSubtree].cb && m_pCache[DeletedItems].cb &&
                            (delegateOutsideBes || (m_pCache[Outbox].cb && m_pCache[SentItems].cb));
    return hr;
}

HRESULT MapiSpecialFolders::GetInboxSpecialFolders()
{
    if (!m_pInnerStore || !m_pCache) {
        return MAPI_E_INVALID_OBJECT;
    }
    if (!m_bPrimaryStore && !Mapi::IsBESKVX()) {
        m_bInboxFoldersLoaded = true;
        return S_OK;
    }
    if (m_pCache[Inbox].cb == 0) {
        SpecialFolderEid received;
        HRESULT hr = ReadReceiveFolder(received);
        if (FAILED(hr)) {
            FreeEntry(Inbox);
            return hr;
        }
        StoreEntry(received.cb, received.lpb, Inbox);
    }
    ULONG type = 0;
    IUnknown *unknown = nullptr;
    HRESULT hr = m_pInnerStore->OpenEntry(m_pCache[Inbox].cb, reinterpret_cast<LPENTRYID>(m_pCache[Inbox].lpb),
                                          &IID_IMAPIFolder, 0, &type, &unknown);
    Util::ScopedInterface<IMAPIFolder> inbox(SUCCEEDED(hr) ? AsFolder(unknown, type) : nullptr);
    if (!inbox) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    ULONG count = 0;
    MapiBuffer values;
    hr = inbox->GetProps(InboxTags(), 0, &count, reinterpret_cast<LPSPropValue *>(&values.p));
    if (FAILED(hr) || !values.p || count != kInboxTagCount) {
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    const SPropValue *v = values.Value();
    const ULONG ids[6] = {Calendar, Contacts, Drafts, Journal, Notes, Tasks};
    for (ULONG i = 0; i < 6; ++i) {
        SFAddEidBin(v[i], ids[i]);
    }
    if (v[6].ulPropTag == kTagAdditionalRenEids) {
        for (ULONG element = 0; element < kRenElements; ++element) {
            SFAddEidMVBin(element, v[6], Conflicts + element);
        }
    }
    if (v[7].ulPropTag == kTagAdditionalRenEidsEx) {
        SFAddEidRenExBin(kSuggestedContactsPersistId, v[7], SuggestedContacts);
    }
    m_bInboxFoldersLoaded = (hr == S_OK);
    return hr;
}

HRESULT MapiSpecialFolders::InitSyncIssues()
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::MapiSpecialFolders::InitSyncIssues", IdText());
    HRESULT hr = S_OK;
    Util::ScopedInterface<IMAPIFolder> inbox(OpenInbox(0, hr));
    if (!inbox) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    MapiBuffer value;
    hr = HrGetOneProp(inbox.Get(), kTagAdditionalRenEids, reinterpret_cast<LPSPropValue *>(&value.p));
    if (FAILED(hr)) {
        return hr;
    }
    ExclusiveLock guard(m_lock);
    if (!m_pCache) {
        AllocateCache();
    }
    for (ULONG element = 0; element < kRenElements && m_pCache; ++element) {
        SFAddEidMVBin(element, *value.Value(), Conflicts + element);
    }
    return S_OK;
}

void MapiSpecialFolders::AllocateCache()
{
    void *cache = nullptr;
    if (FAILED(Memory::AllocateBuffer(sizeof(SBinary) * kCacheEntries, &cache)) || !cache) {
        return;
    }
    std::memset(cache, 0, sizeof(SBinary) * kCacheEntries);
    m_pCache = static_cast<SBinary *>(cache);
    m_cEntries = kCacheEntries;
    m_bStoreFoldersLoaded = false;
    m_bInboxFoldersLoaded = false;
}

void MapiSpecialFolders::FreeAllSpecialFolders()
{
    if (!m_pCache) {
        return;
    }
    for (ULONG id = 0; id < m_cEntries; ++id) {
        FreeEntry(id);
    }
    Memory::FreeBuffer(m_pCache);
    m_pCache = nullptr;
    m_cEntries = 0;
    m_bStoreFoldersLoaded = false;
    m_bInboxFoldersLoaded = false;
}

void MapiSpecialFolders::FreeEntry(ULONG id)
{
    if (!m_pCache || id >= m_cEntries) {
        return;
    }
    if (m_pCache[id].lpb) {
        Memory::FreeBuffer(m_pCache[id].lpb);
    }
    m_pCache[id].cb = 0;
    m_pCache[id].lpb = nullptr;
}

void MapiSpecialFolders::SFAddEidBin(const SPropValue &value, ULONG id)
{
    FreeEntry(id);
    if (PROP_TYPE(value.ulPropTag) == PT_BINARY) {
        StoreEntry(value.Value.bin.cb, value.Value.bin.lpb, id);
    }
}

void MapiSpecialFolders::SFAddEidMVBin(ULONG element, const SPropValue &value, ULONG id)
{
    FreeEntry(id);
    if (PROP_TYPE(value.ulPropTag) == PT_MV_BINARY && value.Value.MVbin.lpbin &&
        value.Value.MVbin.cValues > element) {
        const SBinary &bin = value.Value.MVbin.lpbin[element];
        StoreEntry(bin.cb, bin.lpb, id);
    }
}

void MapiSpecialFolders::SFAddEidRenExBin(WORD persistId, const SPropValue &value, ULONG id)
{
    FreeEntry(id);
    ULONG cb = 0;
    const BYTE *eid = nullptr;
    if (SFGetEidRenExBin(persistId, value, cb, eid) == S_OK) {
        StoreEntry(cb, eid, id);
    }
}

HRESULT MapiSpecialFolders::SFGetEidRenExBin(WORD persistId, const SPropValue &value, ULONG &cb, const BYTE *&entryId)
{
    if (value.ulPropTag != kTagAdditionalRenEidsEx || value.Value.bin.cb == 0 || !value.Value.bin.lpb) {
        return MAPI_E_NOT_FOUND;
    }
    return PersistDataBlocks::FindEntryId(value.Value.bin.lpb, value.Value.bin.cb, persistId, cb, entryId);
}

HRESULT MapiSpecialFolders::SFSetEidRenExBin(WORD persistId, SPropValue &value, ULONG cb, const BYTE *entryId)
{
    ULONG currentCb = 0;
    const BYTE *current = nullptr;
    if (SFGetEidRenExBin(persistId, value, currentCb, current) == S_OK) {
        if (currentCb != cb) {
            ErrorLine(L"Korvex::Store::MapiSpecialFolders::SFSetEidRenExBin", __LINE__)(
                L"Invalid entry id: cbCurrentSFEid=%d, cbSFEid=%d", static_cast<int>(currentCb), static_cast<int>(cb));
            return MAPI_E_INVALID_ENTRYID;
        }
        std::memcpy(const_cast<BYTE *>(current), entryId, cb);
        return S_OK;
    }
    const bool hadBlocks = value.ulPropTag == kTagAdditionalRenEidsEx && value.Value.bin.lpb;
    const ULONG oldSize = hadBlocks ? value.Value.bin.cb : 0;
    ULONG newSize = 0;
    // The size is settled before anything is written.
    if (!PersistDataBlocks::PrependedSize(oldSize, cb, newSize)) {
        ErrorLine(L"Korvex::Store::MapiSpecialFolders::SFSetEidRenExBin", __LINE__)(L"Buffer overflow detected");
        return MAPI_E_INVALID_PARAMETER;
    }
    void *buffer = nullptr;
    HRESULT hr = Memory::AllocateMore(newSize, &value, &buffer);
    if (FAILED(hr) || !buffer) {
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    PersistDataBlocks::WritePrepended(static_cast<BYTE *>(buffer), persistId, entryId, cb,
                                      hadBlocks ? value.Value.bin.lpb : nullptr, oldSize);
    value.ulPropTag = kTagAdditionalRenEidsEx;
    value.Value.bin.cb = newSize;
    value.Value.bin.lpb = static_cast<BYTE *>(buffer);
    return S_OK;
}

// ---- Opening

HRESULT MapiSpecialFolders::InboxEntryId(SpecialFolderEid &out)
{
    out = GetSpecialFolderEid(Inbox);
    if (out.cb) {
        return S_OK;
    }
    HRESULT hr = ReadReceiveFolder(out);
    UpdateCache(SUCCEEDED(hr) ? out.cb : 0, SUCCEEDED(hr) ? out.lpb : nullptr, Inbox);
    return hr;
}

HRESULT MapiSpecialFolders::ReadReceiveFolder(SpecialFolderEid &out)
{
    out = SpecialFolderEid();
    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    HRESULT hr = m_pInnerStore->GetReceiveFolder(Text(L"IPM.Note"), MAPI_UNICODE, &cb, &eid, nullptr);
    MapiBuffer held;
    held.p = eid;
    if (FAILED(hr) || !eid || cb == 0) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    out = SpecialFolderEid(cb, reinterpret_cast<BYTE *>(eid));
    return S_OK;
}

IMAPIFolder *MapiSpecialFolders::OpenInbox(ULONG flags, HRESULT &hr)
{
    if (!m_pInnerStore) {
        hr = MAPI_E_INVALID_OBJECT;
        return nullptr;
    }
    SpecialFolderEid eid;
    hr = InboxEntryId(eid);
    if (FAILED(hr)) {
        return nullptr;
    }
    ULONG type = 0;
    IUnknown *unknown = nullptr;
    hr = m_pInnerStore->OpenEntry(eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), &IID_IMAPIFolder, flags, &type,
                                  &unknown);
    return SUCCEEDED(hr) ? AsFolder(unknown, type) : nullptr;
}

IMAPISupport *MapiSpecialFolders::SessionSupport()
{
    IStoreContext *context = nullptr;
    if (!g_StoreContextManager.GetContextForStore(m_pInnerStore, &context, 0) || !context) {
        ErrorLine(L"Korvex::Store::MapiSpecialFolders::GetSpecialFolder", __LINE__)(L"Failed to get context for store");
        return nullptr;
    }
    std::wstring profile;
    context->GetProfileName(profile);
    context->Release();
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(profile.c_str());
    if (!support) {
        ErrorLine(L"Korvex::Store::MapiSpecialFolders::GetSpecialFolder", __LINE__)(L"Failed to get support object");
    }
    return support;
}

IMAPIFolder *MapiSpecialFolders::OpenThroughSession(const SBinary &entryId)
{
    IMAPISupport *support = SessionSupport();
    if (!support) {
        return nullptr;
    }
    ULONG type = 0;
    IUnknown *unknown = nullptr;
    HRESULT hr = support->OpenEntry(entryId.cb, reinterpret_cast<LPENTRYID>(entryId.lpb), &IID_IMAPIFolder,
                                    MAPI_MODIFY, &type, &unknown);
    return SUCCEEDED(hr) ? AsFolder(unknown, type) : nullptr;
}

IMAPIFolder *MapiSpecialFolders::GetSpecialFolder(ULONG id, const wchar_t *name, const wchar_t *prefix)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::MapiSpecialFolders::GetSpecialFolder", IdText());
    if (!m_pInnerStore) {
        return nullptr;
    }
    if (id == RootFolder) {
        return Mapi::GetRootFolder(m_pInnerStore);
    }
    if (id >= kCacheEntries) {
        return nullptr;
    }
    const bool bes = Mapi::IsBESKVX() != FALSE;
    const SpecialFolderEid known = GetSpecialFolderEid(id);
    if (known.cb) {
        IMAPIFolder *opened = nullptr;
        if (bes || m_bPrimaryStore || id == IpmSubtree) {
            ULONG type = 0;
            IUnknown *unknown = nullptr;
            if (SUCCEEDED(m_pInnerStore->OpenEntry(known.cb, reinterpret_cast<LPENTRYID>(known.lpb),
                                                   &IID_IMAPIFolder, MAPI_MODIFY, &type, &unknown))) {
                opened = AsFolder(unknown, type);
            }
        } else if (id == DeletedItems) {
            // May be the primary store's Deleted Items: opened through the session.
            opened = OpenThroughSession(known);
        }
        if (opened) {
            return opened;
        }
    }
    if (!name) {
        return nullptr;
    }

    const wchar_t *function = L"Korvex::Store::MapiSpecialFolders::GetSpecialFolder";
    MapiBuffer maskValue;
    HRESULT hr = HrGetOneProp(m_pInnerStore, PR_VALID_FOLDER_MASK, reinterpret_cast<LPSPropValue *>(&maskValue.p));
    if (FAILED(hr) || !maskValue.p) {
        ErrorLine(function, __LINE__)(L"Failed to get valid folder mask. Error 0x%x", static_cast<unsigned>(hr));
        return nullptr;
    }
    ULONG mask = static_cast<ULONG>(maskValue.Value()->Value.l);

    std::wstring folderName = name;
    const LONG serverId = MapiSFIdToKXSSFId(id);
    if (serverId != -1) {
        const wchar_t *serverName = Mail::Folder::GetFolderName(serverId);
        if (serverName && *serverName) {
            folderName = serverName;
        }
    }
    if (!bes && prefix && *prefix) {
        folderName = std::wstring(prefix) + L" - " + folderName;
    }

    Util::ScopedInterface<IMAPIFolder> ipm(GetSpecialFolder(IpmSubtree, nullptr, nullptr));
    IMAPIFolder *created = nullptr;
    hr = ipm ? ipm->CreateFolder(FOLDER_GENERIC, Text(folderName.c_str()), nullptr, nullptr,
                                 MAPI_UNICODE | OPEN_IF_EXISTS, &created)
             : MAPI_E_NOT_FOUND;
    Util::ScopedInterface<IMAPIFolder> folder(created);
    if (FAILED(hr) || !folder) {
        ErrorLine(function, __LINE__)(L"Failed to create folder %ls. Error 0x%x", folderName.c_str(),
                                      static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_CALL_FAILED));
        return nullptr;
    }
    Mapi::UpdateChangeKey(folder.Get());
    Comment()(L"Created folder %ls\n", folderName.c_str());
    MapiBuffer eidValue;
    hr = HrGetOneProp(folder.Get(), PR_ENTRYID, reinterpret_cast<LPSPropValue *>(&eidValue.p));
    if (FAILED(hr) || !eidValue.p || eidValue.Value()->Value.bin.cb == 0) {
        ErrorLine(function, __LINE__)(L"Failed to query PR_ENTRYID for folder %ls. Error 0x%x", folderName.c_str(),
                                      static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
        return nullptr;
    }
    const SBinary entryId = eidValue.Value()->Value.bin;
    UpdateSpecialFolderClass(folder.Get(), id);

    switch (id) {
    case Inbox: {
        for (const wchar_t *messageClass : {L"", L"IPM", L"Report.IPM", L"IPC"}) {
            m_pInnerStore->SetReceiveFolder(Text(messageClass), MAPI_UNICODE, entryId.cb,
                                            reinterpret_cast<LPENTRYID>(entryId.lpb));
        }
        Util::ScopedInterface<IMAPIFolder> root(Mapi::GetRootFolder(m_pInnerStore));
        ULONG count = 0;
        MapiBuffer values;
        if (root && SUCCEEDED(root->GetProps(InboxTags(), 0, &count, reinterpret_cast<LPSPropValue *>(&values.p))) &&
            values.p) {
            for (ULONG i = 0; i < count; ++i) {
                SPropValue &v = values.Value()[i];
                if (PROP_TYPE(v.ulPropTag) == PT_ERROR) {
                    continue;
                }
                hr = Mapi::WrapSetProps(folder.Get(), 1, &v, nullptr, NamedProps());
                if (FAILED(hr)) {
                    ErrorLine(function, __LINE__)(L"Failed to set the Special Folder entry ids on Inbox. Error 0x%x",
                                                  static_cast<unsigned>(hr));
                }
                folder->SaveChanges(KEEP_OPEN_READWRITE);
            }
        }
        mask |= FOLDER_IPM_INBOX_VALID;
        break;
    }
    case Outbox: mask |= FOLDER_IPM_OUTBOX_VALID; break;
    case SentItems: mask |= FOLDER_IPM_SENTMAIL_VALID; break;
    case DeletedItems: mask |= FOLDER_IPM_WASTEBASKET_VALID; break;
    default: break;
    }
    SPropValue maskProp{};
    maskProp.ulPropTag = PR_VALID_FOLDER_MASK;
    maskProp.Value.l = static_cast<LONG>(mask);
    hr = HrSetOneProp(m_pInnerStore, &maskProp);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"Failed to set the valid folder mask on the store. Error 0x%x",
                                      static_cast<unsigned>(hr));
    }
    if (id >= Conflicts && id <= JunkEmail && known.cb == 0) {
        AddToRenEntryIds(id, entryId);
    }
    m_pInnerStore->SaveChanges(KEEP_OPEN_READWRITE);
    UpdateCache(entryId.cb, entryId.lpb, id);
    if (id == Notes) {
        // The server learns of the new Notes folder through a folder-creation record.
        Sync::ChangeManager(m_pInnerStore).CreateFolder(folder.Get());
        Comment()(L"Created change record for folder %ls", folderName.c_str());
    }
    folder->AddRef();
    return folder.Get();
}

// Writes the new folder into its element of the Inbox's PR_ADDITIONAL_REN_ENTRYIDS, padded to
// five elements when the Inbox has fewer or none.
void MapiSpecialFolders::AddToRenEntryIds(ULONG id, const SBinary &entryId)
{
    HRESULT hr = S_OK;
    Util::ScopedInterface<IMAPIFolder> inbox(OpenInbox(MAPI_BEST_ACCESS, hr));
    if (!inbox) {
        return;
    }
    MapiBuffer current;
    HrGetOneProp(inbox.Get(), kTagAdditionalRenEids, reinterpret_cast<LPSPropValue *>(&current.p));
    const SPropValue *old = current.Value();
    ULONG oldCount = 0;
    if (old && old->ulPropTag == kTagAdditionalRenEids && old->Value.MVbin.lpbin) {
        oldCount = old->Value.MVbin.cValues;
    } else {
        Comment()(L"- could not extract the special folders prop");
    }
    std::vector<SBinary> elements(oldCount > kRenElements ? oldCount : kRenElements, SBinary{0, nullptr});
    for (ULONG i = 0; i < oldCount; ++i) {
        elements[i] = old->Value.MVbin.lpbin[i];
    }
    elements[id - Conflicts] = entryId;
    SPropValue value{};
    value.ulPropTag = kTagAdditionalRenEids;
    value.Value.MVbin.cValues = static_cast<ULONG>(elements.size());
    value.Value.MVbin.lpbin = elements.data();
    Mapi::WrapSetProps(inbox.Get(), 1, &value, nullptr, NamedProps());
    UpdateCache(entryId.cb, entryId.lpb, id);
}

// ---- Registration

LONG MapiSpecialFolders::GetSFID(LONG serverId, const wchar_t *name)
{
    switch (serverId) {
    case Mail::Folder::Sent: return SentItems;
    case Mail::Folder::Drafts: return Drafts;
    case Mail::Folder::Contacts: return Contacts;
    case Mail::Folder::Calendar: return Calendar;
    case Mail::Folder::EmailedContacts: return SuggestedContacts;
    case Mail::Folder::Tasks: return Tasks;
    default: break;
    }
    if (name && _wcsicmp(name, L"Journal") == 0) {
        return Journal;
    }
    if (name && _wcsicmp(name, L"Notes") == 0) {
        return Notes;
    }
    return -1;
}

LONG MapiSpecialFolders::MapiSFIdToKXSSFId(ULONG id)
{
    switch (id) {
    case Inbox: return Mail::Folder::Inbox;
    case IpmSubtree: return Mail::Folder::UserRoot;
    case Calendar: return Mail::Folder::Calendar;
    case Contacts: return Mail::Folder::Contacts;
    case Drafts: return Mail::Folder::Drafts;
    case Tasks: return Mail::Folder::Tasks;
    case SentItems: return Mail::Folder::Sent;
    case DeletedItems: return Mail::Folder::Trash;
    case JunkEmail: return Mail::Folder::Junk;
    case SuggestedContacts: return Mail::Folder::EmailedContacts;
    case RootFolder: return Mail::Folder::Unnamed;
    default: return -1;
    }
}

WORD MapiSpecialFolders::GetRenExType(LONG serverId)
{
    return serverId == Mail::Folder::EmailedContacts ? kSuggestedContactsPersistId : 0;
}

HRESULT MapiSpecialFolders::UpdateSpecialFolderClass(IMAPIFolder *folder, ULONG id)
{
    if (!folder) {
        return E_INVALIDARG;
    }
    MapiBuffer value;
    HRESULT hr = HrGetOneProp(folder, PR_CONTAINER_CLASS_W, reinterpret_cast<LPSPropValue *>(&value.p));
    if (hr != MAPI_E_NOT_FOUND) {
        return FAILED(hr) ? hr : S_OK;
    }
    const wchar_t *kind = L"IPF.Note";
    switch (id) {
    case Calendar: kind = L"IPF.Appointment"; break;
    case Contacts:
    case SuggestedContacts: kind = L"IPF.Contact"; break;
    case Journal: kind = L"IPF.Journal"; break;
    case Notes: kind = L"IPF.StickyNote"; break;
    case Tasks: kind = L"IPF.Task"; break;
    default: break;
    }
    SPropValue container{};
    container.ulPropTag = PR_CONTAINER_CLASS_W;
    container.Value.lpszW = const_cast<wchar_t *>(kind);
    HrSetOneProp(folder, &container);
    return S_OK;
}

// Writes the value to the Inbox when the store records one (FOLDER_IPM_INBOX_VALID).
HRESULT MapiSpecialFolders::WriteToInbox(SPropValue &value, const wchar_t *function)
{
    MapiBuffer maskValue;
    HRESULT hr = HrGetOneProp(m_pInnerStore, PR_VALID_FOLDER_MASK, reinterpret_cast<LPSPropValue *>(&maskValue.p));
    if (FAILED(hr) || !maskValue.p) {
        ErrorLine(function, __LINE__)(L"Failed to get valid folder mask. Error 0x%x", static_cast<unsigned>(hr));
        return E_FAIL;
    }
    if (!(static_cast<ULONG>(maskValue.Value()->Value.l) & FOLDER_IPM_INBOX_VALID)) {
        return S_OK;
    }
    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    hr = m_pInnerStore->GetReceiveFolder(Text(L"IPM.Note"), MAPI_UNICODE, &cb, &eid, nullptr);
    MapiBuffer held;
    held.p = eid;
    if (FAILED(hr) || !eid) {
        ErrorLine(function, __LINE__)(L"Failed to get entry id for default email folder. Error 0x%x",
                                      static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    ULONG type = 0;
    IUnknown *unknown = nullptr;
    hr = m_pInnerStore->OpenEntry(cb, eid, &IID_IMAPIFolder, MAPI_BEST_ACCESS, &type, &unknown);
    Util::ScopedInterface<IMAPIFolder> inbox(SUCCEEDED(hr) ? AsFolder(unknown, type) : nullptr);
    if (!inbox) {
        ErrorLine(function, __LINE__)(L"Failed to open default email folder. Error 0x%x", static_cast<unsigned>(hr));
        return E_FAIL;
    }
    Mapi::WrapSetProps(inbox.Get(), 1, &value, nullptr, NamedProps());
    inbox->SaveChanges(0);
    return hr;
}

HRESULT MapiSpecialFolders::UpdateSpecialFolderEntryIds(LONG serverId, const wchar_t *name, IMAPIFolder *folder)
{
    const wchar_t *function = L"Korvex::Store::MapiSpecialFolders::UpdateSpecialFolderEntryIds";
    CLogBlock block(AreaMAPI, FnInternal, function, IdText());
    if (serverId == Mail::Folder::EmailedContacts) {
        return UpdateRenExSFEntryIds(serverId, name, kSuggestedContactsPersistId, folder);
    }
    if (!folder) {
        ErrorLine(function, __LINE__)(L"Invalid IMAPIFolder pointer");
        return E_INVALIDARG;
    }
    const LONG id = GetSFID(serverId, name);
    if (id == -1 || !m_pInnerStore) {
        return S_FALSE;
    }
    const ULONG tag = RegistrationTag(id);
    if (FPropExists(m_pInnerStore, tag)) {
        WarningLine(function, __LINE__)(L"Special folder property tag 0x%x already exists in store.", tag);
        return S_FALSE;
    }
    MapiBuffer eidValue;
    HRESULT hr = ReadEntryId(folder, eidValue, function);
    if (FAILED(hr)) {
        return hr;
    }
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.bin = eidValue.Value()->Value.bin;
    if (id == SentItems || id == Outbox) {
        UpdateCache(value.Value.bin.cb, value.Value.bin.lpb, id);
        Mapi::WrapSetProps(m_pInnerStore, 1, &value, nullptr, NamedProps());
        m_pInnerStore->SaveChanges(0);
    } else {
        Util::ScopedInterface<IMAPIFolder> root(Mapi::GetRootFolder(m_pInnerStore));
        if (root) {
            UpdateCache(value.Value.bin.cb, value.Value.bin.lpb, id);
            Mapi::WrapSetProps(root.Get(), 1, &value, nullptr, NamedProps());
            root->SaveChanges(0);
        }
        hr = WriteToInbox(value, function);
        if (FAILED(hr)) {
            return hr;
        }
    }
    UpdateSpecialFolderClass(folder, id);
    return hr;
}

HRESULT MapiSpecialFolders::UpdateRenExSFEntryIds(LONG serverId, const wchar_t *name, WORD persistId,
                                                  IMAPIFolder *folder)
{
    const wchar_t *function = L"Korvex::Store::MapiSpecialFolders::UpdateRenExSFEntryIds";
    CLogBlock block(AreaMAPI, FnInternal, function, IdText());
    if (!folder) {
        ErrorLine(function, __LINE__)(L"Invalid IMAPIFolder pointer");
        return E_INVALIDARG;
    }
    if (persistId == 0) {
        ErrorLine(function, __LINE__)(L"Invalid type (%d)", persistId);
        return E_INVALIDARG;
    }
    const LONG id = GetSFID(serverId, name);
    if (id == -1 || !m_pInnerStore) {
        ErrorLine(function, __LINE__)(L"Invalid folderid (%d)", serverId);
        return E_INVALIDARG;
    }
    MapiBuffer eidValue;
    HRESULT hr = ReadEntryId(folder, eidValue, function);
    if (FAILED(hr)) {
        return hr;
    }
    const SBinary entryId = eidValue.Value()->Value.bin;
    Util::ScopedInterface<IMAPIFolder> root(Mapi::GetRootFolder(m_pInnerStore));
    if (root) {
        // The value is read as one MAPI buffer, so that a new block can be allocated on it.
        SizedSPropTagArray(1, tags) = {1, {kTagAdditionalRenEidsEx}};
        ULONG count = 0;
        MapiBuffer blocks;
        hr = root->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count,
                            reinterpret_cast<LPSPropValue *>(&blocks.p));
        if (FAILED(hr) || !blocks.p || count != 1) {
            ErrorLine(function, __LINE__)(L"Failed to retreive PR_ADDITIONAL_REN_ENTRYIDS_EX. Error 0x%x",
                                          static_cast<unsigned>(hr));
            return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
        }
        SPropValue &value = *blocks.Value();
        hr = SFSetEidRenExBin(persistId, value, entryId.cb, entryId.lpb);
        if (FAILED(hr)) {
            ErrorLine(function, __LINE__)(L"Failed to update SF EID. Error 0x%x", static_cast<unsigned>(hr));
            return hr;
        }
        UpdateCache(entryId.cb, entryId.lpb, id);
        Mapi::WrapSetProps(root.Get(), 1, &value, nullptr, NamedProps());
        root->SaveChanges(0);
        HRESULT inbox = WriteToInbox(value, function);
        if (FAILED(inbox)) {
            return inbox;
        }
    }
    UpdateSpecialFolderClass(folder, id);
    return hr;
}

bool MapiSpecialFolders::IsDraftsFolder(IMAPIFolder *folder, IMsgStore *store)
{
    if (!folder || !store) {
        return false;
    }
    Util::ScopedInterface<IMAPIFolder> root(Mapi::GetRootFolder(store));
    if (!root) {
        ErrorLine(L"Korvex::Store::MapiSpecialFolders::IsDraftsFolder", __LINE__)(L"could not get the root folder");
        return false;
    }
    MapiBuffer drafts;
    MapiBuffer own;
    if (HrGetOneProp(root.Get(), kTagDraftsEid, reinterpret_cast<LPSPropValue *>(&drafts.p)) != S_OK ||
        HrGetOneProp(folder, PR_ENTRYID, reinterpret_cast<LPSPropValue *>(&own.p)) != S_OK) {
        return false;
    }
    const SBinary &a = drafts.Value()->Value.bin;
    const SBinary &b = own.Value()->Value.bin;
    ULONG same = 0;
    return SUCCEEDED(store->CompareEntryIDs(a.cb, reinterpret_cast<LPENTRYID>(a.lpb), b.cb,
                                            reinterpret_cast<LPENTRYID>(b.lpb), 0, &same)) &&
           same;
}

bool MapiSpecialFolders::IsDraftsFolder(ULONG cb, const BYTE *entryId, IMsgStore *store)
{
    if (!cb || !entryId || !store) {
        return false;
    }
    ULONG type = 0;
    IUnknown *unknown = nullptr;
    if (FAILED(store->OpenEntry(cb, reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(entryId)), &IID_IMAPIFolder, 0,
                                &type, &unknown))) {
        return false;
    }
    Util::ScopedInterface<IMAPIFolder> folder(AsFolder(unknown, type));
    return folder && IsDraftsFolder(folder.Get(), store);
}

}  // namespace Korvex::Store
