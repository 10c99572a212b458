// Opening, naming, upgrading and closing an id-map file, and the file primitives.
#include "IdMap/FileMapper.h"

#include <mapitags.h>
#include <mapiutil.h>
#include <objbase.h>

#include <algorithm>
#include <cstring>

#include "Base/StringUtil.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "IdMap/FileMapperMgr.h"
#include "IdMap/IdMapper.h"
#include "KorvexTrace.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/Memory.h"
#include "Mapi/PropRead.h"
#include "ScopedBuffer.h"
#include "Threading/AutoCrossProcessLock.h"
#include "Ui/UiSeam.h"

namespace Korvex::Mapi {

namespace {

using Util::LogBits::AreaGeneral;
using Util::LogBits::General;
using Util::ScopedBuffer;

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\FileMapper.cpp";

// {AD79864A-A8E8-45B1-BE3A-2C3702B3C35D}: the store's mapping count.
const GUID kMappingCountSet = {0xAD79864A, 0xA8E8, 0x45B1, {0xBE, 0x3A, 0x2C, 0x37, 0x02, 0xB3, 0xC3, 0x5D}};

LONG g_badPathShown = 0;

ULONGLONG Now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace

std::wstring FileMapper::RecordKeyText(const BYTE key[16])
{
    GUID guid;
    std::memcpy(&guid, key, sizeof guid);
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

void FileMapper::TouchFile(HANDLE file, bool writeToo)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    if (!SetFileTime(file, nullptr, &now, writeToo ? &now : nullptr)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::FlushAndUpdateFileLastModTime")(L"Failed to SetFileTime %d",
                                                                                  GetLastError());
    }
}

namespace {

bool FileExists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// The NUL-terminated wide text two bytes after the provider's UID, read only inside the id's bytes.
bool FileMapper::StoreFilePath(const SBinary &entryId, const SBinary &provider, std::wstring &path)
{
    if (provider.cb != sizeof(MAPIUID) || !entryId.lpb || entryId.cb < provider.cb) {
        return false;
    }
    const BYTE *begin = entryId.lpb;
    const BYTE *end = begin + entryId.cb;
    const BYTE *match = std::search(begin, end, static_cast<const BYTE *>(provider.lpb), static_cast<const BYTE *>(provider.lpb) + provider.cb);
    if (match == end) {
        return false;
    }
    const BYTE *text = match + provider.cb + 2;
    path.clear();
    for (const BYTE *at = text; at + 1 < end; at += 2) {
        const wchar_t c = static_cast<wchar_t>(at[0] | (at[1] << 8));
        if (c == L'\0') {
            return true;
        }
        path.push_back(c);
    }
    return false;  // no terminator inside the id
}

namespace {

// Outlook cannot go on with a store whose file path is not of the expected form.
void ReportBadStorePath()
{
    if (InterlockedExchange(&g_badPathShown, 1) != 0 || Util::IsBESKVX()) {
        return;
    }
    Util::UiSeam::ShowMessageBox(nullptr, Util::GetLocalizedString(L"MBOX_BAD_OFFICE"),
                                 Util::GetLocalizedString(L"MBOX_CAPTION_MAPIERR"), MB_OK | MB_ICONERROR);
    // Outside Outlook the client window is the foreground window, which may be another program's.
    HWND window = Util::FindClientWindow();
    DWORD process = 0;
    if (window && IsWindow(window) && GetWindowThreadProcessId(window, &process) && process == GetCurrentProcessId()) {
        PostMessageW(window, WM_CLOSE, 0, 0);
    } else {
        PostQuitMessage(0);
    }
}

}  // namespace

FileMapper::FileMapper(IMsgStore *store, IMsgStore *innerStore, int gal, IdMapper *owner)
    : IIdMapperImpl(innerStore, owner, "FileMapper"),
      KorObj(this),
      m_lock(L"cplFileMapperLock", 600, INFINITE),
      m_nGal(gal),
      m_csTentativeList(L"m_csTentativeList", 500)
{
    m_freeSlots.clear();
    m_logTag = IdText();
    if (!innerStore) {
        return;
    }
    ScopedBuffer<SPropValue> key;
    if (FAILED(ReadOneProp(innerStore, PR_RECORD_KEY, MAPI_UNICODE, key)) || !key ||
        key->Value.bin.cb != sizeof m_recordKey) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::FileMapper")(L"Can't get store record key");
        return;
    }
    std::memcpy(m_recordKey, key->Value.bin.lpb, sizeof m_recordKey);
    const std::wstring guid = RecordKeyText(m_recordKey);
    m_lockName = (gal ? L"KORVEX_GAL_ID_MAPPER_" : L"KORVEX_ID_MAPPER_") + guid;
    m_dataName = (gal ? L"KORVEX_GAL_ID_MAPPER_DATA_" : L"KORVEX_ID_MAPPER_DATA_") + guid;
    m_lock.SetNoLog(TRUE);
    m_lock.Init(m_lockName.c_str());
    if (OpenFile(store, innerStore)) {
        if (!gal) {
            ObtainMappingCountTag(innerStore, 0);
        }
        m_bOpened = true;
    }
}

bool FileMapper::OpenFile(IMsgStore *store, IMsgStore *innerStore)
{
    std::wstring legacy, current;
    if (!GetIDMFilePath(store, innerStore, legacy, m_nGal, 0) ||
        !GetIDMFilePath(store, innerStore, current, m_nGal, 1)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::FileMapper")(L"Can't get IDM path");
        return false;
    }
    Locked guard(*this, TRUE);
    std::wstring path = current;
    if (FileExists(legacy)) {
        path = legacy;
        if (FileExists(current)) {
            KVX_RPC_WARNING(L"Korvex::Mapi::FileMapper::FileMapper")(L"Deleting obsolete verifiable IDM");
            if (!DeleteFileW(current.c_str())) {
                KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::FileMapper")(
                    L"Failed to delete obsolete verifiable IDM. Error:%d", GetLastError());
            }
        }
    }
    bool upgraded = false;
    if (!OpenPass(path, true, upgraded)) {
        return false;
    }
    return !upgraded || OpenPass(current, false, upgraded);
}

