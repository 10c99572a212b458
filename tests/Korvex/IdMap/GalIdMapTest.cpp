// The GAL reference map over GAL contacts of a stand-in store: puts and look-ups by reference and
// by id, the block layout and its reuse, the put decisions, RemoveAll, the rebuild check and
// damaged files.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>

#include <memory>

#include "GalIdMapTest.h"
#include "LogCapture.h"

namespace Korvex::Test {
namespace {

using Mapi::IdMapper;
using namespace GalIdMapFiles;
namespace G = Mapi::GalIdm;

// Different indexes give different local ids whose low five bits stay 0x04. GalMsg(3) is 0x60 |
// 0x04, which is 0x64.
constexpr ULONG GalMsg(ULONG index) { return (index << 5) | 0x04; }

std::vector<BYTE> GalEntryId(IMAPIProp *object) { return IdMapFiles::EntryIdBytes(object); }

// The local id of the reference's entry id, 0 when it is not found.
ULONG GalLocalIdOf(IdMapper &mapper, const std::wstring &ref)
{
    ULONG cb = 0;
    BYTE *eid = nullptr;
    if (!mapper.Get(ref, &cb, &eid)) {
        return 0;
    }
    // The local id is the last four bytes of a 24-byte entry id. Another length counts as not
    // found here, since offset 20 would not mean the same.
    const ULONG localId = cb == 24 ? Mapi::Idm::ReadU32(eid + 20) : 0;
    Mapi::Memory::FreeBuffer(eid);
    return localId;
}

// The same look-up by server id. Get hands over a buffer that the caller frees, so the id is read
// out before that.
ULONG GalLocalIdOf(IdMapper &mapper, long id)
{
    ULONG cb = 0;
    BYTE *eid = nullptr;
    if (!mapper.Get(id, &cb, &eid)) {
        return 0;
    }
    const ULONG localId = Mapi::Idm::ReadU32(eid + 20);
    Mapi::Memory::FreeBuffer(eid);
    return localId;
}

// A 24-byte entry id of the store for a local id that no object has.
std::vector<BYTE> MadeEntryId(IMsgStore *store, ULONG localId)
{
    // The layout is 4 zero bytes, the store's 16-byte record key and the 4-byte local id, 24 bytes
    // together. Without a 16-byte key the middle part stays zero.
    std::vector<BYTE> id(24, 0);
    SPropValue *key = nullptr;
    if (SUCCEEDED(HrGetOneProp(store, PR_RECORD_KEY, &key)) && key && key->Value.bin.cb == 16) {
        std::copy(key->Value.bin.lpb, key->Value.bin.lpb + 16, id.begin() + 4);
    }
    MAPIFreeBuffer(key);
    Mapi::Idm::WriteU32(&id[20], localId);
    return id;
}

// Two mappers on one file stand for two users of the map. Each change made through one is then
// looked up through the other, which must not answer from an old copy.
TEST_F(GalIdMapTest, PutsAndLookupsGoThroughGalContactsAndTheFile)
{
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
    EXPECT_TRUE(mapper.IsFirstRun());
    RawGalMap map = ReadGal();
    // Constructing the mapper already creates the file, with its 24-byte header and no blocks.
    EXPECT_EQ(24u, map.size);
    EXPECT_EQ(G::kSignature, map.signature);
    ASSERT_EQ(S_OK, mapper.LoadCache());

    // The second reference has a character outside the basic plane, two UTF-16 units and four
    // UTF-8 bytes, and one that takes two UTF-8 bytes. A wrong conversion or a wrong length would
    // show in the raw block.
    const std::wstring plain = L"uid=ann,ou=people", wide = L"uid=\U0001F600\u00e9";
    auto ann = Contact(plain, 11);
    auto emoji = Contact(wide, 13);
    mapper.Put(plain, 11, ann.Get());
    mapper.Put(wide, 13, emoji.Get());
    EXPECT_EQ(2u, mapper.Size());
    EXPECT_FALSE(mapper.Contains(plain)) << "the front never asks the backend";
    EXPECT_TRUE(Gal(mapper)->Contains(plain));
    // The backend's Contains says no to a server id that is on record, while Get by the same id
    // finds it two lines below.
    EXPECT_FALSE(Gal(mapper)->Contains(11L));
    EXPECT_EQ(IdMapFiles::LocalIdOf(GalEntryId(ann.Get())), GalLocalIdOf(mapper, plain));
    EXPECT_EQ(IdMapFiles::LocalIdOf(GalEntryId(ann.Get())), GalLocalIdOf(mapper, 11));
    EXPECT_EQ(IdMapFiles::LocalIdOf(GalEntryId(emoji.Get())), GalLocalIdOf(mapper, wide));
    EXPECT_EQ(0u, GalLocalIdOf(mapper, 0L)) << "a contact without a server id is not indexed by 0";

    map = ReadGal();
    // The first put extends the file by kGrowthBytes at once, and the second record fits into what
    // is left. That makes three blocks: two records and the free rest.
    EXPECT_EQ(24u + G::kGrowthBytes, map.size);
    ASSERT_EQ(3u, map.blocks.size());
    EXPECT_EQ("uid=ann,ou=people", map.blocks[0].ref);
    EXPECT_EQ(11, map.blocks[0].serverId);
    // The reference has 17 bytes and a record needs 14 more, its NUL included.
    EXPECT_EQ(31u, map.blocks[0].length);
    EXPECT_EQ("uid=\xF0\x9F\x98\x80\xC3\xA9", map.blocks[1].ref) << "UTF-8 with its NUL";
    EXPECT_EQ(13, map.blocks[1].serverId);
    EXPECT_EQ(map.blocks[2].length, map.freeTotal);
    // 31 is the first record and 24 the second: 4 + 4 + 2 bytes of UTF-8 plus 14.
    EXPECT_EQ(G::kGrowthBytes - 31 - 24, map.freeTotal);

    IdMapper other(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
    EXPECT_EQ(2u, other.Size());
    // As the GAL sync does: the contact goes, then its record (a contact left behind would be
    // restored by the other copy's rebuild check).
    DeleteContact(ann.Get());
    EXPECT_TRUE(mapper.Remove(plain));
    EXPECT_FALSE(mapper.Remove(plain));
    EXPECT_EQ(0u, GalLocalIdOf(other, plain)) << "the other copy reloads";
    EXPECT_EQ(0u, GalLocalIdOf(other, 11));
    auto bob = Contact(L"uid=bob", 12);
    mapper.Put(L"uid=bob", 12, bob.Get());
    // Removed through the copy that did not put it, so this mapper has to take in the other's
    // change before it can find id 12.
    EXPECT_TRUE(other.Remove(12L));
    EXPECT_FALSE(other.Remove(12L));
    DeleteContact(bob.Get());
    EXPECT_EQ(0u, GalLocalIdOf(mapper, L"uid=bob"));
    EXPECT_EQ(1u, mapper.Size());
}

// Refusals must happen before anything is written: the file keeps its bare header of 24 bytes and
// does not even grow.
TEST_F(GalIdMapTest, EntryIdsOtherThan24BytesAndEmptyReferencesAreRefused)
{
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
    ASSERT_EQ(S_OK, mapper.LoadCache());
    std::vector<BYTE> id = MadeEntryId(m_store, GalMsg(3));
    // One byte short and one byte too long, 23 and 25, on either side of the one accepted length.
    std::vector<BYTE> shorter(id.begin(), id.end() - 1), longer = id;
    longer.push_back(0);
    LogCapture log;
    mapper.Put(L"uid=x", 3, static_cast<ULONG>(shorter.size()), shorter.data());
    mapper.Put(L"uid=x", 3, static_cast<ULONG>(longer.size()), longer.data());
    mapper.Put(L"", 3, static_cast<ULONG>(id.size()), id.data());
    EXPECT_EQ(0u, mapper.Size());
    EXPECT_EQ(24u, ReadGal().size) << "nothing written";
    EXPECT_EQ(2u, log.Count(Util::LogBits::Error, L"does not match the size of PST entry id"));
    ULONG cb = 0;
    BYTE *eid = nullptr;
    EXPECT_FALSE(mapper.Get(std::wstring(), &cb, &eid));
    // One message comes from the put with the empty reference, the other from the Get above.
    EXPECT_EQ(2u, log.Count(Util::LogBits::Error, L"swRef empty"));
}

// recordLength is the whole block, so it is newLength + 14 plus any remainder taken in.
// freeBlocksAfter includes the free rest at the end of the file, so it is at least 1.
struct ReuseCase {
    const char *name;
    size_t freedLength;  // reference bytes of the removed record
    size_t newLength;
    ULONG recordLength;  // of the new record's block
    size_t freeBlocksAfter;
};

// Freeing a reference of 100 bytes leaves a block of 114. A new one of 57 needs 71, and the 43
// left over stay inside its block, whose length remains 114. A new one of 56 needs 70, and the 44
// left over become a free block of their own.
TEST_F(GalIdMapTest, AFreedBlockIsReusedAndOnlyARemainderOver43IsKept)
{
    const ReuseCase cases[] = {
        {"same length", 100, 100, 114, 1},
        {"43 shorter: absorbed", 100, 57, 114, 1},
        {"44 shorter: split", 100, 56, 70, 2},
    };
    for (const ReuseCase &c : cases) {
        // Each case needs a file without blocks from the case before, since the lengths and counts
        // are exact.
        std::filesystem::remove(GalPath());
        IdMapper mapper(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
        mapper.SetRebuildingIDM(1);
        const std::string freed(c.freedLength, 'f'), fresh(c.newLength, 'n');
        const std::vector<BYTE> a = MadeEntryId(m_store, GalMsg(1)), b = MadeEntryId(m_store, GalMsg(2)),
                                n = MadeEntryId(m_store, GalMsg(3));
        mapper.Put(std::wstring(freed.begin(), freed.end()), 1, 24, const_cast<BYTE *>(a.data()));
        // This record lies between the block to be freed and the free rest of the file, so the new
        // record's place shows which of the two was chosen.
        mapper.Put(L"kept", 2, 24, const_cast<BYTE *>(b.data()));
        ASSERT_TRUE(mapper.Remove(std::wstring(freed.begin(), freed.end()))) << c.name;
        mapper.Put(std::wstring(fresh.begin(), fresh.end()), 3, 24, const_cast<BYTE *>(n.data()));
        const RawGalMap map = ReadGal();
        ASSERT_FALSE(map.damaged) << c.name;
        EXPECT_EQ(24u + G::kGrowthBytes, map.size) << c.name << ": the file did not grow";
        ASSERT_LE(2u, map.blocks.size()) << c.name;
        EXPECT_EQ(24u, map.blocks[0].offset) << c.name;
        // The whole reference is compared. When a shorter text goes into a longer block, nothing
        // of the old one may show after its NUL.
        EXPECT_EQ(fresh, map.blocks[0].ref) << c.name;
        EXPECT_EQ(c.recordLength, map.blocks[0].length) << c.name;
        EXPECT_EQ(c.freeBlocksAfter, FreeBlocks(map).size()) << c.name;
        ULONG freeBytes = 0;
        for (const RawBlock &block : FreeBlocks(map)) {
            freeBytes += block.length;
        }
        // The header keeps a running total of free bytes. It must match the sum over the blocks
        // after an absorbed remainder as well as after a split.
        EXPECT_EQ(freeBytes, map.freeTotal) << c.name;
        ULONG size = 0, records = 0, freeCount = 0, total = 0;
        mapper.UnitTestGetStats(size, records, freeCount, total);
        EXPECT_EQ((std::vector<ULONG>{24u + G::kGrowthBytes, 2, static_cast<ULONG>(c.freeBlocksAfter), freeBytes}),
                  (std::vector<ULONG>{size, records, freeCount, total}))
            << c.name;
        // A second mapper has nothing but the file to go by, so it proves that the reused block
        // can be read back.
        IdMapper fresh2(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
        fresh2.SetRebuildingIDM(1);
        EXPECT_EQ(GalMsg(3), GalLocalIdOf(fresh2, std::wstring(fresh.begin(), fresh.end()))) << c.name;
    }
}

// The three references of 50 bytes make equal blocks of 64, so size alone cannot decide between
// them once they are free. The big free rest at the end fits too, but must not be touched while a
// smaller block does.
TEST_F(GalIdMapTest, TheSmallestFittingOldestFreeBlockIsTakenAndNeighboursStaySeparate)
{
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
    mapper.SetRebuildingIDM(1);
    const std::vector<std::pair<std::wstring, ULONG>> refs{
        {std::wstring(50, L'a'), 1}, {std::wstring(50, L'b'), 2}, {std::wstring(20, L'c'), 3},
        {std::wstring(50, L'd'), 4}, {L"e", 5}};
    for (const auto &[ref, index] : refs) {
        std::vector<BYTE> id = MadeEntryId(m_store, GalMsg(index));
        mapper.Put(ref, static_cast<long>(index), 24, id.data());
    }
    // Blocks 0 and 1 are neighbours and block 3 stands apart. The records at 2 and 4 keep it from
    // touching other free space.
    for (int i : {0, 1, 3}) {
        ASSERT_TRUE(mapper.Remove(refs[i].first));
    }
    RawGalMap map = ReadGal();
    // Five blocks from the puts and the free rest of the file. Removing records turns blocks free
    // but does not change their number.
    ASSERT_EQ(6u, map.blocks.size());
    EXPECT_EQ(G::kFree, map.blocks[0].marker);
    EXPECT_EQ(G::kFree, map.blocks[1].marker) << "adjacent free blocks are not merged";
    EXPECT_EQ(64u, map.blocks[0].length);
    EXPECT_EQ(64u, map.blocks[1].length);
    // 40 bytes: the 64-byte blocks fit (the remainder of 10 is absorbed), the first one freed wins.
    std::vector<BYTE> id = MadeEntryId(m_store, GalMsg(9));
    mapper.Put(std::wstring(40, L'x'), 9, 24, id.data());
    map = ReadGal();
    EXPECT_EQ(std::string(40, 'x'), map.blocks[0].ref);
    EXPECT_EQ(64u, map.blocks[0].length);
    // After a load the equal blocks are taken from the start of the file.
    IdMapper reloaded(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
    reloaded.SetRebuildingIDM(1);
    id = MadeEntryId(m_store, GalMsg(10));
    // 45 bytes need 59, so the blocks at positions 1 and 3 both fit with 5 to spare. Position 1 is
    // nearer the start and must be taken.
    reloaded.Put(std::wstring(45, L'y'), 10, 24, id.data());
    map = ReadGal();
    EXPECT_EQ(std::string(45, 'y'), map.blocks[1].ref);
    EXPECT_EQ(G::kFree, map.blocks[3].marker);
}

// Puts through one mapper take the map through each kind of change: a repeat, a new server id,
// another contact for a reference, another reference for a contact and a server id that moves.
// After each of them no reference, contact or server id may lead to two records.
TEST_F(GalIdMapTest, PutDecisionsKeepReferencesLocalIdsAndServerIdsConsistent)
{
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
    mapper.SetRebuildingIDM(1);
    auto one = MadeEntryId(m_store, GalMsg(1)), two = MadeEntryId(m_store, GalMsg(2));
    mapper.Put(L"r1", 0, 24, one.data());
    // The stamp in the header changes when the map is written, so an equal stamp shows that the
    // file was left alone.
    const ULONGLONG stamp = ReadGal().stamp;
    mapper.Put(L"r1", 0, 24, one.data());
    EXPECT_EQ(stamp, ReadGal().stamp) << "a repeated put writes nothing";

    mapper.Put(L"r1", 70, 24, one.data());  // the contact got its server id
    EXPECT_EQ(GalMsg(1), GalLocalIdOf(mapper, 70));
    // The old server id must stop working when the new one is set; otherwise both would lead to
    // the same contact.
    mapper.Put(L"r1", 71, 24, one.data());  // and another one
    EXPECT_EQ(0u, GalLocalIdOf(mapper, 70));
    EXPECT_EQ(GalMsg(1), GalLocalIdOf(mapper, 71));

    mapper.Put(L"r1", 71, 24, two.data());  // the reference moved to another contact
    EXPECT_EQ(GalMsg(2), GalLocalIdOf(mapper, L"r1"));
    // One contact has one reference, so recording r2 for it has to drop r1.
    mapper.Put(L"r2", 71, 24, two.data());  // the contact's reference changed
    EXPECT_EQ(0u, GalLocalIdOf(mapper, L"r1"));
    EXPECT_EQ(GalMsg(2), GalLocalIdOf(mapper, L"r2"));

    // The contact with local id 1 is free again, since r1 moved away from it above, and so it can
    // take a new reference.
    mapper.Put(L"r3", 72, 24, one.data());
    mapper.Put(L"r4", 72, 24, MadeEntryId(m_store, GalMsg(4)).data());  // the server id moved
    EXPECT_EQ(GalMsg(4), GalLocalIdOf(mapper, 72));
    // r3 loses the server id to r4 but keeps its record and its contact.
    EXPECT_EQ(GalMsg(1), GalLocalIdOf(mapper, L"r3"));
    // r2, r3 and r4 are left.
    EXPECT_EQ(3u, mapper.Size());

    IdMapper reloaded(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
    reloaded.SetRebuildingIDM(1);
    EXPECT_EQ(GalMsg(4), GalLocalIdOf(reloaded, 72)) << "the file agrees with the memory copy";
    EXPECT_EQ(GalMsg(2), GalLocalIdOf(reloaded, 71));
    EXPECT_EQ(0u, GalLocalIdOf(reloaded, L"r1"));
    EXPECT_EQ(3u, Records(ReadGal()).size());
}

// This removal touches the memory copy alone: the file is compared byte for byte, the reference
// still works, and loading again brings the server id back.
TEST_F(GalIdMapTest, RemoveKorIdDropsTheIdUntilTheNextLoad)
{
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
    mapper.SetRebuildingIDM(1);
    auto id = MadeEntryId(m_store, GalMsg(5));
    mapper.Put(L"r5", 55, 24, id.data());
    const std::vector<BYTE> before = IdMapFiles::SharedBytes(GalPath());
    EXPECT_TRUE(mapper.RemoveKorID2PstIDMapping(55));
    EXPECT_EQ(0u, GalLocalIdOf(mapper, 55));
    EXPECT_EQ(GalMsg(5), GalLocalIdOf(mapper, L"r5"));
    EXPECT_EQ(before, IdMapFiles::SharedBytes(GalPath()));
    ASSERT_EQ(S_OK, mapper.LoadCache());
    EXPECT_EQ(GalMsg(5), GalLocalIdOf(mapper, 55));
}

// Windows does not shorten a file while a view of it is mapped. In that case RemoveAll has to
// leave a valid file of the old size, and old records must not turn up in a later load.
TEST_F(GalIdMapTest, RemoveAllLeaves24BytesOrOneFreeBlockWhenTheFileCannotBeCut)
{
    for (bool heldOpen : {false, true}) {
        std::filesystem::remove(GalPath());
        IdMapper mapper(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
        mapper.SetRebuildingIDM(1);
        for (ULONG i = 1; i <= 3; ++i) {
            auto id = MadeEntryId(m_store, GalMsg(i));
            mapper.Put(L"ref" + std::to_wstring(i), static_cast<long>(i), 24, id.data());
        }
        // The other process's view has to exist before RemoveAll and last until the raw file has
        // been read.
        std::unique_ptr<IdMapFiles::ViewInAnotherProcess> other;
        if (heldOpen) {  // another process's view keeps the file from being cut
            other = std::make_unique<IdMapFiles::ViewInAnotherProcess>(GalPath());
            ASSERT_TRUE(other->Held());
        }
        mapper.RemoveAll();
        const RawGalMap map = ReadGal();
        if (heldOpen) {
            // With the size unchanged, everything after the 24-byte header is one free block, and
            // the free total says the same.
            EXPECT_EQ(24u + G::kGrowthBytes, map.size);
            ASSERT_EQ(1u, map.blocks.size());
            EXPECT_EQ(G::kFree, map.blocks[0].marker);
            EXPECT_EQ(G::kGrowthBytes, map.freeTotal);
            EXPECT_EQ(0, other->Release());
        } else {
            EXPECT_EQ(24u, map.size);
            EXPECT_EQ(0u, map.freeTotal);
        }
        EXPECT_EQ(0u, mapper.Size());
        auto id = MadeEntryId(m_store, GalMsg(8));
        mapper.Put(L"after", 8, 24, id.data());
        // The put before this reuses the start of the file. If old blocks could still be read
        // behind it, this mapper would count more than one record.
        IdMapper fresh(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
        fresh.SetRebuildingIDM(1);
        EXPECT_EQ(1u, fresh.Size()) << heldOpen << ": no removed record comes back";
        EXPECT_EQ(GalMsg(8), GalLocalIdOf(fresh, L"after"));
    }
}

// 150000 characters of two bytes plus 14 make a block of 300014, more than the usual growth
// provides. The file grows by that and 1024 more, which stay behind as a free block.
TEST_F(GalIdMapTest, AVeryLongReferenceGrowsTheFileByItsLengthAnd1024)
{
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
    mapper.SetRebuildingIDM(1);
    const std::wstring ref(150000, L'\u00e9');  // two bytes each in UTF-8
    auto id = MadeEntryId(m_store, GalMsg(6));
    mapper.Put(ref, 6, 24, id.data());
    const RawGalMap map = ReadGal();
    EXPECT_EQ(24u + 300014u + 1024u, map.size);
    ASSERT_EQ(2u, map.blocks.size());
    EXPECT_EQ(300014u, map.blocks[0].length);
    EXPECT_EQ(1024u, map.blocks[1].length);
    EXPECT_EQ(GalMsg(6), GalLocalIdOf(mapper, ref));
}

// The first load finds an empty map beside a folder with contacts and fills it from them. The
// second must find the numbers equal and leave the map alone, or each start would pay for a
// rebuild.
TEST_F(GalIdMapTest, ALoadRebuildsOnceWhenTheGalFolderHoldsOtherMappableContacts)
{
    std::vector<KvxPlatform::ComPtr<IMessage>> contacts;
    for (long id = 1; id <= 3; ++id) {
        contacts.push_back(Contact(L"uid=" + std::to_wstring(id), id));
    }
    contacts.push_back(Contact(L"", 9));           // no unique id: cannot be mapped
    contacts.push_back(Contact(L"uid=nobody", 0));  // no server id: the rebuild skips it
    // Three, not five: the two contacts just added cannot be mapped and must not count. If they
    // did, the numbers would never agree and each load would rebuild.
    const wchar_t kRebuild[] = L"GAL mapper needs rebuilding because mapper has 0 records but GAL has 3 entries";
    {
        LogCapture log;
        IdMapper mapper(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
        ASSERT_EQ(S_OK, mapper.LoadCache());
        EXPECT_EQ(1u, log.Count(Util::LogBits::Warning, kRebuild));
        EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"Map rebuilt successfully"));
        EXPECT_EQ(3u, mapper.Size());
        EXPECT_EQ(IdMapFiles::LocalIdOf(GalEntryId(contacts[1].Get())), GalLocalIdOf(mapper, L"uid=2"));
        EXPECT_EQ(IdMapFiles::LocalIdOf(GalEntryId(contacts[2].Get())), GalLocalIdOf(mapper, 3));
    }
    // A new capture, so that the warning of the first load is not counted again.
    LogCapture log;
    IdMapper again(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
    ASSERT_EQ(S_OK, again.LoadCache());
    EXPECT_EQ(0u, log.Count(Util::LogBits::Warning, L"GAL mapper needs rebuilding"));
    EXPECT_EQ(3u, again.Size());
}

// loaded is what LoadCache returns and size the number of records it keeps. logged is a part of
// the message expected, as an error or as a warning.
struct DamagedGalCase {
    const char *name;
    std::vector<BYTE> bytes;
    HRESULT loaded;
    ULONG size;
    const wchar_t *logged;
};

// Damage to the header refuses the whole file, which must then stay as it is, even after a put.
// Damage in the blocks costs the records from there on: those before it are kept, the file is put
// in order, and new records can be written and found again.
TEST_F(GalIdMapTest, DamagedFilesLoadWhatTheyHoldOrAreRefused)
{
    // Most cases put this record first, so that its survival shows that loading keeps what comes
    // before the damage.
    const std::vector<BYTE> good = RecordBlock("good", GalMsg(1), 1);
    std::vector<BYTE> shortHeader = MakeGalMap({});
    shortHeader.resize(20);
    std::vector<BYTE> badSignature = MakeGalMap({good});
    badSignature[0] = 'X';
    std::vector<BYTE> noNul = RecordBlock("good", GalMsg(2), 2);
    // The last byte of a record is the NUL that ends its reference.
    noNul.back() = 'x';
    std::vector<BYTE> marker = RecordBlock("mark", GalMsg(2), 2);
    // The marker byte follows twelve bytes of numbers, and the reference starts right after it.
    marker[12] = 0x12;
    std::vector<BYTE> pastEnd = RecordBlock("long", GalMsg(2), 2);
    // The first four bytes of a block are its length, here far beyond the end of the file.
    Mapi::Idm::WriteU32(&pastEnd[0], 5000);
    // With a duplicate reference the second record is dropped, giving size 1. With a duplicate
    // server id both records stay, giving size 2, and the id goes on leading to the first one. The
    // wrong free total costs no record, since the total can be counted again from the blocks.
    const DamagedGalCase cases[] = {
        {"bad signature", badSignature, MAPI_E_NOT_INITIALIZED, 0, L"bad signature"},
        {"short header", shortHeader, MAPI_E_NOT_INITIALIZED, 0, L"ReadFile incomplete"},
        {"zero-length block", MakeGalMap({good, std::vector<BYTE>(30, 0), RecordBlock("lost", GalMsg(3), 3)}), S_OK,
         1, L"length zero"},
        {"block under 14 bytes", MakeGalMap({good, {10, 0, 0, 0, 1, 2, 3, 4, 5, 6}}), S_OK, 1, L"shorter than 14"},
        {"no NUL", MakeGalMap({good, noNul}), S_OK, 1, L"has no NUL"},
        {"unknown marker", MakeGalMap({good, marker}), S_OK, 1, L"unknown marker"},
        {"past the end", MakeGalMap({good, pastEnd}), S_OK, 1, L"runs past the end"},
        {"three stray bytes", MakeGalMap({good, {7, 7, 7}}), S_OK, 1, L"length zero"},
        {"wrong free total", MakeGalMap({good, FreeBlock(100)}, 5), S_OK, 1, L"free bytes but the blocks hold 100"},
        {"duplicate reference", MakeGalMap({good, RecordBlock("good", GalMsg(4), 4)}), S_OK, 1, L"already exists"},
        {"duplicate server id", MakeGalMap({good, RecordBlock("other", GalMsg(4), 1)}), S_OK, 2,
         L"KorvexId 1 already exists"},
    };
    for (const DamagedGalCase &c : cases) {
        IdMapFiles::WriteBytes(GalPath(), c.bytes);
        LogCapture log;
        {
            IdMapper mapper(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
            mapper.SetRebuildingIDM(1);
            EXPECT_EQ(c.loaded, mapper.LoadCache()) << c.name;
            EXPECT_EQ(c.size, mapper.Size()) << c.name;
            // The two counts are added because some cases log an error and others a warning; one
            // message of either kind is enough.
            EXPECT_LE(1u, log.Count(Util::LogBits::Error, c.logged) + log.Count(Util::LogBits::Warning, c.logged))
                << c.name;
            if (FAILED(c.loaded)) {
                EXPECT_EQ(c.bytes, IdMapFiles::SharedBytes(GalPath())) << c.name << ": a refused file is left alone";
                auto id = MadeEntryId(m_store, GalMsg(7));
                // A put into a refused map must not write either, or it would destroy a file that
                // might still be of use.
                mapper.Put(L"new", 7, 24, id.data());
                EXPECT_EQ(c.bytes, IdMapFiles::SharedBytes(GalPath())) << c.name;
            } else {
                EXPECT_EQ(GalMsg(1), GalLocalIdOf(mapper, L"good")) << c.name;
                EXPECT_EQ(GalMsg(1), GalLocalIdOf(mapper, 1)) << c.name;
                // Read before the next put, so it is the load itself that has to have repaired the
                // file.
                const RawGalMap map = ReadGal();
                EXPECT_FALSE(map.damaged) << c.name << ": the damaged tail became free space";
                ULONG freeBytes = 0;
                for (const RawBlock &block : FreeBlocks(map)) {
                    freeBytes += block.length;
                }
                EXPECT_EQ(freeBytes, map.freeTotal) << c.name;
                auto id = MadeEntryId(m_store, GalMsg(7));
                mapper.Put(L"new", 7, 24, id.data());
            }
        }
        // The first mapper is gone by now, so what this one finds comes from the file.
        if (SUCCEEDED(c.loaded)) {
            IdMapper fresh(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
            fresh.SetRebuildingIDM(1);
            EXPECT_EQ(GalMsg(7), GalLocalIdOf(fresh, L"new")) << c.name << ": written after the damage, found again";
            // The records kept by the load plus the one put after it.
            EXPECT_EQ(c.size + 1, fresh.Size()) << c.name;
        }
        std::filesystem::remove(GalPath());
    }
}

// The size is one more than a ULONG can hold, and its low 32 bits are zero. Code that looked at
// the low half alone would take this file for an empty one, although it starts with a valid map.
TEST_F(GalIdMapTest, AFileOf4GiBOrMoreIsRefused)
{
    IdMapFiles::WriteBytes(GalPath(), MakeGalMap({RecordBlock("good", GalMsg(1), 1)}));
    HANDLE file = CreateFileW(GalPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = 0x100000000LL;
    const bool grown = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    // FAT32, for one, cannot hold a file of this size, so the test is skipped there and does not
    // fail.
    if (!grown) {
        GTEST_SKIP() << "this file system cannot hold a sparse 4 GiB file";
    }
    LogCapture log;
    {
        IdMapper mapper(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
        EXPECT_EQ(MAPI_E_NOT_INITIALIZED, mapper.LoadCache());
        EXPECT_EQ(0u, mapper.Size());
    }
    EXPECT_LE(1u, log.Count(Util::LogBits::Error, L"File size exceeds ULONG_MAX!"));
    std::filesystem::remove(GalPath());
}

// The first argument decides about the name: with null the file is called after the store file and
// _GAL2 alone, with an object its display name is added in brackets.
TEST_F(GalIdMapTest, TheFileNameCarriesGal2AndTheOptionalDisplayName)
{
    std::wstring path;
    ASSERT_TRUE(Mapi::GalFileMapper::GetGalIDMFilePath(nullptr, m_store, path));
    EXPECT_EQ(GalPath().wstring(), path);
    // A colon is not allowed in a Windows file name, so "Mail: x" has to become "Mail_ x".
    SetText(m_store, PR_DISPLAY_NAME_W, L"Mail: x");
    ASSERT_TRUE(Mapi::GalFileMapper::GetGalIDMFilePath(m_store, m_store, path));
    EXPECT_EQ((m_dir / L"store_GAL2(Mail_ x).idm").wstring(), path);
}

}  // namespace
}  // namespace Korvex::Test
