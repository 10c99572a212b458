// Opening and closing a GAL reference map file, its header, RemoveAll and the file primitives.
#include "IdMap/GalFileMapper.h"

#include <mapicode.h>
#include <mapitags.h>

#include <algorithm>
#include <cstring>

#include "IdMap/FileMapper.h"
#include "IdMap/GalIdmLayout.h"
#include "IdMap/IdmLayout.h"
#include "KorvexTrace.h"
#include "Mapi/Memory.h"
#include "Mapi/PropRead.h"
#include "ScopedBuffer.h"
#include "Threading/AutoCrossProcessLock.h"

namespace Korvex::Mapi {

namespace {

using Util::LogBits::AreaGeneral;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\GalFileMapper.cpp";
const wchar_t kOpen[] = L"Korvex::Mapi::GalFileMapper::GalFileMapper";

ULONGLONG Now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace

GalFileMapper::GalFileMapper(IMsgStore *store, IMsgStore *innerStore, IdMapper *owner)
    : IIdMapperImpl(innerStore, owner, "GalFileMapper"), m_lock(INFINITE)
{
    if (!innerStore) {
        return;
    }
    Util::ScopedBuffer<SPropValue> key;
    if (FAILED(ReadOneProp(innerStore, PR_RECORD_KEY, MAPI_UNICODE, key)) || !key ||
        key->Value.bin.cb != sizeof m_recordKey) {
        KVX_RPC_ERROR(kOpen)(L"Can't get store record key");
        return;
    }
    std::memcpy(m_recordKey, key->Value.bin.lpb, sizeof m_recordKey);
    const std::wstring guid = FileMapper::RecordKeyText(m_recordKey);
    m_lockName = L"KORVEX_GAL_ID_MAPPER_" + guid;
    m_dataName = L"KORVEX_GAL_ID_MAPPER2_DATA_" + guid;
    m_lock.SetNoLog(TRUE);
    m_lock.Init(m_lockName.c_str());
    if (!GetGalIDMFilePath(store, innerStore, m_path)) {
        KVX_RPC_ERROR(kOpen)(L"Can't get IDM path");
        return;
    }
    Util::AutoCrossProcessLock guard(m_lock, TRUE);
    m_bOpened = OpenFile(store, innerStore);
}

bool GalFileMapper::OpenFile(IMsgStore *, IMsgStore *)
{
    const bool existed = GetFileAttributesW(m_path.c_str()) != INVALID_FILE_ATTRIBUTES;
    m_hFile = CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        KVX_RPC_ERROR(kOpen)(L"Cannot open id mapper file %s - %d", m_path.c_str(), GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(m_hFile, &size);
    m_bFirstRun = !existed || size.QuadPart == 0;
    if (!MapData()) {
        return false;
    }
    DWORD done = 0;
    SetFilePointer(m_hFile, 0, nullptr, FILE_BEGIN);
    if (m_bFirstRun) {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"Initializing mapper file '%s'", m_path.c_str());
        Idm::WriteU32(m_pView, GalIdm::kSignature);
        Idm::WriteU64(m_pView + GalIdm::kOffStamp, Now());
        Idm::WriteU32(m_pView + GalIdm::kOffZero, 0);
        // A new file has no free blocks, whatever another copy of the region last held.
        Idm::WriteU32(m_pView + GalIdm::kOffFreeTotal, 0);
        if (!WriteFile(m_hFile, m_pView, GalIdm::kHeaderBytes, &done, nullptr) || done != GalIdm::kHeaderBytes) {
            KVX_RPC_ERROR(kOpen)(L"Cannot initialize id mapper file %s", m_path.c_str());
            return false;
        }
        FlushFileBuffers(m_hFile);
        return true;
    }
    if (!ReadFile(m_hFile, m_pView, GalIdm::kHeaderBytes, &done, nullptr)) {
        KVX_RPC_ERROR(kOpen)(L"ReadFile failed for %s - %d", m_path.c_str(), GetLastError());
        return false;
    }
    if (done != GalIdm::kHeaderBytes) {
        KVX_RPC_ERROR(kOpen)(L"ReadFile incomplete for %s - %d", m_path.c_str(), done);
        return false;
    }
    const ULONG signature = Idm::ReadU32(m_pView);
    if (signature != GalIdm::kSignature) {
        KVX_RPC_ERROR(kOpen)(L"ReadFile - bad signature for %s - %x", m_path.c_str(), signature);
        return false;
    }
    return true;
}

// The named 24-byte region that holds the header until the first load maps the file.
bool GalFileMapper::MapData()
{
    m_hMapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, GalIdm::kHeaderBytes,
                                    m_dataName.c_str());
    if (!m_hMapping) {
        KVX_RPC_ERROR(kOpen)(L"Failed to create file mapping %d", GetLastError());
        return false;
    }
    m_pView = static_cast<BYTE *>(MapViewOfFile(m_hMapping, FILE_MAP_WRITE, 0, 0, GalIdm::kHeaderBytes));
    if (!m_pView) {
        KVX_RPC_ERROR(kOpen)(L"Failed to map view of file mapping %d", GetLastError());
        CloseHandle(m_hMapping);
        m_hMapping = nullptr;
        return false;
    }
    m_bWholeFile = false;
    return true;
}

GalFileMapper::~GalFileMapper()
{
    {
        Util::AutoCrossProcessLock guard(m_lock, m_bOpened ? TRUE : FALSE);
        DestroyMemMappedFile();
        if (m_hFile != INVALID_HANDLE_VALUE) {
            CloseHandle(m_hFile);
            m_hFile = INVALID_HANDLE_VALUE;
        }
    }
    ClearCache();
}

bool GalFileMapper::GetGalIDMFilePath(IMsgStore *store, IMsgStore *innerStore, std::wstring &path)
{
    return FileMapper::GetIDMFilePath(store, innerStore, path, 2, 0);
}

BOOL GalFileMapper::CreateMemMappedFile()
{
    DestroyMemMappedFile();
    m_hMapping = CreateFileMappingW(m_hFile, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    if (!m_hMapping) {
        KVX_RPC_ERROR(L"Korvex::Mapi::GalFileMapper::CreateMemMappedFile")(L"m_hMemoryMapping is NULL. GetLastError() = %d",
                                                                          GetLastError());
        return FALSE;
    }
    m_pView = static_cast<BYTE *>(MapViewOfFile(m_hMapping, FILE_MAP_WRITE, 0, 0, 0));
    if (!m_pView) {
        KVX_RPC_ERROR(L"Korvex::Mapi::GalFileMapper::CreateMemMappedFile")(L"m_SharedData is NULL. GetLastError() = %d",
                                                                          GetLastError());
        CloseHandle(m_hMapping);
        m_hMapping = nullptr;
        return FALSE;
    }
    m_bWholeFile = true;
    return TRUE;
}

BOOL GalFileMapper::ExtendMemMappedFile(ULONG bytes)
{
    if (!FileMapper::ExtendFile(m_hFile, bytes)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::GalFileMapper::ExtendMemMappedFile")(L"Failed to extend file %d", GetLastError());
        return FALSE;
    }
    if (!CreateMemMappedFile()) {
        KVX_RPC_ERROR(L"Korvex::Mapi::GalFileMapper::ExtendMemMappedFile")(L"Failed to CreateMemMappedFile %d",
                                                                          GetLastError());
        return FALSE;
    }
    return TRUE;
}

BOOL GalFileMapper::FlushMemMappedFile()
{
    if (m_pView && !FlushViewOfFile(m_pView, 0)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::GalFileMapper::FlushMemMappedFile")(L"Failed to Flush. %d", GetLastError());
        return FALSE;
    }
    return TRUE;
}

// Flushes the pages of one changed range and of the header.
void GalFileMapper::FlushRange(ULONG offset, ULONG bytes)
{
    if (!m_pView) {
        return;
    }
    if (!FlushViewOfFile(m_pView + offset, bytes) || !FlushViewOfFile(m_pView, GalIdm::kHeaderBytes)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::GalFileMapper::FlushMemMappedFile")(L"Failed to Flush. %d", GetLastError());
    }
}

BOOL GalFileMapper::DestroyMemMappedFile()
{
    if (m_pView) {
        UnmapViewOfFile(m_pView);
        m_pView = nullptr;
    }
    if (m_hMapping) {
        CloseHandle(m_hMapping);
        m_hMapping = nullptr;
    }
    m_bWholeFile = false;
    return TRUE;
}

ULONGLONG GalFileMapper::HeaderStamp() const { return m_pView ? Idm::ReadU64(m_pView + GalIdm::kOffStamp) : 0; }

// Every change moves the stamp on, to the later of now and the last stamp + 1.
void GalFileMapper::StampChange()
{
    ULONGLONG stamp = Now();
    const ULONGLONG after = std::max(HeaderStamp(), m_ullStamp) + 1;
    if (stamp < after) {
        stamp = after;
    }
    Idm::WriteU64(m_pView + GalIdm::kOffStamp, stamp);
    m_ullStamp = stamp;
}

void GalFileMapper::AddFreeTotal(LONGLONG delta)
{
    const ULONG total = Idm::ReadU32(m_pView + GalIdm::kOffFreeTotal);
    Idm::WriteU32(m_pView + GalIdm::kOffFreeTotal, static_cast<ULONG>(static_cast<LONGLONG>(total) + delta));
}

// 0xFF after the length, which is written last: until then the bytes belong to the block before.
void GalFileMapper::WriteFreeBlock(ULONG offset, ULONG length)
{
    std::memset(Block(offset) + 4, GalIdm::kFree, length - 4);
    Idm::WriteU32(Block(offset), length);
}

void GalFileMapper::ClearCache()
{
    m_refs.clear();
    m_pstToRef.clear();
    m_korToPst.clear();
    m_freeBlocks.clear();
}

void GalFileMapper::RemoveAll()
{
    if (!m_bOpened) {
        return;
    }
    const wchar_t *function = L"Korvex::Mapi::GalFileMapper::RemoveAll";
    Util::AutoCrossProcessLock guard(m_lock, TRUE);
    DestroyMemMappedFile();
    LARGE_INTEGER header{};
    header.QuadPart = GalIdm::kHeaderBytes;
    const bool cut = SetFilePointerEx(m_hFile, header, nullptr, FILE_BEGIN) && SetEndOfFile(m_hFile);
    if (!cut) {
        KVX_RPC_WARNING(function)(L"Cannot cut the file (%d); its records are freed instead", GetLastError());
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(m_hFile, &size);
    m_ulFileSize = static_cast<ULONG>(size.QuadPart);
    if (!CreateMemMappedFile()) {
        ClearCache();
        return;
    }
    ClearCache();
    ULONG freeBytes = 0;
    if (m_ulFileSize >= GalIdm::kHeaderBytes + GalIdm::kRecordOverhead) {
        // The first block's marker first, then one length over everything: every step loads as
        // free space or the records not yet reached.
        freeBytes = m_ulFileSize - GalIdm::kHeaderBytes;
        if (freeBytes > GalIdm::kOffMarker) {
            Block(GalIdm::kHeaderBytes)[GalIdm::kOffMarker] = GalIdm::kFree;
        }
        Idm::WriteU32(Block(GalIdm::kHeaderBytes), freeBytes);
        std::memset(Block(GalIdm::kHeaderBytes) + 4, GalIdm::kFree, freeBytes - 4);
        m_freeBlocks.emplace(freeBytes, GalIdm::kHeaderBytes);
    }
    Idm::WriteU64(m_pView + GalIdm::kOffStamp, std::max(Now(), HeaderStamp() + 1));
    Idm::WriteU32(m_pView + GalIdm::kOffZero, 0);
    Idm::WriteU32(m_pView + GalIdm::kOffFreeTotal, freeBytes);
    FlushMemMappedFile();
    // The remembered stamp stays: the next operation reloads.
}

void GalFileMapper::UnitTestGetStats(ULONG &fileSize, ULONG &records, ULONG &freeBlocks, ULONG &freeBytes)
{
    fileSize = records = freeBlocks = freeBytes = 0;
    Util::AutoCrossProcessLock guard(m_lock, m_bOpened ? TRUE : FALSE);
    if (FAILED(CheckCache())) {
        return;
    }
    fileSize = m_ulFileSize;
    records = static_cast<ULONG>(m_refs.size());
    freeBlocks = static_cast<ULONG>(m_freeBlocks.size());
    freeBytes = Idm::ReadU32(m_pView + GalIdm::kOffFreeTotal);
    KVX_RPC_COMMENT(AreaGeneral, General)(L"ulFileSize:%d ulNumMappings:%d ulFreeBlocks:%d ulTotalFreeBlockSize:%d",
                                          fileSize, records, freeBlocks, freeBytes);
}

// Operations this map does not have.
void GalFileMapper::UnInitIdMapper() {}
HRESULT GalFileMapper::LoadAndVerifyIfNec() { return S_OK; }
ULONG GalFileMapper::GetTentativeCount() { return 0; }
void GalFileMapper::Put(long, ULONG, BYTE *, int) {}
BOOL GalFileMapper::Contains(long) { return FALSE; }
void GalFileMapper::SetBufferModel(int) {}
void GalFileMapper::Flush(int) {}
void GalFileMapper::Flush() {}
BOOL GalFileMapper::IsFirstRun() { return m_bFirstRun ? TRUE : FALSE; }
void GalFileMapper::DumpMappings(wchar_t *) {}

}  // namespace Korvex::Mapi