// One open of the file under the lock; upgraded is set when a "MAPI" file was turned into the
// current format, which the caller then opens.
bool FileMapper::OpenPass(const std::wstring &path, bool firstPass, bool &upgraded)
{
    upgraded = false;
    m_path = path;
    const size_t slash = path.find_last_of(L"\\/");
    m_logTag = IdText() + L", '" + (slash == std::wstring::npos ? path : path.substr(slash + 1)) + L"'";
    if (firstPass && !m_bRegistered) {
        FileMapperMgr::Instance().RegisterFileMapper(this);
        m_bRegistered = true;
    }
    const bool existed = FileExists(path);
    m_hFile = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::FileMapper")(L"Cannot open id mapper file %s - %d", path.c_str(),
                                                              GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(m_hFile, &size);
    m_bFirstRun = !existed || size.QuadPart == 0;
    TouchFile(m_hFile, false);
    if (!MapData()) {
        return false;
    }
    if (m_bFirstRun) {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"Initializing mapper file '%s'", path.c_str());
        std::memset(m_pView, 0, Idm::kNewFileBytes);
        Idm::WriteU32(m_pView + Idm::kOffSignature, Idm::kSignature);
        Idm::WriteU64(m_pView + Idm::kOffStamp, Now());
        Idm::WriteU32(m_pView + Idm::kOffSlotCount, 1);
        m_ulTentativeCopy = 0;
        DWORD written = 0;
        SetFilePointer(m_hFile, 0, nullptr, FILE_BEGIN);
        if (!WriteFile(m_hFile, m_pView, Idm::kNewFileBytes, &written, nullptr) || written != Idm::kNewFileBytes) {
            KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::FileMapper")(L"Cannot initialize id mapper file %s",
                                                                  path.c_str());
        }
        FlushFileBuffers(m_hFile);
        return true;
    }
    DWORD read = 0;
    SetFilePointer(m_hFile, 0, nullptr, FILE_BEGIN);
    if (!ReadFile(m_hFile, m_pView, Idm::kNewFileBytes, &read, nullptr)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::FileMapper")(L"ReadFile failed for %s - %d", path.c_str(),
                                                              GetLastError());
        return false;
    }
    const ULONG signature = read >= 4 ? Idm::ReadU32(m_pView) : 0;
    if (signature == Idm::kLegacySignature && read >= Idm::kLegacyPairsOffset) {
        DropView();
        if (FAILED(MigrateIDMToVerifiableIDM())) {
            return false;
        }
        KVX_RPC_COMMENT(AreaGeneral, General)(L"Sucessfully upgraded IDM");
        upgraded = true;
        return true;
    }
    if (read != Idm::kNewFileBytes) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::FileMapper")(L"ReadFile incomplete for %s - %d", path.c_str(),
                                                              read);
        return false;
    }
    if (signature != Idm::kSignature) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::FileMapper")(L"Corrupted file %s", path.c_str());
        return false;
    }
    m_ulTentativeCopy = Idm::ReadU32(m_pView + Idm::kOffTentative);
    if (m_ulTentativeCopy && !FileMapperMgr::Instance().IsVerified()) {
        KVX_RPC_WARNING(L"Korvex::Mapi::FileMapper::FileMapper")(
            L"Last KVX process exited unexpectedly. IDM requires repair.");
    }
    return true;
}

