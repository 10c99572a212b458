// The two older in-store id maps moved into the item map: "~KorvexIdMap" with its multi-valued
// pair message, and "~IdMapper" with one associated message per pair, its dump and its loading.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>

#include "IdMap/IdMapMigration.h"
#include "IdMap/IdMapper.h"
#include "IdMap/IdmLayout.h"
#include "IdMap/MsgMapper.h"
#include "IdMapTest.h"
#include "KeeperStoreTest.h"
#include "LogCapture.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"

namespace Korvex::Test {
namespace {

using KvxPlatform::ComPtr;
using Mapi::IdMapper;

// {D71B028E-5C1F-4D4F-8505-D1C6C4885BF9}
const GUID kMigrationMappingSet = {0xD71B028E, 0x5C1F, 0x4D4F, {0x85, 0x05, 0xD1, 0xC6, 0xC4, 0x88, 0x5B, 0xF9}};

class IdMapMigration : public KeeperStoreTest {
protected:
    // Ids of named properties are assigned per store, so the tag is looked up in this store and
    // then given the requested type.
    ULONG NamedTag(Mapi::NamedProps::PropIdx index, ULONG type)
    {
        return Mapi::NAMED_PROP(index, type, Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(Store()));
    }
    std::vector<BYTE> ItemId(const std::wstring &subject) { return Binary(SavedMessage(Ipm().Get(), subject).Get(), PR_ENTRYID); }

    // The old pair message: the id list under its tag (or another type), the entry id list.
    void WriteOldMessage(const std::vector<long> &ids, const std::vector<std::vector<BYTE>> &eids, bool wrongType = false)
    {
        // The two lists are written with their own lengths, which lets a test store more ids than
        // entry ids or the reverse. With wrongType the id property is a single PT_LONG holding the
        // first id, so a read of the multi-valued tag finds no list.
        ComPtr<IMAPIFolder> folder = NewFolder(Root().Get(), L"~KorvexIdMap");
        ComPtr<IMessage> message;
        ASSERT_EQ(S_OK, folder->CreateMessage(nullptr, 0, message.Put()));
        // These entries only point into the caller's vectors, which must stay alive until SetProps
        // has returned.
        std::vector<SBinary> bins;
        for (const auto &eid : eids) {
            bins.push_back({static_cast<ULONG>(eid.size()), const_cast<BYTE *>(eid.data())});
        }
        SPropValue values[2] = {};
        values[0].ulPropTag = NamedTag(Mapi::NamedProps::PR_KORVEX_ID_LIST, wrongType ? PT_LONG : PT_MV_LONG);
        if (wrongType) {
            values[0].Value.l = ids.empty() ? 0 : ids[0];
        } else {
            values[0].Value.MVl.cValues = static_cast<ULONG>(ids.size());
            values[0].Value.MVl.lpl = const_cast<LONG *>(reinterpret_cast<const LONG *>(ids.data()));
        }
        values[1].ulPropTag = NamedTag(Mapi::NamedProps::PR_KORVEX_MAPI_ID_LIST, PT_MV_BINARY);
        values[1].Value.MVbin.cValues = static_cast<ULONG>(bins.size());
        values[1].Value.MVbin.lpbin = bins.data();
        ASSERT_EQ(S_OK, message->SetProps(2, values, nullptr));
        // The properties become visible to a later reader of the folder only with this save.
        ASSERT_EQ(S_OK, message->SaveChanges(0));
    }
    bool OldFolderExists()
    {
        for (const std::wstring &name : SubFolderNames(Root().Get())) {
            if (name == L"~KorvexIdMap") {
                return true;
            }
        }
        return false;
    }
    std::filesystem::path ItemMapPath() const { return m_dir / L"keeper.idmv"; }
    // Returns the entry ids of the direct subfolders, 100 at the most. A failed table call gives
    // an empty list and no error, so callers have to assert that they found the folder they want.
    static std::vector<std::vector<BYTE>> SubFolderIds(IMAPIFolder *folder)
    {
        std::vector<std::vector<BYTE>> ids;
        ComPtr<IMAPITable> table;
        // With one column set, the entry id is lpProps[0] in each row.
        SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
        SRowSet *rows = nullptr;
        if (SUCCEEDED(folder->GetHierarchyTable(0, table.Put())) &&
            SUCCEEDED(table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0)) &&
            SUCCEEDED(table->QueryRows(100, 0, &rows)) && rows) {
            for (ULONG i = 0; i < rows->cRows; ++i) {
                const SBinary &bin = rows->aRow[i].lpProps[0].Value.bin;
                // The bytes are copied out because FreeProws below releases the rows they lie in.
                ids.emplace_back(bin.lpb, bin.lpb + bin.cb);
            }
        }
        FreeProws(rows);
        return ids;
    }
};

// The ids are stored as 30, 10, 20 with entry ids a, b, c. The lookups prove that sorting did not
// separate an id from its entry id, and the raw file read at the end shows the order in which the
// pairs were put.
TEST_F(IdMapMigration, ThreeOldPairsAreMovedAndTheFolderDeleted)
{
    RegisterSupport();
    const std::vector<std::vector<BYTE>> eids{ItemId(L"a"), ItemId(L"b"), ItemId(L"c")};
    WriteOldMessage({30, 10, 20}, eids);
    {
        IdMapper mapper(nullptr, Store(), IdMapper::IMT_ITEMS);
        LogCapture log;
        Mapi::MigrateIdMapper(Store(), &mapper);
        EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"Migrating id mapper: 3 items"));
        EXPECT_EQ(3u, mapper.Size());
        const long ids[] = {30, 10, 20};
        for (int i = 0; i < 3; ++i) {
            ULONG cb = 0;
            BYTE *eid = nullptr;
            ASSERT_TRUE(mapper.Get(ids[i], &cb, &eid)) << ids[i];
            EXPECT_EQ(eids[i], std::vector<BYTE>(eid, eid + cb)) << ids[i];
            Mapi::Memory::FreeBuffer(eid);
        }
        EXPECT_FALSE(OldFolderExists());
    }
    // Put in ascending order: the file's slots hold 10, 20, 30.
    const std::vector<BYTE> bytes = IdMapFiles::SharedBytes(ItemMapPath());
    ASSERT_LE(Mapi::Idm::SlotOffsetBytes(3), bytes.size());
    for (ULONG i = 0; i < 3; ++i) {
        // Slot 0 has to hold 10, slot 1 holds 20 and slot 2 holds 30.
        EXPECT_EQ(10u * (i + 1), Mapi::Idm::ReadU32(&bytes[static_cast<size_t>(Mapi::Idm::SlotOffsetBytes(i))]));
    }
}

