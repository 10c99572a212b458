#include "Context/MapiStoreFolders.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>

#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Store {

using namespace Util::LogBits;
using Mapi::Memory;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\MapiStoreFolders.cpp";

// Where Outlook keeps the folders it finds through the Inbox.
constexpr ULONG kTagAppointmentEid = PROP_TAG(PT_BINARY, 0x36D0);
constexpr ULONG kTagContactEid = PROP_TAG(PT_BINARY, 0x36D1);
constexpr ULONG kTagJournalEid = PROP_TAG(PT_BINARY, 0x36D2);
constexpr ULONG kTagNoteEid = PROP_TAG(PT_BINARY, 0x36D3);
constexpr ULONG kTagTaskEid = PROP_TAG(PT_BINARY, 0x36D4);
constexpr ULONG kTagDraftsEid = PROP_TAG(PT_BINARY, 0x36D7);
constexpr ULONG kTagAdditionalRenEids = PROP_TAG(PT_MV_BINARY, 0x36D8);
constexpr ULONG kTagAdditionalRenEidsEx = PROP_TAG(PT_BINARY, 0x36D9);
constexpr WORD kSuggestedContactsPersistId = 0x8008;
constexpr WORD kElementEntryId = 1;

const SBinary kEmpty = {0, nullptr};

TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, function, line, false);
}

TraceVarArgs Comment()
{
    return TraceVarArgs(true, false, AreaMAPI, General, nullptr, nullptr, 0, false);
}

void FreeMapi(void *buffer)
{
    if (buffer) {
        Memory::FreeBuffer(buffer);
    }
}

WORD ReadWord(const BYTE *at) { return static_cast<WORD>(at[0] | (at[1] << 8)); }

}  // namespace

MapiSpecialFolders::MapiSpecialFolders(IMsgStore *innerStore) : m_pInnerStore(innerStore)
{
    if (m_pInnerStore) {
        m_pInnerStore->AddRef();
    }
}

MapiSpecialFolders::~MapiSpecialFolders()
{
    FreeAllSpecialFolders();
    if (m_pInnerStore) {
        m_pInnerStore->Release();
    }
}

HRESULT MapiSpecialFolders::InitSF(BOOL primaryStore)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::MapiSpecialFolders::InitSF", IdText());
    Comment()(L"bPrimaryStore: %d", primaryStore);
    m_bPrimaryStore = primaryStore;
    m_pNamedProps = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pInnerStore);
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
    FreeAllSpecialFolders();
    AllocateCache();
    GetMdbSpecialFolders();
    GetInboxSpecialFolders();
}

const SBinary &MapiSpecialFolders::GetSpecialFolderEid(ULONG id)
{
    if (id >= kCacheEntries) {
        return kEmpty;
    }
    if (!m_pCache) {
        AllocateCache();
    }
    if (!m_pCache) {
        return kEmpty;
    }
    if (!m_bStoreFoldersLoaded) {
        GetMdbSpecialFolders();
    }
    if (!m_bInboxFoldersLoaded || m_pCache[id].cb == 0) {
        GetInboxSpecialFolders();
    }
    return m_pCache[id];
}

IMAPIFolder *MapiSpecialFolders::GetSpecialFolder(ULONG id, const wchar_t *, const wchar_t *)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::MapiSpecialFolders::GetSpecialFolder", IdText());
    if (!m_pInnerStore) {
        return nullptr;
    }
    if (id == RootFolder) {
        return Mapi::GetRootFolder(m_pInnerStore);
    }
    const SBinary &eid = GetSpecialFolderEid(id);
    if (eid.cb == 0) {
        return nullptr;
    }
    // A delegate store outside the BES edition opens only its IPM subtree from the cache.
    if (!m_bPrimaryStore && !Mapi::IsBESKVX() && id != IpmSubtree) {
        return nullptr;
    }
    ULONG type = 0;
    IUnknown *unknown = nullptr;
    HRESULT hr = m_pInnerStore->OpenEntry(eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), &IID_IMAPIFolder,
                                          MAPI_MODIFY, &type, &unknown);
    if (FAILED(hr) || !unknown) {
        return nullptr;
    }
    if (type != MAPI_FOLDER) {
        unknown->Release();
        return nullptr;
    }
    return static_cast<IMAPIFolder *>(unknown);
}

