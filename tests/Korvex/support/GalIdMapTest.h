// GAL reference map tests against stores of the personal-folders stand-in: contacts in the store's
// "Global Address List" folder, the "_GAL2" file beside the store and its raw blocks.
#pragma once

#include "IdMapTest.h"

#include <string>
#include <vector>

#include "IdMap/GalFileMapper.h"
#include "IdMap/GalIdmLayout.h"
#include "Mapi/FolderCreation.h"

namespace Korvex::Test::GalIdMapFiles {

struct RawBlock {
    ULONG offset = 0;
    ULONG length = 0;
    BYTE marker = 0;
    ULONG localId = 0;
    long serverId = 0;
    std::string ref;  // records only
};

struct RawGalMap {
    size_t size = 0;
    ULONG signature = 0;
    ULONGLONG stamp = 0;
    ULONG freeTotal = 0;
    std::vector<RawBlock> blocks;  // up to the first block the loader would not trust
    bool damaged = false;
};

inline RawGalMap ParseGalMap(const std::vector<BYTE> &bytes)
{
    namespace G = Mapi::GalIdm;
    RawGalMap map;
    map.size = bytes.size();
    if (bytes.size() < G::kHeaderBytes) {
        return map;
    }
    map.signature = Mapi::Idm::ReadU32(&bytes[0]);
    map.stamp = Mapi::Idm::ReadU64(&bytes[G::kOffStamp]);
    map.freeTotal = Mapi::Idm::ReadU32(&bytes[G::kOffFreeTotal]);
    for (size_t at = G::kHeaderBytes; at < bytes.size();) {
        const size_t left = bytes.size() - at;
        RawBlock block;
        block.offset = static_cast<ULONG>(at);
        block.length = left >= 4 ? Mapi::Idm::ReadU32(&bytes[at]) : 0;
        if (block.length < G::kRecordOverhead || block.length > left) {
            map.damaged = true;
            break;
        }
        block.marker = bytes[at + G::kOffMarker];
        if (block.marker == G::kUsed) {
            block.localId = Mapi::Idm::ReadU32(&bytes[at + G::kOffLocalId]);
            block.serverId = static_cast<long>(Mapi::Idm::ReadU32(&bytes[at + G::kOffServerId]));
            const char *text = reinterpret_cast<const char *>(&bytes[at + G::kOffReference]);
            const size_t room = block.length - G::kOffReference;
            const size_t length = strnlen(text, room);
            if (length == room) {
                map.damaged = true;
                break;
            }
            block.ref.assign(text, length);
        } else if (block.marker != G::kFree) {
            map.damaged = true;
            break;
        }
        map.blocks.push_back(block);
        at += block.length;
    }
    return map;
}

inline std::vector<RawBlock> Records(const RawGalMap &map)
{
    std::vector<RawBlock> records;
    for (const RawBlock &block : map.blocks) {
        if (block.marker == Mapi::GalIdm::kUsed) {
            records.push_back(block);
        }
    }
    return records;
}

inline std::vector<RawBlock> FreeBlocks(const RawGalMap &map)
{
    std::vector<RawBlock> free;
    for (const RawBlock &block : map.blocks) {
        if (block.marker == Mapi::GalIdm::kFree) {
            free.push_back(block);
        }
    }
    return free;
}

// A file of the format: the header, then the blocks given as raw bytes.
inline std::vector<BYTE> MakeGalMap(const std::vector<std::vector<BYTE>> &blocks, ULONG freeTotal = 0)
{
    std::vector<BYTE> bytes(Mapi::GalIdm::kHeaderBytes, 0);
    Mapi::Idm::WriteU32(&bytes[0], Mapi::GalIdm::kSignature);
    Mapi::Idm::WriteU64(&bytes[Mapi::GalIdm::kOffStamp], 0x01D0000000000000ULL);
    Mapi::Idm::WriteU32(&bytes[Mapi::GalIdm::kOffFreeTotal], freeTotal);
    for (const auto &block : blocks) {
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
    return bytes;
}

inline std::vector<BYTE> RecordBlock(const std::string &ref, ULONG localId, long serverId, ULONG length = 0)
{
    std::vector<BYTE> block(length ? length : ref.size() + Mapi::GalIdm::kRecordOverhead, 0);
    Mapi::Idm::WriteU32(&block[0], static_cast<ULONG>(block.size()));
    Mapi::Idm::WriteU32(&block[4], localId);
    Mapi::Idm::WriteU32(&block[8], static_cast<ULONG>(serverId));
    block[12] = Mapi::GalIdm::kUsed;
    std::copy(ref.begin(), ref.end(), block.begin() + 13);
    return block;
}

inline std::vector<BYTE> FreeBlock(ULONG length)
{
    std::vector<BYTE> block(length, Mapi::GalIdm::kFree);
    Mapi::Idm::WriteU32(&block[0], length);
    return block;
}

inline ULONG UniqueIdTag(IMsgStore *store)
{
    return Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_UNIQUE_ID, PT_UNICODE,
                            Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store));
}

