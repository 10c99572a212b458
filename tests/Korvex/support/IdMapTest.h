// Id-map tests against stores of the personal-folders stand-in: stamped messages, the map file
// beside the store and its raw slots, and stores opened again in child processes.
#pragma once

#include "StoreTest.h"

#include <windows.h>
#include <mapix.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

#include "IdMap/FileMapper.h"
#include "IdMap/FileMapperMgr.h"
#include "IdMap/IdMapper.h"
#include "IdMap/IdmLayout.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"

namespace Korvex::Test::IdMapFiles {

// A read-only view of the file mapped in another process (the role idmap_hold_view), held until
// the object goes: the file cannot be cut meanwhile.
class ViewInAnotherProcess {
public:
    explicit ViewInAnotherProcess(const std::filesystem::path &path)
    {
        static LONG serial = 0;
        const std::wstring base = L"kvx-idmap-view-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(InterlockedIncrement(&serial));
        m_held = CreateEventW(nullptr, TRUE, FALSE, (base + L"-held").c_str());
        m_release = CreateEventW(nullptr, TRUE, FALSE, (base + L"-release").c_str());
        m_child = std::thread([this, path, base] {
            m_exit = RunChild("idmap_hold_view", {path.wstring(), base + L"-held", base + L"-release"});
        });
        m_viewHeld = WaitForSingleObject(m_held, 60000) == WAIT_OBJECT_0;
    }
    ~ViewInAnotherProcess()
    {
        Release();
        CloseHandle(m_held);
        CloseHandle(m_release);
    }
    bool Held() const { return m_viewHeld; }
    // Lets the other process unmap and end; its exit code (0 when it held the view).
    int Release()
    {
        if (m_child.joinable()) {
            SetEvent(m_release);
            m_child.join();
        }
        return m_exit;
    }

private:
    HANDLE m_held = nullptr;
    HANDLE m_release = nullptr;
    std::thread m_child;
    bool m_viewHeld = false;
    int m_exit = -1;
};

struct RawSlot {
    long serverId = 0;
    ULONG localId = 0;
    BYTE flags = 0;
};

struct RawMap {
    size_t size = 0;
    ULONG signature = 0;
    ULONGLONG stamp = 0;
    ULONG slotCount = 0;
    ULONG tentative = 0;
    std::vector<RawSlot> slots;  // those inside the file
};

// The bytes of a file that a mapper may hold open.
inline std::vector<BYTE> SharedBytes(const std::filesystem::path &path)
{
    std::vector<BYTE> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!bytes.empty()) {
        ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    }
    bytes.resize(read);
    CloseHandle(file);
    return bytes;
}

inline void WriteBytes(const std::filesystem::path &path, const std::vector<BYTE> &bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              0, nullptr);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) {
        if (!bytes.empty()) {
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        }
        CloseHandle(file);
    }
}

inline RawMap ParseMap(const std::vector<BYTE> &bytes)
{
    RawMap map;
    map.size = bytes.size();
    if (bytes.size() < Mapi::Idm::kHeaderBytes) {
        return map;
    }
    map.signature = Mapi::Idm::ReadU32(&bytes[0]);
    map.stamp = Mapi::Idm::ReadU64(&bytes[4]);
    map.slotCount = Mapi::Idm::ReadU32(&bytes[12]);
    map.tentative = Mapi::Idm::ReadU32(&bytes[16]);
    for (ULONG i = 0; i < map.slotCount && Mapi::Idm::SlotOffsetBytes(i + 1) <= bytes.size(); ++i) {
        const BYTE *at = &bytes[static_cast<size_t>(Mapi::Idm::SlotOffsetBytes(i))];
        map.slots.push_back({static_cast<long>(Mapi::Idm::ReadU32(at)), Mapi::Idm::ReadU32(at + 4), at[8]});
    }
    return map;
}

inline RawMap ReadMap(const std::filesystem::path &path) { return ParseMap(SharedBytes(path)); }

// Records that a fresh load would hand out: both ids, a local id of an object kind, no DEL bit.
inline std::map<long, ULONG> LivePairs(const RawMap &map)
{
    std::map<long, ULONG> pairs;
    for (const RawSlot &slot : map.slots) {
        if (slot.serverId && slot.localId && Mapi::Idm::IsObjectNodeType(slot.localId) &&
            !(slot.flags & Mapi::Idm::kFlagDel)) {
            pairs[slot.serverId] = slot.localId;
        }
    }
    return pairs;
}