// The named 48-byte region that holds the header until the first load maps the file.
bool FileMapper::MapData()
{
    m_hMapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, Idm::kNewFileBytes,
                                    m_dataName.c_str());
    if (!m_hMapping) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::FileMapper")(L"Failed to create file mapping %d", GetLastError());
        return false;
    }
    m_pView = static_cast<BYTE *>(MapViewOfFile(m_hMapping, FILE_MAP_WRITE, 0, 0, Idm::kNewFileBytes));
    if (!m_pView) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::FileMapper")(L"Failed to map view of file mapping %d",
                                                              GetLastError());
        CloseHandle(m_hMapping);
        m_hMapping = nullptr;
        return false;
    }
    m_ullViewBytes = Idm::kNewFileBytes;
    m_bWholeFile = false;
    return true;
}

bool FileMapper::MapWholeFile()
{
    DropView();
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(m_hFile, &size) || size.QuadPart < Idm::kHeaderBytes) {
        return false;
    }
    if (!CreateMemMappedFile(m_hFile, &m_hMapping, reinterpret_cast<void **>(&m_pView), FALSE)) {
        return false;
    }
    m_ullViewBytes = static_cast<ULONGLONG>(size.QuadPart);
    m_bWholeFile = true;
    return true;
}

void FileMapper::DropView()
{
    DestroyMemMappedFile(reinterpret_cast<void **>(&m_pView), &m_hMapping);
    m_ullViewBytes = 0;
    m_bWholeFile = false;
}

FileMapper::~FileMapper()
{
    if (m_bRegistered) {
        FileMapperMgr::Instance().UnregisterFileMapper(this);
        m_bRegistered = false;
    }
    SolidifyMature(1);
    {
        Locked guard(*this, m_bOpened ? TRUE : FALSE);
        const bool besInOutlook = Util::IsBESKVX() && Util::GetApplicationType() == Util::AppTypeOutlook;
        if (m_bOpened && !(besInOutlook && m_ulMappingCountTag) && !m_korToPst.empty()) {
            CheckCache();
            if (m_pStore && m_ulMappingCountTag && !m_korToPst.empty()) {
                SPropValue count{};
                count.ulPropTag = m_ulMappingCountTag;
                count.Value.l = static_cast<LONG>(m_korToPst.size());
                m_pStore->SetProps(1, &count, nullptr);
            }
        }
        DropView();
        if (m_hFile != INVALID_HANDLE_VALUE) {
            CloseHandle(m_hFile);
            m_hFile = INVALID_HANDLE_VALUE;
        }
    }
    ClearCache();
}