inline KvxPlatform::ComPtr<IMAPIFolder> GalFolderOf(IMsgStore *store)
{
    wchar_t name[] = L"Global Address List";
    KvxPlatform::ComPtr<IMAPIFolder> folder;
    *folder.Put() = Mapi::GetKorvexFolder(store, name);
    return folder;
}

// A saved contact with the unique id and the server id when they are given.
inline KvxPlatform::ComPtr<IMessage> GalContact(IMsgStore *store, IMAPIFolder *folder, const std::wstring &ref,
                                                long id)
{
    KvxPlatform::ComPtr<IMessage> message;
    if (FAILED(folder->CreateMessage(nullptr, 0, message.Put()))) {
        return message;
    }
    SPropValue values[3] = {};
    ULONG count = 0;
    values[count].ulPropTag = PR_MESSAGE_CLASS_W;
    values[count++].Value.lpszW = const_cast<wchar_t *>(L"IPM.Contact");
    if (!ref.empty()) {
        values[count].ulPropTag = UniqueIdTag(store);
        values[count++].Value.lpszW = const_cast<wchar_t *>(ref.c_str());
    }
    if (id) {
        values[count].ulPropTag = IdMapFiles::KorvexIdTag(store);
        values[count++].Value.l = id;
    }
    message->SetProps(count, values, nullptr);
    message->SaveChanges(KEEP_OPEN_READWRITE);
    return message;
}

}  // namespace Korvex::Test::GalIdMapFiles

namespace Korvex::Test {

class GalIdMapTest : public IdMapTest {
protected:
    void SetUp() override
    {
        IdMapTest::SetUp();
        m_gal = GalIdMapFiles::GalFolderOf(m_store);
    }
    void TearDown() override
    {
        m_gal = KvxPlatform::ComPtr<IMAPIFolder>();
        IdMapTest::TearDown();
    }

    std::filesystem::path GalPath() const { return m_dir / L"store_GAL2.idm"; }
    GalIdMapFiles::RawGalMap ReadGal() const { return GalIdMapFiles::ParseGalMap(IdMapFiles::SharedBytes(GalPath())); }
    KvxPlatform::ComPtr<IMessage> Contact(const std::wstring &ref, long id)
    {
        return GalIdMapFiles::GalContact(m_store, m_gal.Get(), ref, id);
    }
    void DeleteContact(IMessage *contact)
    {
        KvxPstTest::EntryList list({EntryIdOf(contact)});
        ASSERT_EQ(S_OK, m_gal->DeleteMessages(list.Get(), 0, nullptr, 0));
    }
    Mapi::GalFileMapper *Gal(Mapi::IdMapper &mapper) { return dynamic_cast<Mapi::GalFileMapper *>(mapper.Backend()); }

    KvxPlatform::ComPtr<IMAPIFolder> m_gal;
};

}  // namespace Korvex::Test