// One pair is good and the other has an entry id one byte short, which the mapper does not take.
// Deleting the folder now would lose the pair for 6, so the folder may go only when no put has
// failed. The good pair is kept, and a second run meets it again without adding a record.
TEST_F(IdMapMigration, AFailedPutKeepsTheFolderForTheNextStart)
{
    RegisterSupport();
    std::vector<BYTE> odd = ItemId(L"odd");
    odd.pop_back();  // 23 bytes
    WriteOldMessage({5, 6}, {ItemId(L"fine"), odd});
    IdMapper mapper(nullptr, Store(), IdMapper::IMT_ITEMS);
    Mapi::MigrateIdMapper(Store(), &mapper);
    EXPECT_TRUE(mapper.Contains(5));
    EXPECT_FALSE(mapper.Contains(6));
    EXPECT_TRUE(OldFolderExists());
    Mapi::MigrateIdMapper(Store(), &mapper);  // again: the known pair changes nothing
    EXPECT_EQ(1u, mapper.Size());
}

// One shape of the old message: the ids, how many entry ids go with them, and the ids expected in
// the map afterwards. An empty moved list also means that the folder must still exist.
struct OldShapeCase {
    const char *name;
    std::vector<long> ids;
    size_t eids;
    bool wrongType;
    std::vector<long> moved;
};

// In the first case three ids meet two entry ids, so two pairs move. They are the first two as
// stored, 3 and 1, and not the two smallest, 1 and 2: the lists are cut before the pairs are put
// in ascending order.
TEST_F(IdMapMigration, OldMessagesOfOtherShapesMoveTheSmallerCountOrNothing)
{
    RegisterSupport();
    const OldShapeCase cases[] = {
        {"more ids than entry ids", {3, 1, 2}, 2, false, {3, 1}},
        {"more entry ids than ids", {7}, 2, false, {7}},
        {"ids of another type", {9, 8}, 2, true, {}},
    };
    for (const OldShapeCase &c : cases) {
        std::vector<std::vector<BYTE>> eids;
        for (size_t i = 0; i < c.eids; ++i) {
            eids.push_back(ItemId(L"m"));
        }
        WriteOldMessage(c.ids, eids, c.wrongType);
        IdMapper mapper(nullptr, Store(), IdMapper::IMT_ITEMS);
        // The cases share one store and so one map file; without this, records from the case
        // before would be counted again.
        mapper.RemoveAll();
        Mapi::MigrateIdMapper(Store(), &mapper);
        EXPECT_EQ(c.moved.size(), mapper.Size()) << c.name;
        for (long id : c.moved) {
            EXPECT_TRUE(mapper.Contains(id)) << c.name << " " << id;
        }
        // The folder is deleted exactly in the cases that moved something. The one case that
        // leaves it behind stands last, so no later case writes a second folder of that name
        // beside it.
        EXPECT_EQ(c.moved.empty(), OldFolderExists()) << c.name;
    }
}