void FileMapper::UnInitIdMapper()
{
    SolidifyMature(1);
    if (m_bRegistered) {
        FileMapperMgr::Instance().UnregisterFileMapper(this);
        m_bRegistered = false;
    }
}

bool FileMapper::GetIDMFilePath(IMsgStore *store, IMsgStore *innerStore, std::wstring &path, int gal,
                                int verifiable)
{
    IMsgStore *source = store ? store : innerStore;
    if (!source) {
        return false;
    }
    ScopedBuffer<SPropValue> entryId, provider, name;
    if (FAILED(ReadOneProp(source, PR_ENTRYID, MAPI_UNICODE, entryId)) || !entryId ||
        FAILED(ReadOneProp(source, PR_MDB_PROVIDER, MAPI_UNICODE, provider)) || !provider) {
        return false;
    }
    if (store && (!innerStore || FAILED(ReadOneProp(innerStore, PR_DISPLAY_NAME_W, MAPI_UNICODE, name)) || !name)) {
        return false;
    }
    std::wstring storePath;
    if (!StoreFilePath(entryId->Value.bin, provider->Value.bin, storePath)) {
        return false;
    }
    const size_t kdb = storePath.find(L".kdb");
    if (kdb == std::wstring::npos) {
        ReportBadStorePath();
        return false;
    }
    path = storePath.substr(0, kdb);
    if (gal) {
        path += gal == 2 ? L"_GAL2" : L"_GAL";
    }
    if (store) {
        std::wstring escaped;
        Util::EscapeEmailAddress(name->Value.lpszW ? name->Value.lpszW : L"", escaped);
        path += L"(" + escaped + L")";
    }
    path += verifiable ? L".idmv" : L".idm";
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Returning IDM path '%s'", path.c_str());
    return true;
}

HRESULT FileMapper::RemoveMapperFile(IMsgStore *innerStore, int gal)
{
    std::wstring path;
    if (!GetIDMFilePath(nullptr, innerStore, path, gal, 1)) {
        return E_FAIL;
    }
    if (!DeleteFileW(path.c_str())) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::RemoveMapperFile")(L"Failed to delete file: %d", GetLastError());
        return E_FAIL;
    }
    return S_OK;
}

BOOL FileMapper::ExtendFile(HANDLE file, ULONG bytes)
{
    LARGE_INTEGER zero{}, saved{}, end{};
    if (!SetFilePointerEx(file, zero, &saved, FILE_CURRENT) || !SetFilePointerEx(file, zero, &end, FILE_END)) {
        return FALSE;
    }
    LARGE_INTEGER past{};
    past.QuadPart = end.QuadPart + bytes;
    LARGE_INTEGER probe{};
    if (!SetFilePointerEx(file, past, &probe, FILE_BEGIN) || !SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) {
        return FALSE;
    }
    static const BYTE zeros[4096] = {};
    BOOL ok = TRUE;
    for (ULONG left = bytes; left && ok;) {
        const DWORD chunk = std::min<ULONG>(left, sizeof zeros);
        DWORD written = 0;
        ok = WriteFile(file, zeros, chunk, &written, nullptr) && written == chunk;
        left -= chunk;
    }
    return SetFilePointerEx(file, saved, nullptr, FILE_BEGIN) && ok;
}

BOOL FileMapper::CreateMemMappedFile(HANDLE file, HANDLE *mapping, void **view, int readOnly)
{
    *mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    if (!*mapping) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::CreateMemMappedFile")(L"Failed to create file mapping %d",
                                                                       GetLastError());
        return FALSE;
    }
    *view = MapViewOfFile(*mapping, readOnly ? FILE_MAP_READ : FILE_MAP_WRITE, 0, 0, 0);
    if (!*view) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::CreateMemMappedFile")(L"Failed to map view of file mapping %d",
                                                                       GetLastError());
        CloseHandle(*mapping);
        *mapping = nullptr;
        return FALSE;
    }
    return TRUE;
}

