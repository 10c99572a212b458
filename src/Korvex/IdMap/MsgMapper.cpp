#include "IdMap/MsgMapper.h"

#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>

#include "Diagnostics/EventTrace.h"
#include "KorvexTrace.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Mapi/PropRead.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Mapi {

namespace {

using Util::LogBits::AreaGeneral;
using Util::LogBits::General;
using Util::ScopedBuffer;
using Util::ScopedInterface;

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\MsgMapper.cpp";
const wchar_t kClass[] = L"Korvex::Mapi::MsgMapper";
constexpr UCHAR kTraceLevel = 4;
constexpr LONG kRowsPerBlock = 10000;

// {D71B028E-5C1F-4D4F-8505-D1C6C4885BF9}
const GUID kMappingSet = {0xD71B028E, 0x5C1F, 0x4D4F, {0x85, 0x05, 0xD1, 0xC6, 0xC4, 0x88, 0x5B, 0xF9}};
const wchar_t *const kNames[3] = {L"TargetKorvexId", L"ItemEntryId", L"MappingEntryId"};
const ULONG kTypes[3] = {PT_LONG, PT_BINARY, PT_BINARY};

struct HeldRows {
    SRowSet *rows = nullptr;
    ~HeldRows() { Memory::FreeRows(rows); }
};

}  // namespace

MsgMapper::MsgMapper(IMsgStore *store) : IIdMapperImpl(store, nullptr, "MsgMapper")
{
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Created new MsgMapper");
    ULONG type = 0;
    ScopedInterface<IUnknown> root;
    if (!OpenMAPIObject(0, nullptr, &type, root.Out()) || type != MAPI_FOLDER) {
        KVX_RPC_ERROR(kClass)(L"unable to get root folder for store, returning");
        return;
    }
    wchar_t name[] = L"~IdMapper";
    const HRESULT hr = static_cast<IMAPIFolder *>(root.Get())
                           ->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(name), nullptr, nullptr,
                                          MAPI_UNICODE | OPEN_IF_EXISTS, &m_pBase);
    if (FAILED(hr) || !m_pBase) {
        KVX_RPC_ERROR(kClass)(L"Unable to create MsgMapper base folder named %s (%x)", name, hr);
        m_pBase = nullptr;
        return;
    }
    UpdateChangeKey(m_pBase);
    MAPINAMEID ids[3] = {};
    LPMAPINAMEID names[3] = {};
    for (int i = 0; i < 3; ++i) {
        ids[i].lpguid = const_cast<GUID *>(&kMappingSet);
        ids[i].ulKind = MNID_STRING;
        ids[i].Kind.lpwstrName = const_cast<wchar_t *>(kNames[i]);
        names[i] = &ids[i];
    }
    SPropTagArray *tags = nullptr;
    const HRESULT named = m_pBase->GetIDsFromNames(3, names, MAPI_CREATE, &tags);
    ScopedBuffer<SPropTagArray> held(tags);
    if (FAILED(named) || !tags || tags->cValues != 3) {
        KVX_RPC_ERROR(kClass)(L"Unable to get namedProps for MsgMapper: (%x)", named);
        return;
    }
    for (int i = 0; i < 3; ++i) {
        m_tags[i] = CHANGE_PROP_TYPE(tags->aulPropTag[i], kTypes[i]);
        KVX_RPC_COMMENT(AreaGeneral, General)(L"Named Prop %d: (%x)", i, m_tags[i]);
    }
    LoadCache(0);
}

MsgMapper::~MsgMapper()
{
    Flush();
    m_entries.clear();
    if (m_pBase) {
        m_pBase->Release();
        m_pBase = nullptr;
    }
}

std::wstring MsgMapper::BlockFolderName(long id) { return std::to_wstring(static_cast<ULONG>(id) / 10000); }

HRESULT MsgMapper::LoadCache(int)
{
    Flush();
    m_entries.clear();
    if (!m_pBase || !m_tags[0]) {
        return MAPI_E_NOT_INITIALIZED;
    }
    ScopedInterface<IMAPITable> hierarchy;
    HRESULT hr = m_pBase->GetHierarchyTable(MAPI_UNICODE, hierarchy.Out());
    SizedSPropTagArray(1, idColumn) = {1, {PR_ENTRYID}};
    if (FAILED(hr) || FAILED(hr = hierarchy->SetColumns(reinterpret_cast<SPropTagArray *>(&idColumn), 0))) {
        KVX_RPC_ERROR(kClass)(L"Unable to read the mapping folders (%x)", hr);
        return hr;
    }
    for (;;) {
        HeldRows row;
        if (FAILED(hierarchy->QueryRows(1, 0, &row.rows)) || !row.rows || !row.rows->cRows) {
            break;
        }
        const SPropValue &id = row.rows->aRow[0].lpProps[0];
        if (id.ulPropTag == PR_ENTRYID) {
            LoadBlockFolder(id.Value.bin);
        }
    }
    return S_OK;
}