TEST_F(IdMapMigration, AStoreWithoutOldDataPutsNothingAndKeepsTheFolder)
{
    RegisterSupport();
    // No old message is written first. The folder exists afterwards all the same, and the log is
    // searched to show that no deletion was even tried.
    IdMapper mapper(nullptr, Store(), IdMapper::IMT_ITEMS);
    LogCapture log;
    Mapi::MigrateIdMapper(Store(), &mapper);
    EXPECT_EQ(0u, mapper.Size());
    EXPECT_TRUE(OldFolderExists()) << "made by the read and left in place";
    EXPECT_EQ(0u, log.Count(Util::LogBits::General, L"calling WrapDeleteFolder()"));
}

// Follows pairs through the message-based map: written by one instance, found as folders and
// messages in the store, read by a second instance, dumped, removed, and counted by a third. Each
// new instance has to get its pairs from the store, so it shows what was really saved.
TEST_F(IdMapMigration, MsgMapperWritesOneMessagePerPairAndReadsThemBack)
{
    const std::vector<BYTE> a = ItemId(L"a"), b = ItemId(L"b");
    {
        Mapi::MsgMapper writer(Store());
        writer.Put(10005, static_cast<ULONG>(b.size()), const_cast<BYTE *>(b.data()), 1);
        writer.Put(5, static_cast<ULONG>(a.size()), const_cast<BYTE *>(a.data()), 0);
        // From here on a put is held back, so the pair for 7 reaches the store only when the
        // writer goes out of scope. The closing brace has to come before any reading.
        writer.SetBufferModel(1);
        writer.Put(7, static_cast<ULONG>(a.size()), const_cast<BYTE *>(a.data()), 0);  // written by the flush
    }
    ComPtr<IMAPIFolder> base;
    for (const auto &id : SubFolderIds(Root().Get())) {
        ComPtr<IMAPIFolder> folder = OpenFolder(id);
        if (Text(folder.Get(), PR_DISPLAY_NAME_W) == L"~IdMapper") {
            base = folder;
        }
    }
    ASSERT_TRUE(base);
    std::vector<std::wstring> blocks = SubFolderNames(base.Get());
    // Sorted because the hierarchy table was not asked for any order.
    std::sort(blocks.begin(), blocks.end());
    ASSERT_EQ((std::vector<std::wstring>{L"0", L"1"}), blocks);

    // A mapping message without the server id is passed over; one without the entry id is kept
    // but handed out by neither Get nor the dump.
    ComPtr<IMAPIFolder> zero;
    for (const auto &id : SubFolderIds(base.Get())) {
        ComPtr<IMAPIFolder> folder = OpenFolder(id);
        if (Text(folder.Get(), PR_DISPLAY_NAME_W) == L"0") {
            zero = folder;
        }
    }
    ASSERT_TRUE(zero);
    MAPINAMEID names[2] = {};
    LPMAPINAMEID list[2] = {&names[0], &names[1]};
    const wchar_t *texts[2] = {L"TargetKorvexId", L"ItemEntryId"};
    for (int i = 0; i < 2; ++i) {
        names[i].lpguid = const_cast<GUID *>(&kMigrationMappingSet);
        names[i].ulKind = MNID_STRING;
        names[i].Kind.lpwstrName = const_cast<wchar_t *>(texts[i]);
    }
    SPropTagArray *tags = nullptr;
    // Without MAPI_CREATE a name unknown to the store would give a warning instead of S_OK, so
    // this also proves that the writer used these two names. The tags come back in the order of
    // the names: 0 is the server id, 1 the entry id.
    ASSERT_EQ(S_OK, zero->GetIDsFromNames(2, list, 0, &tags));
    // Variant 0 writes a message with an entry id and no server id; variant 1 writes server id 9
    // and no entry id. CHANGE_PROP_TYPE is needed because the returned tags carry no type.
    for (int variant = 0; variant < 2; ++variant) {
        ComPtr<IMessage> row;
        ASSERT_EQ(S_OK, zero->CreateMessage(nullptr, MAPI_ASSOCIATED, row.Put()));
        SPropValue value{};
        if (variant == 0) {
            value.ulPropTag = CHANGE_PROP_TYPE(tags->aulPropTag[1], PT_BINARY);
            value.Value.bin = {static_cast<ULONG>(a.size()), const_cast<BYTE *>(a.data())};
        } else {
            value.ulPropTag = CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_LONG);
            value.Value.l = 9;
        }
        ASSERT_EQ(S_OK, HrSetOneProp(row.Get(), &value));
        ASSERT_EQ(S_OK, row->SaveChanges(0));
    }
    MAPIFreeBuffer(tags);

    Mapi::MsgMapper reader(Store());
    // The four are 5, 7, 10005 and the incomplete 9; the message without a server id does not
    // count.
    EXPECT_EQ(4u, reader.Size());
    ULONG cb = 0;
    BYTE *eid = nullptr;
    ASSERT_TRUE(reader.Get(10005, &cb, &eid));
    EXPECT_EQ(b, std::vector<BYTE>(eid, eid + cb));
    Mapi::Memory::FreeBuffer(eid);
    // Capture starts just before the lookup of 9, so the single error counted belongs to that
    // call. Id 8 was never written and simply is not found.
    LogCapture log;
    EXPECT_FALSE(reader.Get(9, &cb, &eid));
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"item-eid has bad prop-tag"));
    EXPECT_FALSE(reader.Get(8, &cb, &eid));

    const std::filesystem::path dump = m_dir / L"dump.bin";
    reader.DumpMappings(const_cast<wchar_t *>(dump.c_str()));
    std::vector<BYTE> expected;
    // A dump record is the id and the length as two ULONGs, followed by the entry id itself, in
    // ascending order of id. With 24-byte entry ids a record is 32 bytes and the three make 96. Id
    // 9 leaves no trace, not even a record of length zero.
    for (const auto &[id, bytes] : std::vector<std::pair<ULONG, std::vector<BYTE>>>{{5, a}, {7, a}, {10005, b}}) {
        const ULONG fields[2] = {id, static_cast<ULONG>(bytes.size())};
        expected.insert(expected.end(), reinterpret_cast<const BYTE *>(fields), reinterpret_cast<const BYTE *>(fields) + 8);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(expected, KvxPstTest::FileBytes(dump));

    EXPECT_TRUE(reader.Remove(7));
    EXPECT_FALSE(reader.Remove(7));
    // A fresh instance counts 5, 9 and 10005. The reader's own size would not show whether the
    // message was deleted from the store.
    Mapi::MsgMapper again(Store());
    EXPECT_EQ(3u, again.Size()) << "the removed pair's message is gone";
}