BOOL FileMapper::DestroyMemMappedFile(void **view, HANDLE *mapping)
{
    if (*view) {
        UnmapViewOfFile(*view);
        *view = nullptr;
    }
    if (*mapping) {
        CloseHandle(*mapping);
        *mapping = nullptr;
    }
    return TRUE;
}

HRESULT FileMapper::ObtainMappingCountTag(IMsgStore *store, int skip)
{
    if (skip || !store) {
        return S_OK;
    }
    MAPINAMEID name{};
    name.lpguid = const_cast<GUID *>(&kMappingCountSet);
    name.ulKind = MNID_ID;
    name.Kind.lID = 1;
    LPMAPINAMEID names[] = {&name};
    SPropTagArray *tags = nullptr;
    const HRESULT hr = store->GetIDsFromNames(1, names, MAPI_CREATE, &tags);
    ScopedBuffer<SPropTagArray> holder(tags);
    if (SUCCEEDED(hr) && tags && tags->cValues == 1 && PROP_TYPE(tags->aulPropTag[0]) != PT_ERROR) {
        m_ulMappingCountTag = CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_LONG);
    }
    return hr;
}

HRESULT FileMapper::CreateEntryIDFromPstID(ULONG localId, ULONG *cb, BYTE **eid) const
{
    return CreateEntryIDFromPstID(m_recordKey, localId, cb, eid);
}

HRESULT FileMapper::CreateEntryIDFromPstID(const BYTE recordKey[16], ULONG localId, ULONG *cb, BYTE **eid)
{
    if (!cb || !eid) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::CreateEntryIDFromPstID")(
            L"Invalid arguments are passed (NULL == lpcb || NULL == lppEntryID)");
        return E_INVALIDARG;
    }
    void *buffer = nullptr;
    if (FAILED(Memory::AllocateBuffer(24, &buffer)) || !buffer) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::CreateEntryIDFromPstID")(L"MAPI_E_NOT_ENOUGH_MEMORY ");
        return E_OUTOFMEMORY;
    }
    BYTE *bytes = static_cast<BYTE *>(buffer);
    std::memset(bytes, 0, 4);
    std::memcpy(bytes + 4, recordKey, 16);
    Idm::WriteU32(bytes + 20, localId);
    *cb = 24;
    *eid = bytes;
    return S_OK;
}

void FileMapper::FlushAndUpdateFileLastModTime()
{
    if (m_pView && !FlushViewOfFile(m_pView, 0)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::FlushAndUpdateFileLastModTime")(L"Failed to FlushViewOfFile %d",
                                                                                  GetLastError());
    }
    TouchFile(m_hFile, true);
}