// One sub-folder's mapping messages in one read; a folder that fails is passed over.
void MsgMapper::LoadBlockFolder(const SBinary &folderId)
{
    ULONG type = 0;
    ScopedInterface<IMAPIFolder> folder;
    if (FAILED(m_pBase->OpenEntry(folderId.cb, reinterpret_cast<ENTRYID *>(folderId.lpb), &IID_IMAPIFolder,
                                  MAPI_BEST_ACCESS, &type, reinterpret_cast<IUnknown **>(folder.Out()))) ||
        !folder) {
        return;
    }
    ScopedInterface<IMAPITable> contents;
    // The message's own entry id as well: the written messages carry only the first two values.
    SizedSPropTagArray(4, columns) = {4, {m_tags[0], m_tags[1], m_tags[2], PR_ENTRYID}};
    HeldRows rows;
    if (FAILED(folder->GetContentsTable(MAPI_UNICODE | MAPI_ASSOCIATED, contents.Out())) || !contents ||
        FAILED(contents->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0)) ||
        FAILED(contents->QueryRows(kRowsPerBlock, 0, &rows.rows)) || !rows.rows) {
        return;
    }
    for (ULONG i = 0; i < rows.rows->cRows; ++i) {
        const SRow &row = rows.rows->aRow[i];
        if (row.cValues < 4 || row.lpProps[0].ulPropTag != m_tags[0]) {
            continue;
        }
        Entry entry;
        entry.itemTag = row.lpProps[1].ulPropTag;
        if (entry.itemTag == m_tags[1]) {
            const SBinary &bin = row.lpProps[1].Value.bin;
            entry.itemEntryId.assign(bin.lpb, bin.lpb + bin.cb);
        }
        const SPropValue &own = row.lpProps[2].ulPropTag == m_tags[2] ? row.lpProps[2] : row.lpProps[3];
        if (own.ulPropTag == m_tags[2] || own.ulPropTag == PR_ENTRYID) {
            entry.mappingEntryId.assign(own.Value.bin.lpb, own.Value.bin.lpb + own.Value.bin.cb);
        }
        m_entries.insert_or_assign(row.lpProps[0].Value.l, std::move(entry));
    }
}

BOOL MsgMapper::Get(long id, ULONG *cb, BYTE **eid)
{
    KVX_RPC_COMMENT(AreaGeneral, General)(L"id(%x)", id);
    auto known = m_entries.find(id);
    BOOL found = FALSE;
    if (known == m_entries.end()) {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"id(%x) not in hash", id);
    } else if (known->second.itemTag != m_tags[1]) {
        KVX_RPC_ERROR(kClass)(L"item-eid has bad prop-tag: good(%x) != bad(%x)", m_tags[1], known->second.itemTag);
    } else if (cb && eid) {
        const std::vector<BYTE> &bytes = known->second.itemEntryId;
        void *buffer = nullptr;
        if (SUCCEEDED(Memory::AllocateBuffer(static_cast<ULONG>(bytes.size()), &buffer)) && buffer) {
            if (!bytes.empty()) {
                std::memcpy(buffer, bytes.data(), bytes.size());
            }
            *cb = static_cast<ULONG>(bytes.size());
            *eid = static_cast<BYTE *>(buffer);
            found = TRUE;
        }
    }
    Util::TraceIdMapperGetMessage(kTraceLevel, static_cast<ULONG>(id), found ? *eid : nullptr, found ? *cb : 0,
                                  TraceName(), found);
    return found;
}

void MsgMapper::Put(long id, ULONG cb, BYTE *eid, int)
{
    if (!eid && cb) {
        return;
    }
    Entry entry;
    entry.itemTag = m_tags[1];
    entry.itemEntryId.assign(eid, eid + cb);
    entry.pending = m_nBufferModel != 0;
    if (!entry.pending && !WriteMapping(id, entry)) {
        return;
    }
    m_entries.insert_or_assign(id, std::move(entry));
    KVX_RPC_COMMENT(AreaGeneral, General)(L"mapping added successfully for id(%x)", id);
    Util::TraceIdMapperPutMessage(kTraceLevel, static_cast<ULONG>(id), eid, cb, TraceName(), 1);
}

IMAPIFolder *MsgMapper::OpenBlockFolder(long id)
{
    if (!m_pBase) {
        return nullptr;
    }
    std::wstring name = BlockFolderName(id);
    KVX_RPC_COMMENT(AreaGeneral, General)(L"folder name for id(%x) = %s", id, name.c_str());
    IMAPIFolder *folder = nullptr;
    if (FAILED(m_pBase->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(name.data()), nullptr, nullptr,
                                     MAPI_UNICODE | OPEN_IF_EXISTS, &folder)) ||
        !folder) {
        KVX_RPC_ERROR(kClass)(L"unable to open mapping folder for id(%x)", id);
        return nullptr;
    }
    UpdateChangeKey(folder);
    return folder;
}