TEST_F(IdMapMigration, AnEmptyMsgMapperWritesNoDump)
{
    Mapi::MsgMapper empty(Store());
    const std::filesystem::path dump = m_dir / L"none.bin";
    // With no pairs the file is not created at all, so a missing dump and an empty map look the
    // same to a caller.
    empty.DumpMappings(const_cast<wchar_t *>(dump.c_str()));
    EXPECT_FALSE(std::filesystem::exists(dump));
}

TEST_F(IdMapMigration, MsgMapperPairsMoveIntoTheItemMapAndTheFolderStays)
{
    // The ids are out of order and one is negative, so that the order of the puts can be told from
    // the order of writing and signed from unsigned sorting.
    std::vector<std::pair<long, std::vector<BYTE>>> pairs{{20007, ItemId(L"x")}, {3, ItemId(L"y")}, {-4, ItemId(L"z")}};
    {
        Mapi::MsgMapper writer(Store());
        for (auto &[id, eid] : pairs) {
            writer.Put(id, static_cast<ULONG>(eid.size()), eid.data(), 1);
        }
    }
    LogCapture log;
    // The call takes only the store and opens the item map by itself. The mapper built below
    // therefore reads the result from the map file and shares no object with the migration.
    EXPECT_EQ(S_OK, Mapi::MigrateMsgMapperToFileMapper(Store()));
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"Migrating id mapper: 3 items"));
    IdMapper mapper(nullptr, Store(), IdMapper::IMT_ITEMS);
    EXPECT_EQ(3u, mapper.Size());
    for (auto &[id, eid] : pairs) {
        ULONG cb = 0;
        BYTE *got = nullptr;
        ASSERT_TRUE(mapper.Get(id, &cb, &got)) << id;
        EXPECT_EQ(eid, std::vector<BYTE>(got, got + cb)) << id;
        Mapi::Memory::FreeBuffer(got);
    }
    const std::vector<BYTE> bytes = IdMapFiles::SharedBytes(ItemMapPath());
    ASSERT_LE(Mapi::Idm::SlotOffsetBytes(3), bytes.size());
    // The order is signed: -4 comes first, though its stored form 0xFFFFFFFC would be last as an
    // unsigned number. The cast to long in the loop turns that form back into -4 for the
    // comparison.
    const long order[] = {-4, 3, 20007};
    for (ULONG i = 0; i < 3; ++i) {
        EXPECT_EQ(order[i], static_cast<long>(Mapi::Idm::ReadU32(&bytes[static_cast<size_t>(Mapi::Idm::SlotOffsetBytes(i))])));
    }
    // Unlike the pair-message folder, which goes once its pairs have moved, this source folder has
    // to remain after a successful migration.
    bool kept = false;
    for (const std::wstring &name : SubFolderNames(Root().Get())) {
        kept = kept || name == L"~IdMapper";
    }
    EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace Korvex::Test