// Turns a "MAPI" file into an "OAPI" file beside it (the old name + "v") and deletes the old one.
// The pair count is clamped to the pairs the file holds.
HRESULT FileMapper::MigrateIDMToVerifiableIDM()
{
    HANDLE oldMapping = nullptr;
    BYTE *oldView = nullptr;
    if (!CreateMemMappedFile(m_hFile, &oldMapping, reinterpret_cast<void **>(&oldView), TRUE)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::MigrateIDMToVerifiableIDM")(L"Failed to map file");
        return MAPI_E_NOT_ENOUGH_RESOURCES;
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(m_hFile, &size);
    ULONG pairs = Idm::ReadU32(oldView + Idm::kOffSlotCount);
    const ULONGLONG room = (static_cast<ULONGLONG>(size.QuadPart) - Idm::kLegacyPairsOffset) / Idm::kLegacyPairBytes;
    if (pairs > room) {
        KVX_RPC_WARNING(L"Korvex::Mapi::FileMapper::MigrateIDMToVerifiableIDM")(
            L"IDM pair count %u exceeds the file; %u pairs read", pairs, static_cast<ULONG>(room));
        pairs = static_cast<ULONG>(room);
    }
    const std::wstring oldPath = m_path;
    const std::wstring newPath = m_path + L"v";
    HANDLE newFile = CreateFileW(newPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (newFile == INVALID_HANDLE_VALUE) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::MigrateIDMToVerifiableIDM")(L"Failed to create IDMV. %08X",
                                                                             HRESULT_FROM_WIN32(GetLastError()));
        DestroyMemMappedFile(reinterpret_cast<void **>(&oldView), &oldMapping);
        return E_FAIL;
    }
    const ULONG slots = std::max<ULONG>(pairs, 1);
    if (!ExtendFile(newFile, Idm::kHeaderBytes + Idm::kSlotBytes * slots)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::MigrateIDMToVerifiableIDM")(L"Failed to extend file");
    }
    const std::wstring upgradeName = m_dataName + L"v";
    HANDLE newMapping = CreateFileMappingW(newFile, nullptr, PAGE_READWRITE, 0, 0, upgradeName.c_str());
    BYTE *newView = newMapping ? static_cast<BYTE *>(MapViewOfFile(newMapping, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
    if (!newView) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::MigrateIDMToVerifiableIDM")(
            newMapping ? L"Failed to map view of file mapping %d" : L"Failed to create file mapping %d",
            GetLastError());
        if (newMapping) {
            CloseHandle(newMapping);
        }
        CloseHandle(newFile);
        DeleteFileW(newPath.c_str());
        DestroyMemMappedFile(reinterpret_cast<void **>(&oldView), &oldMapping);
        return E_FAIL;
    }
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Initializing new mapper file '%s'", newPath.c_str());
    std::memset(newView, 0, Idm::kHeaderBytes);
    Idm::WriteU32(newView + Idm::kOffSignature, Idm::kSignature);
    Idm::WriteU64(newView + Idm::kOffStamp, Now());
    Idm::WriteU32(newView + Idm::kOffSlotCount, slots);
    for (ULONG i = 0; i < pairs; ++i) {
        const BYTE *pair = oldView + Idm::kLegacyPairsOffset + static_cast<ULONGLONG>(i) * Idm::kLegacyPairBytes;
        BYTE *slot = newView + Idm::SlotOffsetBytes(i);
        std::memcpy(slot, pair, 8);
        KVX_RPC_COMMENT(AreaGeneral, General)(L"%06d %08X->%08X", i + 1, Idm::ReadU32(pair), Idm::ReadU32(pair + 4));
    }
    DestroyMemMappedFile(reinterpret_cast<void **>(&oldView), &oldMapping);
    if (!FlushViewOfFile(newView, 0)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::MigrateIDMToVerifiableIDM")(L"Failed to FlushViewOfFile %d",
                                                                             GetLastError());
    }
    TouchFile(newFile, true);
    UnmapViewOfFile(newView);
    CloseHandle(newMapping);
    CloseHandle(newFile);
    CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    if (!DeleteFileW(oldPath.c_str())) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::MigrateIDMToVerifiableIDM")(L"Failed to delete %d", GetLastError());
    }
    return S_OK;
}

// Operations the item map does not have.
BOOL FileMapper::Get(const std::wstring &, ULONG *, BYTE **) { return FALSE; }
void FileMapper::Put(const std::wstring &, long, ULONG, BYTE *) {}
BOOL FileMapper::Remove(const std::wstring &) { return FALSE; }
BOOL FileMapper::RemoveKorID2PstIDMapping(long) { return FALSE; }
BOOL FileMapper::Contains(const std::wstring &) { return FALSE; }
void FileMapper::SetBufferModel(int) {}
void FileMapper::Flush(int) {}
void FileMapper::Flush() {}
void FileMapper::UnitTestGetStats(ULONG &, ULONG &, ULONG &, ULONG &) {}
void FileMapper::DumpMappings(wchar_t *) {}
BOOL FileMapper::IsFirstRun() { return m_bFirstRun ? TRUE : FALSE; }

}  // namespace Korvex::Mapi