bool MsgMapper::WriteMapping(long id, Entry &entry)
{
    ScopedInterface<IMAPIFolder> folder(OpenBlockFolder(id));
    if (!folder) {
        return false;
    }
    ScopedInterface<IMessage> message;
    if (FAILED(folder->CreateMessage(nullptr, MAPI_ASSOCIATED, message.Out())) || !message) {
        KVX_RPC_ERROR(kClass)(L"unable to create mapping message for id(%x)", id);
        return false;
    }
    SPropValue values[2] = {};
    values[0].ulPropTag = m_tags[0];
    values[0].Value.l = id;
    values[1].ulPropTag = m_tags[1];
    values[1].Value.bin.cb = static_cast<ULONG>(entry.itemEntryId.size());
    values[1].Value.bin.lpb = entry.itemEntryId.data();
    HRESULT hr = message->SetProps(2, values, nullptr);
    if (SUCCEEDED(hr)) {
        hr = WrapSaveChanges(message.Get(), KEEP_OPEN_READWRITE, FALSE);
    }
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kClass)(L"unable to create mapping message for id(%x)", id);
        return false;
    }
    ScopedBuffer<SPropValue> own;
    hr = ReadOneProp(message.Get(), PR_ENTRYID, 0, own);
    if (FAILED(hr) || !own) {
        KVX_RPC_ERROR(kClass)(L"unable to get entry-id of mapping message (%x)", hr);
        return false;
    }
    entry.mappingEntryId.assign(own->Value.bin.lpb, own->Value.bin.lpb + own->Value.bin.cb);
    return true;
}

BOOL MsgMapper::Remove(long id)
{
    auto known = m_entries.find(id);
    if (known == m_entries.end()) {
        KVX_RPC_WARNING(kClass)(L"entry not found for id(%x)", id);
        return FALSE;
    }
    std::vector<BYTE> &own = known->second.mappingEntryId;
    if (known->second.pending) {
        m_entries.erase(known);
        return TRUE;
    }
    if (own.empty()) {
        KVX_RPC_WARNING(kClass)(L"entry not found for id(%x)", id);
        return FALSE;
    }
    ScopedInterface<IMAPIFolder> folder(OpenBlockFolder(id));
    if (!folder) {
        return FALSE;
    }
    SBinary bin{static_cast<ULONG>(own.size()), own.data()};
    ENTRYLIST list{1, &bin};
    const HRESULT hr = folder->DeleteMessages(&list, 0, nullptr, 0);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kClass)(L"unable to DeleteMessage of mapping message for id(%x) %x", id, hr);
        return FALSE;
    }
    m_entries.erase(known);
    KVX_RPC_COMMENT(AreaGeneral, General)(L"mapping removed successfully for id(%x)", id);
    return TRUE;
}

void MsgMapper::Flush(int model)
{
    for (auto &[id, entry] : m_entries) {
        // Rows read from the store that lack the third value are left as they are.
        if (entry.pending && WriteMapping(id, entry)) {
            entry.pending = false;
        }
    }
    m_nBufferModel = model;
}

void MsgMapper::Flush() { Flush(m_nBufferModel); }
void MsgMapper::SetBufferModel(int model) { m_nBufferModel = model; }
BOOL MsgMapper::Contains(long id) { return m_entries.count(id) ? TRUE : FALSE; }
ULONG MsgMapper::Size() { return static_cast<ULONG>(m_entries.size()); }

void MsgMapper::DumpMappings(wchar_t *fileName)
{
    if (m_entries.empty() || !fileName) {
        return;
    }
    HANDLE file = CreateFileW(fileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        KVX_RPC_ERROR(kClass)(L"Cannot create %s - %d", fileName, GetLastError());
        return;
    }
    std::vector<BYTE> bytes;
    for (const auto &[id, entry] : m_entries) {
        if (entry.itemTag != m_tags[1]) {
            continue;
        }
        const ULONG fields[2] = {static_cast<ULONG>(id), static_cast<ULONG>(entry.itemEntryId.size())};
        const BYTE *raw = reinterpret_cast<const BYTE *>(fields);
        bytes.insert(bytes.end(), raw, raw + sizeof fields);
        bytes.insert(bytes.end(), entry.itemEntryId.begin(), entry.itemEntryId.end());
    }
    DWORD written = 0;
    if (!bytes.empty() && (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
                           written != bytes.size())) {
        KVX_RPC_ERROR(kClass)(L"Cannot write %s - %d", fileName, GetLastError());
    }
    CloseHandle(file);
}

// Operations this map does not have.
void MsgMapper::UnInitIdMapper() {}
HRESULT MsgMapper::LoadAndVerifyIfNec() { return S_OK; }
ULONG MsgMapper::GetTentativeCount() { return 0; }
BOOL MsgMapper::Get(const std::wstring &, ULONG *, BYTE **) { return FALSE; }
void MsgMapper::Put(const std::wstring &, long, ULONG, BYTE *) {}
BOOL MsgMapper::Remove(const std::wstring &) { return FALSE; }
BOOL MsgMapper::RemoveKorID2PstIDMapping(long) { return FALSE; }
void MsgMapper::RemoveAll() {}
BOOL MsgMapper::Contains(const std::wstring &) { return FALSE; }
BOOL MsgMapper::IsFirstRun() { return FALSE; }
void MsgMapper::UnitTestGetStats(ULONG &, ULONG &, ULONG &, ULONG &) {}

}  // namespace Korvex::Mapi