// A map file of the current format with these slots.
inline std::vector<BYTE> MakeMap(const std::vector<RawSlot> &slots, ULONG slotCount, ULONG tentative = 0)
{
    std::vector<BYTE> bytes(Mapi::Idm::kHeaderBytes + slots.size() * Mapi::Idm::kSlotBytes, 0);
    Mapi::Idm::WriteU32(&bytes[0], Mapi::Idm::kSignature);
    Mapi::Idm::WriteU64(&bytes[4], 0x01D0000000000000ULL);
    Mapi::Idm::WriteU32(&bytes[12], slotCount);
    Mapi::Idm::WriteU32(&bytes[16], tentative);
    for (size_t i = 0; i < slots.size(); ++i) {
        BYTE *at = &bytes[Mapi::Idm::kHeaderBytes + i * Mapi::Idm::kSlotBytes];
        Mapi::Idm::WriteU32(at, static_cast<ULONG>(slots[i].serverId));
        Mapi::Idm::WriteU32(at + 4, slots[i].localId);
        at[8] = slots[i].flags;
    }
    return bytes;
}

inline std::vector<BYTE> EntryIdBytes(IMAPIProp *object)
{
    std::vector<BYTE> bytes;
    SPropTagArray tags = {1, {PR_ENTRYID}};
    ULONG count = 0;
    SPropValue *value = nullptr;
    if (SUCCEEDED(object->GetProps(&tags, 0, &count, &value)) && value && value->ulPropTag == PR_ENTRYID) {
        bytes.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
    }
    MAPIFreeBuffer(value);
    return bytes;
}

inline ULONG LocalIdOf(const std::vector<BYTE> &entryId)
{
    return entryId.size() == 24 ? Mapi::Idm::ReadU32(&entryId[20]) : 0;
}

// The store at path opened in this process (a child role) with its names registered.
inline KvxPstTest::Logon OpenStoreForChild(const std::wstring &path)
{
    MAPIInitialize(nullptr);
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    KvxPstTest::Logon logon = KvxPstTest::Provider::Open(path);
    if (SUCCEEDED(logon.hr)) {
        Mapi::NamedPropsManager::SetNamedProps(logon.store.Get());
    }
    return logon;
}

inline KvxPlatform::ComPtr<IMAPIFolder> IpmOf(IMsgStore *store)
{
    KvxPlatform::ComPtr<IMAPIFolder> folder;
    SPropTagArray tags = {1, {PR_IPM_SUBTREE_ENTRYID}};
    ULONG count = 0;
    SPropValue *value = nullptr;
    if (SUCCEEDED(store->GetProps(&tags, 0, &count, &value)) && value && value->ulPropTag == PR_IPM_SUBTREE_ENTRYID) {
        ULONG type = 0;
        store->OpenEntry(value->Value.bin.cb, reinterpret_cast<ENTRYID *>(value->Value.bin.lpb), nullptr,
                         MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(folder.Put()));
    }
    MAPIFreeBuffer(value);
    return folder;
}

inline ULONG KorvexIdTag(IMsgStore *store)
{
    return Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG,
                            Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store));
}

// A saved message stamped with the server id (0: unstamped).
inline KvxPlatform::ComPtr<IMessage> StampedMessage(IMsgStore *store, IMAPIFolder *folder, long id, ULONG flags = 0,
                                                    const wchar_t *messageClass = L"IPM.Note")
{
    KvxPlatform::ComPtr<IMessage> message;
    if (FAILED(folder->CreateMessage(nullptr, flags, message.Put()))) {
        return message;
    }
    SPropValue values[2] = {};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<wchar_t *>(messageClass);
    values[1].ulPropTag = KorvexIdTag(store);
    values[1].Value.l = id;
    message->SetProps(id ? 2 : 1, values, nullptr);
    message->SaveChanges(KEEP_OPEN_READWRITE);
    return message;
}

}  // namespace Korvex::Test::IdMapFiles

namespace Korvex::Test {

class IdMapTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_store = OpenRegisteredStore();
        m_ipm = Ipm(m_store);
    }
    void TearDown() override
    {
        Mapi::FileMapperMgr::SetSolidifyTimingForTesting(30000, 30000);
        m_ipm = KvxPlatform::ComPtr<IMAPIFolder>();
        StoreTest::TearDown();
    }

    std::filesystem::path MapPath() const { return m_dir / L"store.idmv"; }
    KvxPlatform::ComPtr<IMessage> Stamped(long id, ULONG flags = 0, const wchar_t *messageClass = L"IPM.Note")
    {
        return IdMapFiles::StampedMessage(m_store, m_ipm.Get(), id, flags, messageClass);
    }
    ULONG IdTag() const { return IdMapFiles::KorvexIdTag(m_store); }
    void DeleteMessage(IMessage *message)
    {
        std::vector<BYTE> id = EntryIdOf(message);
        KvxPstTest::EntryList list({id});
        ASSERT_EQ(S_OK, m_ipm->DeleteMessages(list.Get(), 0, nullptr, 0));
    }

    IMsgStore *m_store = nullptr;
    KvxPlatform::ComPtr<IMAPIFolder> m_ipm;
};

}  // namespace Korvex::Test