HRESULT MapiSpecialFolders::CreateFavoritesSpecialFolder()
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::MapiSpecialFolders::CreateFavoritesSpecialFolder",
                    IdText());
    if (!m_pInnerStore) {
        return MAPI_E_INVALID_OBJECT;
    }
    if (!m_pNamedProps) {
        m_pNamedProps = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pInnerStore);
    }
    if (!m_pNamedProps) {
        ErrorLine(L"Korvex::Store::MapiSpecialFolders::CreateFavoritesSpecialFolder", __LINE__)(
            L"could not init name props...");
        return MAPI_E_NOT_FOUND;
    }
    ULONG tag = NAMED_PROP(Mapi::NamedProps::PR_KORVEX_FAVORITES_FOLDER_ENTRYID, PT_BINARY, m_pNamedProps);
    Util::ScopedInterface<IMAPIFolder> root(Mapi::GetRootFolder(m_pInnerStore));
    if (!root) {
        ErrorLine(L"Korvex::Store::MapiSpecialFolders::CreateFavoritesSpecialFolder", __LINE__)(
            L"Unable to open root folder");
        return MAPI_E_NOT_FOUND;
    }
    IMAPIFolder *created = nullptr;
    HRESULT hr = root->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"Shortcuts")),
                                    nullptr, nullptr, MAPI_UNICODE | OPEN_IF_EXISTS, &created);
    Util::ScopedInterface<IMAPIFolder> folder(created);
    if (FAILED(hr) || !folder) {
        ErrorLine(L"Korvex::Store::MapiSpecialFolders::CreateFavoritesSpecialFolder", __LINE__)(
            L"Failed to create Shortcuts folder. Error 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    SPropValue *existing = nullptr;
    if (SUCCEEDED(HrGetOneProp(m_pInnerStore, tag, &existing)) && existing) {
        FreeMapi(existing);
        return S_OK;
    }
    SPropValue *eid = nullptr;
    hr = HrGetOneProp(folder.Get(), PR_ENTRYID, &eid);
    if (FAILED(hr) || !eid) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    SPropValue value = *eid;
    value.ulPropTag = tag;
    hr = m_pInnerStore->SetProps(1, &value, nullptr);
    if (SUCCEEDED(hr)) {
        hr = m_pInnerStore->SaveChanges(KEEP_OPEN_READWRITE);
    }
    FreeMapi(eid);
    return hr;
}

void MapiSpecialFolders::UpdateCache(ULONG cb, const BYTE *entryId, ULONG id)
{
    if (id >= kCacheEntries) {
        return;
    }
    if (!m_pCache) {
        AllocateCache();
    }
    if (!m_pCache) {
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

HRESULT MapiSpecialFolders::GetMdbSpecialFolders()
{
    if (!m_pInnerStore || !m_pCache) {
        return MAPI_E_INVALID_OBJECT;
    }
    SizedSPropTagArray(4, tags) = {
        4, {PR_IPM_SUBTREE_ENTRYID, PR_IPM_OUTBOX_ENTRYID, PR_IPM_SENTMAIL_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    HRESULT hr = m_pInnerStore->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
    if (FAILED(hr) || !values || count != 4) {
        FreeMapi(values);
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    const ULONG ids[4] = {IpmSubtree, Outbox, SentItems, DeletedItems};
    for (ULONG i = 0; i < 4; ++i) {
        SFAddEidBin(values[i], ids[i]);
    }
    // A delegate store outside the BES edition has no Outbox or Sent Items of its own.
    bool delegateOutsideBes = !m_bPrimaryStore && !Mapi::IsBESKVX();
    m_bStoreFoldersLoaded = m_pCache[IpmSubtree].cb && m_pCache[DeletedItems].cb &&
                            (delegateOutsideBes || (m_pCache[Outbox].cb && m_pCache[SentItems].cb));
    FreeMapi(values);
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
        ULONG cb = 0;
        LPENTRYID eid = nullptr;
        HRESULT hr = m_pInnerStore->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"")),
                                                     MAPI_UNICODE, &cb, &eid, nullptr);
        if (FAILED(hr) || !eid || cb == 0) {
            FreeMapi(eid);
            FreeEntry(Inbox);
            return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
        }
        UpdateCache(cb, reinterpret_cast<BYTE *>(eid), Inbox);
        FreeMapi(eid);
    }
    ULONG type = 0;
    IUnknown *unknown = nullptr;
    HRESULT hr = m_pInnerStore->OpenEntry(m_pCache[Inbox].cb, reinterpret_cast<LPENTRYID>(m_pCache[Inbox].lpb),
                                          nullptr, 0, &type, &unknown);
    Util::ScopedInterface<IUnknown> inbox(unknown);
    if (FAILED(hr) || !inbox || type != MAPI_FOLDER) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    SizedSPropTagArray(8, tags) = {8,
                                   {kTagAppointmentEid, kTagContactEid, kTagDraftsEid, kTagJournalEid, kTagNoteEid,
                                    kTagTaskEid, kTagAdditionalRenEids, kTagAdditionalRenEidsEx}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    hr = static_cast<IMAPIFolder *>(inbox.Get())->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
    if (FAILED(hr) || !values || count != 8) {
        FreeMapi(values);
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    const ULONG ids[6] = {Calendar, Contacts, Drafts, Journal, Notes, Tasks};
    for (ULONG i = 0; i < 6; ++i) {
        SFAddEidBin(values[i], ids[i]);
    }
    if (values[6].ulPropTag == kTagAdditionalRenEids) {
        for (ULONG element = 0; element < 5; ++element) {
            SFAddEidMVBin(element, values[6], Conflicts + element);
        }
    }
    if (values[7].ulPropTag == kTagAdditionalRenEidsEx) {
        SFAddEidRenExBin(kSuggestedContactsPersistId, values[7], SuggestedContacts);
    }
    m_bInboxFoldersLoaded = (hr == S_OK);
    FreeMapi(values);
    return hr;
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
        UpdateCache(value.Value.bin.cb, value.Value.bin.lpb, id);
    }
}

void MapiSpecialFolders::SFAddEidMVBin(ULONG element, const SPropValue &value, ULONG id)
{
    FreeEntry(id);
    if (PROP_TYPE(value.ulPropTag) == PT_MV_BINARY && value.Value.MVbin.cValues > element) {
        const SBinary &bin = value.Value.MVbin.lpbin[element];
        UpdateCache(bin.cb, bin.lpb, id);
    }
}

void MapiSpecialFolders::SFAddEidRenExBin(WORD persistId, const SPropValue &value, ULONG id)
{
    FreeEntry(id);
    ULONG cb = 0;
    const BYTE *eid = nullptr;
    if (SFGetEidRenExBin(persistId, value, cb, eid) == S_OK) {
        UpdateCache(cb, eid, id);
    }
}

// Blocks of (persist id, size, elements); elements of (element id, size, data).
HRESULT MapiSpecialFolders::SFGetEidRenExBin(WORD persistId, const SPropValue &value, ULONG &cb, const BYTE *&entryId)
{
    if (value.ulPropTag != kTagAdditionalRenEidsEx || value.Value.bin.cb == 0 || !value.Value.bin.lpb) {
        return MAPI_E_NOT_FOUND;
    }
    const BYTE *at = value.Value.bin.lpb;
    ULONG remaining = value.Value.bin.cb;
    while (remaining >= 4) {
        WORD blockId = ReadWord(at);
        WORD blockSize = ReadWord(at + 2);
        if (blockId == 0) {
            break;
        }
        at += 4;
        remaining -= 4;
        if (blockSize > remaining) {
            ErrorLine(L"Korvex::Store::MapiSpecialFolders::SFGetEidRenExBin", __LINE__)(
                L"Parse error: wBlockSize=%d, ulRemaining=%d", blockSize, static_cast<int>(remaining));
            break;
        }
        if (blockId == persistId) {
            const BYTE *element = at;
            ULONG left = blockSize;
            while (left >= 4) {
                WORD elementId = ReadWord(element);
                WORD elementSize = ReadWord(element + 2);
                if (elementId == 0) {
                    break;
                }
                element += 4;
                left -= 4;
                if (elementSize > left) {
                    ErrorLine(L"Korvex::Store::MapiSpecialFolders::SFGetEidRenExBin", __LINE__)(
                        L"Parse error: wBlockSize=%d, wElementSize=%d", blockSize, elementSize);
                    return MAPI_E_NOT_FOUND;
                }
                if (elementId == kElementEntryId) {
                    cb = elementSize;
                    entryId = element;
                    return S_OK;
                }
                element += elementSize;
                left -= elementSize;
            }
        }
        at += blockSize;
        remaining -= blockSize;
    }
    return MAPI_E_NOT_FOUND;
}

}  // namespace Korvex::Store
